// Whole-file writes that never leave a partly written target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>

#include "fsutil/detail.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/platform/fd_io.hpp"

namespace tarvo::core {

namespace {

// One lock per target path in use. Two threads writing the same target would otherwise share
// one temporary file and could move a mix of both contents into place.
class TargetLocks {
  struct Entry {
    std::mutex mutex;
    std::size_t users = 0;
  };

 public:
  // Holds the lock of one target for its lifetime.
  class Held {
   public:
    explicit Held(std::string key) : key_(std::move(key)) {
      entry_ = &instance().acquire(key_);
      entry_->mutex.lock();
    }
    ~Held() {
      entry_->mutex.unlock();
      instance().release(key_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    std::string key_;
    Entry* entry_ = nullptr;
  };

 private:
  static TargetLocks& instance() {
    static TargetLocks* locks = new TargetLocks;
    return *locks;
  }
  Entry& acquire(const std::string& key) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[key];
    ++e.users;
    return e;
  }
  void release(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it != entries_.end() && --it->second.users == 0) entries_.erase(it);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The same file reached by different spellings ("a/./b", a relative path) shares one lock.
std::string lock_key(const std::filesystem::path& target) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(target, ec);
  return (ec ? target : absolute).lexically_normal().native();
}

mode_t file_mode(FileAccess access) { return access == FileAccess::OwnerOnly ? 0600 : 0644; }

// Fills the freshly opened temporary file, flushes and closes it.
Result<void> fill_temporary(int fd, const std::filesystem::path& temp, std::span<const std::uint8_t> bytes,
                            FileAccess access) {
  const auto fail = [&](std::string_view op, int err) -> Result<void> {
    ::close(fd);
    return std::unexpected(CoreError::io(op, temp, platform::OsError::from_errno(err)));
  };
  // Set, not left to the umask: under 002 the group could write it.
  if (::fchmod(fd, file_mode(access)) != 0) return fail(io_op::create, errno);
  if (auto written = platform::write_all(fd, bytes); !written) {
    ::close(fd);
    return std::unexpected(CoreError::io(io_op::write, temp, std::move(written.error())));
  }
  if (::fsync(fd) != 0) return fail(io_op::flush, errno);
  if (::close(fd) != 0) return std::unexpected(CoreError::io(io_op::flush, temp, platform::OsError::last()));
  return {};
}

}  // namespace

Result<void> write_file_replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                FileAccess access) {
  const std::filesystem::path folder = target.parent_path();
  if (!folder.empty()) {
    // The player's own file goes into a folder of the player's own.
    if (auto made = access == FileAccess::OwnerOnly ? create_private_folder(folder) : create_folder(folder); !made) {
      return made;
    }
  }
  const TargetLocks::Held held(lock_key(target));
  const std::filesystem::path temp = fsutil_detail::sibling_with_pid(target, ".tmp");
  // A temporary file left by an earlier run of this process id is removed, not reused: whoever
  // opened it then could still hold it open for writing. O_NOFOLLOW: a link planted under the
  // temporary name must not redirect the write; it makes the open fail and is left alone.
  if (struct stat st {}; ::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, file_mode(access));
  if (fd < 0) return std::unexpected(CoreError::io(io_op::create, temp, platform::OsError::last()));
  auto result = fill_temporary(fd, temp, bytes, access);
  if (result) result = rename_retrying(temp, target, kRetryBudget);
  if (!result) {
    ::unlink(temp.c_str());
    return result;
  }
  return sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
}

Result<void> write_file_replace(const std::filesystem::path& target, std::string_view text, FileAccess access) {
  return write_file_replace(
      target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), access);
}

}  // namespace tarvo::core
