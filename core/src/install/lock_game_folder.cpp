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
#include "tarvo/platform/accounts.hpp"

namespace tarvo::core {

namespace {

// Rounds of open and lock before a lock file that keeps being replaced counts as held by another.
constexpr int kLockRounds = 5;

constexpr mode_t kLockFileMode = 0600;

// Whether the player's lock file open at `fd` takes the owner-only mode: a drive that gives
// every file its mount's mode answers the change with an error, or leaves the mode as it was.
bool mode_takes(int fd) {
  struct stat now {};
  return ::fchmod(fd, kLockFileMode) == 0 && ::fstat(fd, &now) == 0 && (now.st_mode & 077) == 0;
}

// The path through which the entry open at `fd` is looked at again: its ACL, say.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The lock file `opened` (open at `fd`) on a drive whose mount decides who may use its files:
// fine when the mount keeps others from changing it (reading it, they could hold the lock, as
// they could read any file of the game there; they could never change one), else refused with
// why, since everything of the game on that drive would be theirs to change as well.
Result<void> open_by_mount(int fd, const struct stat& opened, const std::filesystem::path& file) {
  if (opened.st_uid != ::geteuid()) {
    return std::unexpected(CoreError::io(
        io_op::open, file,
        platform::OsError::without_code("it belongs to another account, as does every file of the drive it is on "
                                        "(the drive was mounted so); mount the drive for your own account, or "
                                        "choose a folder on another drive")));
  }
  if (platform::open_to_others(platform::Access::Write, opened, fd_path(fd).c_str(), ::geteuid())) {
    return std::unexpected(CoreError::io(
        io_op::open, file,
        platform::OsError::without_code("other people on this computer can change it, as they can every file of "
                                        "the drive it is on (the drive was mounted so); mount the drive for your "
                                        "own account alone, or choose a folder on another drive")));
  }
  return {};
}

// A lock held on a file that other accounts may open: the holder may be any program of theirs,
// not only a launcher of the player's.
CoreError held_by_anyone(const std::filesystem::path& file) {
  return CoreError::io(
      io_op::lock, file,
      platform::OsError::without_code("another program, or another account on this computer, holds the game folder: "
                                      "every account may open this file, as every file of the drive it is on (the "
                                      "drive was mounted so); close that program and try again, or mount the drive "
                                      "for your own account alone"));
}

}  // namespace

Result<platform::UniqueFd> lock_game_folder(const std::filesystem::path& game) {
  const std::filesystem::path folder = state_dir(game);
  const std::filesystem::path file = folder / kLockFileName;
  for (int round = 1;; ++round) {
    // A link at `.tarvo` would put the lock (and the whole state folder) wherever it points.
    if (auto removed = remove_state_dir_link(game); !removed) return std::unexpected(std::move(removed.error()));
    // Durable: the install state and the settings name the game folder once a job ran here.
    if (auto made = create_folder_durable(folder); !made) return std::unexpected(std::move(made.error()));
    // Not through a link planted at the lock file's name either. Made here, the file is this
    // call's own: nobody else can have it open yet.
    bool made_here = true;
    platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kLockFileMode));
    if (!fd.ok() && errno == EEXIST) {
      made_here = false;
      fd = platform::UniqueFd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
      // Gone between the two opens: the next round makes it.
      if (!fd.ok() && errno == ENOENT && round < kLockRounds) continue;
    }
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
    const bool players = opened.st_uid == ::geteuid();
    const bool closed = players && (opened.st_mode & 077) == 0;
    // Some drives (FAT, exFAT) give every file the owner and mode they were mounted with, and
    // keep no other: a new file would come out the same, so replacing it would only go round,
    // and would take the lock from under a launcher that holds it. There only what the mount
    // lets others do counts.
    const bool mount_decides = !closed && (players ? !mode_takes(fd.get()) : made_here);
    if (still_named && mount_decides) {
      if (auto refused = open_by_mount(fd.get(), opened, file); !refused) {
        return std::unexpected(std::move(refused.error()));
      }
    }
    const bool replace = still_named && !closed && !mount_decides && (lock_error == 0 || lock_error == EWOULDBLOCK);
    if (replace && ::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(CoreError::io(io_op::open, file, platform::OsError::last()));
    }
    const bool held = lock_error == EWOULDBLOCK || lock_error == EACCES;
    if (held && !replace && mount_decides &&
        platform::open_to_others(platform::Access::Read, opened, fd_path(fd.get()).c_str(), ::geteuid())) {
      return std::unexpected(held_by_anyone(file));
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
