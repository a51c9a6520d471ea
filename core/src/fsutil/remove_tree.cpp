// Recursive removal that stays inside the tree: every folder is opened relative to its parent
// without following links, so a link planted anywhere below (or swapped in while we work) is
// unlinked as a link and never walked into.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

namespace {

// Empties the folder open at `fd` (which this call closes), reporting the first entry that
// could not be removed through `failed` (its path under `shown`) and its errno.
int empty_folder(int fd, const std::filesystem::path& shown, std::filesystem::path& failed) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    failed = shown;
    return err;
  }
  // Names are collected first: removing entries while reading the same stream may skip some.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int err = errno;
  if (err != 0) failed = shown;
  for (const std::string& name : names) {
    if (err != 0) break;
    if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    const int unlink_err = errno;
    if (unlink_err != EISDIR && unlink_err != EPERM) {
      err = unlink_err;
      failed = shown / name;
      break;
    }
    // A folder (unlink of a folder reports EISDIR, or EPERM on some systems).
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      err = errno == ENOTDIR || errno == ELOOP ? unlink_err : errno;
      failed = shown / name;
      break;
    }
    err = empty_folder(child, shown / name, failed);
    if (err == 0 && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      err = errno;
      failed = shown / name;
    }
  }
  ::closedir(dir);
  return err;
}

}  // namespace

Result<void> remove_tree(const std::filesystem::path& path) {
  const auto fail = [](const std::filesystem::path& where, int err) -> Result<void> {
    return std::unexpected(CoreError::io(io_op::remove, where, platform::OsError::from_errno(err)));
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return fail(path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(path, errno);
    return {};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return fail(path, errno);
  }
  std::filesystem::path failed;
  if (const int err = empty_folder(fd, path, failed); err != 0) return fail(failed, err);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail(path, errno);
  return {};
}

}  // namespace tarvo::core
