#include "tarvo/platform/private_dir.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tarvo::platform {

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<void, OsError> create_private_dir(const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(OsError::from_errno(ENOENT));
  if (is_folder(path)) return {};
  const auto parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = create_private_dir(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && is_folder(path)) return {};
    return std::unexpected(OsError::from_errno(err));
  }
  // Set, not left to the umask, which may take the owner's own bits too.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700 &&
      ::chmod(path.c_str(), 0700) != 0) {
    return std::unexpected(OsError::from_errno(errno));
  }
  return {};
}

}  // namespace tarvo::platform
