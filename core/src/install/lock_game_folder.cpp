// The game folder's lock file, held with flock for as long as one job works in the folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"

namespace tarvo::core {

namespace {

// Rounds of open and lock before a lock file that keeps being replaced counts as held by another.
constexpr int kLockRounds = 5;

constexpr mode_t kLockFileMode = 0600;

}  // namespace

Result<platform::UniqueFd> lock_game_folder(const std::filesystem::path& game) {
  const std::filesystem::path folder = state_dir(game);
  const std::filesystem::path file = folder / kLockFileName;
  for (int round = 1;; ++round) {
    // A link at `.tarvo` would put the lock (and the whole state folder) wherever it points.
    if (auto removed = remove_state_dir_link(game); !removed) return std::unexpected(std::move(removed.error()));
    // Durable: the install state and the settings name the game folder once a job ran here.
    if (auto made = create_folder_durable(folder); !made) return std::unexpected(std::move(made.error()));
    // Not through a link planted at the lock file's name either.
    platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode));
    if (!fd.ok()) return std::unexpected(CoreError::io(io_op::open, file, platform::OsError::last()));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
      return std::unexpected(CoreError::io(io_op::inspect, file, platform::OsError::last()));
    }
    int rc = 0;
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const int lock_error = rc == 0 ? 0 : errno;
    // The lock keeps others out only while the name still leads to the file it was taken on.
    // Start-up removes an emptied state folder by locking and unlinking its lock file; opened
    // before that, the old file locks fine here and nobody else would ever see that lock.
    struct stat named {};
    const bool still_named = ::lstat(file.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                             named.st_ino == opened.st_ino;
    // Whoever can open the file can hold the lock and keep every update out, so it is the
    // player's alone. One that others could open (an older launcher made it so, or another
    // account) may be open elsewhere already: a new mode would not close that, a new file does.
    // It is replaced whoever holds it: the kernel's lock table names the process that took the
    // lock, not the ones that hold it now (a holder can hand its descriptor to a child and
    // exit), so it cannot tell whose the lock is. Whoever held the old file keeps a lock on a
    // file no name leads to, which keeps no one out.
    const bool open_to_others = opened.st_uid != ::geteuid() || (opened.st_mode & 07777) != kLockFileMode;
    const bool replace = still_named && open_to_others && (lock_error == 0 || lock_error == EWOULDBLOCK);
    if (replace && ::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(CoreError::io(io_op::open, file, platform::OsError::last()));
    }
    if (lock_error != 0 && !replace) {
      return std::unexpected(CoreError::io(io_op::lock, file, platform::OsError::from_errno(lock_error)));
    }
    if (still_named && !replace) return fd;
    if (round == kLockRounds) {
      return std::unexpected(CoreError::io(io_op::lock, file, platform::OsError::from_errno(EWOULDBLOCK)));
    }
  }
}

}  // namespace tarvo::core
