#include "staged_program.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/file_holders.hpp"
#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& program) {
  return program.has_parent_path() ? program.parent_path() : std::filesystem::path(".");
}

std::string system_text(int code) { return platform::OsError::from_errno(code).text(); }

// The name of a temporary file of `program`: "." + its name + ".update-" and the six letters
// and digits mkostemp puts in place of "XXXXXX".
constexpr std::string_view kTemporaryTail = ".update-";
constexpr std::size_t kTemporaryLetters = 6;

std::string temporary_prefix(const std::filesystem::path& program) {
  return "." + program.filename().string() + std::string(kTemporaryTail);
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kTemporaryLetters) return false;
  return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Whether a process other than this one's `own` descriptor has the file `held` open: every
// descriptor of every process of this user (the file is this user's, mode 0600, so no other
// account's process but root's can have opened it, and those of other accounts cannot be looked
// at). A process of this user whose descriptors cannot be listed counts as having it open, so
// the answer errs on keeping the file: one that made itself non-dumpable has its descriptors
// shown as root's, closed to its own user.
bool open_elsewhere(const struct stat& held, int own) {
  const platform::FileHolders holders = platform::file_holders(own, platform::FileHold::Open, own);
  return holders.hidden || holders.held.contains(platform::FileId{held.st_dev, held.st_ino});
}

// Removes the temporary files that earlier downloads of this program left in `folder` when they
// were killed or lost power: plain files of this user by that name that no process holds or has
// open. A download holds an exclusive lock on its file from start to end (the kernel drops it
// with the process), so a file whose lock can be taken is no download's of this launcher; a
// process that writes one without that lock (an older launcher, a copy the player runs) still
// has it open, and its file is kept. Best effort: what cannot be judged or removed stays.
void remove_abandoned_downloads(const std::filesystem::path& folder, std::string_view prefix) {
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return;
  std::vector<std::string> names;
  {
    const int listing = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return;
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
      ::close(listing);
      return;
    }
    while (const dirent* entry = ::readdir(stream)) {
      if (is_temporary_name(entry->d_name, prefix)) names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
  }
  const uid_t user = ::geteuid();
  for (const std::string& name : names) {
    platform::UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {};
    if (!file.ok() || ::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != user) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name must still be the file whose lock is held: only that one is known to be no one's.
    struct stat named {};
    if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
      continue;
    }
    if (open_elsewhere(held, file.get())) continue;
    (void)::unlinkat(dir.get(), name.c_str(), 0);
  }
}

// How often a new temporary file is made when a clean-up of another process took the one just
// made before its lock was held.
constexpr int kTemporaryAttempts = 3;

}  // namespace

std::expected<StagedProgram, std::string> StagedProgram::begin(const std::filesystem::path& program) {
  const std::filesystem::path folder = folder_of(program);
  const std::string prefix = temporary_prefix(program);
  remove_abandoned_downloads(folder, prefix);
  // mkostemp makes the file with O_CREAT | O_EXCL and mode 0600: no one else can open or plant
  // it, and a link left at the name makes it pick another.
  const std::string name = (folder / (prefix + "XXXXXX")).string();
  for (int attempt = 1;; ++attempt) {
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(platform::OsError::last().text());
    // Held until this object goes, so another launcher's clean-up leaves the file alone. Between
    // its making and the lock, that clean-up may have taken the file: then it holds the lock, or
    // the file has no name left, and a new one is made. A file system without these locks has
    // no clean-up to fear either.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int lock_error = locked ? 0 : errno;
    struct stat st {};
    const bool taken = locked ? ::fstat(fd, &st) != 0 || st.st_nlink == 0 : lock_error == EWOULDBLOCK;
    if (!taken) {
      // A second descriptor keeps the lock after put_in_place closes the first, until the
      // rename is done.
      platform::UniqueFd lock(locked ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
      if (locked && !lock.ok()) {
        const int error = errno;
        ::close(fd);
        ::unlink(pattern.data());
        return std::unexpected(system_text(error));
      }
      return StagedProgram(program, std::filesystem::path(pattern.data()), fd, std::move(lock));
    }
    ::close(fd);
    if (attempt == kTemporaryAttempts) return std::unexpected(system_text(EAGAIN));
  }
}

StagedProgram::StagedProgram(std::filesystem::path program, std::filesystem::path temporary, int fd,
                             platform::UniqueFd lock)
    : program_(std::move(program)), temporary_(std::move(temporary)), fd_(fd), lock_(std::move(lock)) {}

StagedProgram::StagedProgram(StagedProgram&& other) noexcept
    : program_(std::move(other.program_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      placed_(std::exchange(other.placed_, true)),
      lock_(std::move(other.lock_)) {}

StagedProgram::~StagedProgram() { discard(); }

void StagedProgram::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!placed_) {
    ::unlink(temporary_.c_str());
    placed_ = true;
  }
  // The lock goes last: until the name is gone no clean-up may take the file.
  lock_.reset();
}

std::expected<void, std::string> StagedProgram::append(std::string_view bytes) {
  if (auto written = platform::write_all(fd_, bytes); !written) return std::unexpected(written.error().text());
  return {};
}

std::expected<void, std::string> StagedProgram::put_in_place() {
  const auto fail = [&](int code) {
    discard();
    return std::unexpected(system_text(code));
  };
  if (::fsync(fd_) != 0 || ::fchmod(fd_, 0755) != 0) return fail(errno);
  if (::close(std::exchange(fd_, -1)) != 0) return fail(errno);
  if (::rename(temporary_.c_str(), program_.c_str()) != 0) return fail(errno);
  placed_ = true;
  // The rename itself reaches the disk only with the folder. The new program is in place
  // whether or not that flush succeeds, so its failure does not turn this into one.
  (void)core::sync_folder(folder_of(program_));
  return {};
}

}  // namespace tarvo::launcher
