#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

Result<void> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(CoreError::io(io_op::flush, folder, platform::OsError::last()));
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot flush a folder at all; they have nothing to lose by it either.
  if (err == EINVAL || err == ENOTSUP) err = 0;
  if (err != 0) return std::unexpected(CoreError::io(io_op::flush, folder, platform::OsError::from_errno(err)));
  return {};
}

}  // namespace tarvo::core
