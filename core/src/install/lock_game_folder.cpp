// The game folder's lock file, held with flock for as long as one job works in the folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/install.hpp"

namespace tarvo::core {

namespace {

// A link at `.tarvo` would put the lock (and everything else of the state folder) wherever it
// points; it is removed as a link and a real folder takes its place.
Result<void> make_real_state_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(folder.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(CoreError::io(io_op::remove, folder, platform::OsError::last()));
  }
  return create_folder(folder);
}

}  // namespace

Result<platform::UniqueFd> lock_game_folder(const std::filesystem::path& game) {
  const std::filesystem::path folder = state_dir(game);
  if (auto made = make_real_state_folder(folder); !made) return std::unexpected(std::move(made.error()));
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
