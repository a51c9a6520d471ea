// The game folder's lock file, held with flock for as long as one job works in the folder.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"

namespace tarvo::core {

Result<platform::UniqueFd> lock_game_folder(const std::filesystem::path& game) {
  // A link at `.tarvo` would put the lock (and the whole state folder) wherever it points.
  if (auto removed = remove_state_dir_link(game); !removed) return std::unexpected(std::move(removed.error()));
  const std::filesystem::path folder = state_dir(game);
  // Durable: the install state and the settings name the game folder once a job ran here.
  if (auto made = create_folder_durable(folder); !made) return std::unexpected(std::move(made.error()));
  const std::filesystem::path file = folder / kLockFileName;
  // Not through a link planted at the lock file's name either.
  platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.ok()) return std::unexpected(CoreError::io(io_op::open, file, platform::OsError::last()));
  int rc = 0;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(CoreError::io(io_op::lock, file, platform::OsError::last()));
  return fd;
}

}  // namespace tarvo::core
