// The job's hold on the game folder: an flock on .tarvo/launcher.lock kept for the engine run.
#include "folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/core/install.hpp"

namespace tarvo::launcher::jobs_detail {

core::Result<platform::UniqueFd> lock_game_folder(const std::filesystem::path& game) {
  const std::filesystem::path folder = core::state_dir(game);
  std::error_code ec;
  // Makes every missing folder on the way; a state folder that already exists is no error.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(core::CoreError::io(core::io_op::create, folder, platform::OsError::from_errno(ec.value())));
  const std::filesystem::path file = folder / "launcher.lock";
  // O_NOFOLLOW makes open fail when launcher.lock is a symbolic link; O_CLOEXEC keeps the
  // descriptor out of programs the launcher executes.
  platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.ok()) return std::unexpected(core::CoreError::io(core::io_op::open, file, platform::OsError::last()));
  int rc = 0;
  // LOCK_NB fails at once when the lock is held elsewhere; only a call cut short by a signal is
  // tried again.
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const platform::OsError cause = errno == EWOULDBLOCK
                                        ? platform::OsError::without_code("another launcher is using this folder")
                                        : platform::OsError::last();
    return std::unexpected(core::CoreError::io(core::io_op::lock, file, cause));
  }
  // The lock lasts until the returned descriptor is closed.
  return fd;
}

}  // namespace tarvo::launcher::jobs_detail
