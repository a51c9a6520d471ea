// The data folder's lock file, held with flock by one process for as long as it uses the folder.
#include "tarvo/launcher/app/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "tarvo/launcher/app/app_context.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/private_dir.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

// How long a start waits for another holder to let go before it refuses, and how often it
// looks again meanwhile.
constexpr auto kHolderWait = std::chrono::seconds(1);
constexpr auto kHolderPoll = std::chrono::milliseconds(20);

using FileId = std::pair<dev_t, ino_t>;

}  // namespace

class DataFolderLock {
 public:
  DataFolderLock(platform::UniqueFd fd, FileId id) : fd_(std::move(fd)), id_(id) {}
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  platform::UniqueFd fd_;
  FileId id_;
};

namespace {

// The locks this process holds, by lock file. A second open file description of the same file
// would be refused by flock like another process, so every holder in the process shares one.
struct HeldLocks {
  std::mutex mutex;
  std::map<FileId, std::weak_ptr<const DataFolderLock>> table;
};

HeldLocks& held_locks() {
  // Never destroyed: leases may outlive static destruction in threads the process leaves running.
  static auto* held = new HeldLocks;
  return *held;
}

std::string folder_text(const std::filesystem::path& data_dir) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(data_dir, error);
  return (error ? data_dir : absolute.lexically_normal()).string();
}

DataFolderRefusal failure(const std::filesystem::path& data_dir, const platform::OsError& error) {
  return {false, "Could not use the data folder " + folder_text(data_dir) + ": " + error.text()};
}

// The folder may be the player's while its lock file is not (another account made it): the
// player reads which file to fix.
DataFolderRefusal lock_file_failure(const std::filesystem::path& data_dir, const platform::OsError& error) {
  return {false, "Could not use the data folder " + folder_text(data_dir) + ": its lock file " +
                     (std::filesystem::path(folder_text(data_dir)) / kDataFolderLockName).string() +
                     " cannot be opened: " + error.text()};
}

}  // namespace

DataFolderLock::~DataFolderLock() {
  HeldLocks& held = held_locks();
  std::lock_guard guard(held.mutex);
  // Released before another holder of this process can look for it again.
  fd_.reset();
  const auto it = held.table.find(id_);
  if (it != held.table.end() && it->second.expired()) held.table.erase(it);
}

std::expected<DataFolderLease, DataFolderRefusal> lock_data_folder(const std::filesystem::path& data_dir) {
  if (auto made = platform::create_private_dir(data_dir); !made) return std::unexpected(failure(data_dir, made.error()));
  const std::filesystem::path file = data_dir / kDataFolderLockName;
  // Not through a link planted at the name, never kept across an exec, and never waiting on a
  // FIFO put there.
  platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd.ok()) return std::unexpected(lock_file_failure(data_dir, platform::OsError::last()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure(data_dir, platform::OsError::last()));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(failure(data_dir, platform::OsError::without_code(std::string(kDataFolderLockName) +
                                                                             " is not a regular file")));
  }
  // Whoever can open the file can hold the lock and keep the launcher from starting: the
  // player's alone, also when an older launcher made it with a wider mode.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
    return std::unexpected(failure(data_dir, platform::OsError::last()));
  }
  const FileId id{st.st_dev, st.st_ino};

  HeldLocks& held = held_locks();
  const auto give_up = std::chrono::steady_clock::now() + kHolderWait;
  for (;;) {
    {
      std::lock_guard guard(held.mutex);
      if (const auto it = held.table.find(id); it != held.table.end()) {
        if (auto shared = it->second.lock()) return shared;
      }
      int rc = 0;
      do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
      } while (rc != 0 && errno == EINTR);
      if (rc == 0) {
        auto lease = std::make_shared<const DataFolderLock>(std::move(fd), id);
        held.table[id] = lease;
        return lease;
      }
      if (errno != EWOULDBLOCK) return std::unexpected(failure(data_dir, platform::OsError::last()));
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      return std::unexpected(DataFolderRefusal{
          true, std::string("Another ") + kProductName + " is already using the data folder " + folder_text(data_dir) +
                    "."});
    }
    std::this_thread::sleep_for(kHolderPoll);
  }
}

}  // namespace tarvo::launcher
