// The game folder's lock file, held with flock for as long as one job works in the folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    // Whoever can open the file can hold the lock and keep every update out: the player's alone.
    // A file that anyone else could open (made by an older launcher, or by someone else) may be
    // open elsewhere already, so it is replaced by a new one rather than given a new mode.
    if (struct stat st {}; ::fstat(fd.get(), &st) == 0 &&
                           (st.st_uid != ::geteuid() || (st.st_mode & 07777) != kLockFileMode)) {
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(CoreError::io(io_op::open, file, platform::OsError::last()));
      }
      if (round == kLockRounds) {
        return std::unexpected(CoreError::io(io_op::lock, file, platform::OsError::from_errno(EWOULDBLOCK)));
      }
      continue;
    }
    int rc = 0;
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(CoreError::io(io_op::lock, file, platform::OsError::last()));
    // The lock keeps others out only while the name still leads to the file it was taken on.
    // Start-up removes an emptied state folder by locking and unlinking its lock file; opened
    // before that, the old file locks fine here and nobody else would ever see that lock.
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) {
      return std::unexpected(CoreError::io(io_op::inspect, file, platform::OsError::last()));
    }
    struct stat named {};
    if (::lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return fd;
    if (round == kLockRounds) {
      return std::unexpected(CoreError::io(io_op::lock, file, platform::OsError::from_errno(EWOULDBLOCK)));
    }
  }
}

}  // namespace tarvo::core
