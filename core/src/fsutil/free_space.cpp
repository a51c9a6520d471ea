#include <sys/stat.h>
#include <sys/statvfs.h>

#include <limits>

#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

Result<std::uint64_t> query_free_space(const std::filesystem::path& path) {
  // A folder that does not exist yet will be made on the file system of its nearest ancestor.
  std::filesystem::path existing = path;
  struct stat st {};
  while (::stat(existing.c_str(), &st) != 0) {
    std::filesystem::path parent = existing.parent_path();
    if (parent == existing || existing.empty()) break;
    existing = std::move(parent);
  }
  struct statvfs vfs {};
  if (::statvfs(existing.c_str(), &vfs) != 0) {
    return std::unexpected(CoreError::io(io_op::query_free_space, existing, platform::OsError::last()));
  }
  std::uint64_t free_bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail), static_cast<std::uint64_t>(vfs.f_frsize),
                             &free_bytes)) {
    free_bytes = std::numeric_limits<std::uint64_t>::max();
  }
  return free_bytes;
}

}  // namespace tarvo::core
