// Deletes inside a folder that never leave it through a link: every level is opened from the
// one above it, none through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fsutil/detail.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

namespace fsutil_detail {

Result<ParentBeneath> open_parent_beneath(const std::filesystem::path& base, std::string_view relative) {
  ParentBeneath parent;
  constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const std::filesystem::path full = join_relative_path(base, relative);
  const auto fail = [&](int err) -> Result<ParentBeneath> {
    return std::unexpected(CoreError::io(io_op::remove, full, platform::OsError::from_errno(err)));
  };
  // The folder the caller names is entered as it is: the player may keep the game on another disk
  // behind a link of their own.
  parent.dir = platform::UniqueFd(::open(base.empty() ? "." : base.c_str(), kFolder));
  if (!parent.dir.ok()) {
    if (errno == ENOENT || errno == ENOTDIR) {
      parent.found = Removal::Absent;
      return parent;
    }
    return fail(errno);
  }
  std::string_view rest = relative;
  for (std::size_t cut = rest.find('/'); cut != std::string_view::npos; cut = rest.find('/')) {
    const std::string level(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
    if (level.empty() || level == ".") continue;
    platform::UniqueFd next(::openat(parent.dir.get(), level.c_str(), kFolder | O_NOFOLLOW));
    if (!next.ok()) {
      const int err = errno;
      struct stat st {};
      if (err == ENOENT) {
        parent.found = Removal::Absent;
      } else if (::fstatat(parent.dir.get(), level.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return fail(err);
        parent.found = Removal::Absent;
      } else if (S_ISLNK(st.st_mode)) {
        parent.found = Removal::BehindLink;
      } else if (!S_ISDIR(st.st_mode)) {
        parent.found = Removal::Absent;  // a file where a folder was: nothing of the path below it
      } else {
        return fail(err);
      }
      parent.dir = platform::UniqueFd();
      return parent;
    }
    parent.dir = std::move(next);
  }
  parent.name = std::string(rest);
  return parent;
}

}  // namespace fsutil_detail

Result<Removal> remove_file_beneath(const std::filesystem::path& base, std::string_view relative,
                                    std::chrono::nanoseconds budget, const RetryEnv& env) {
  auto parent = fsutil_detail::open_parent_beneath(base, relative);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (!parent->dir.ok()) return parent->found;
  struct stat st {};
  if (::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return Removal::Absent;
  }
  const std::filesystem::path full = join_relative_path(base, relative);
  if (auto removed = fsutil_detail::remove_at_retrying(parent->dir.get(), parent->name.c_str(), full, budget, env);
      !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return Removal::Removed;
}

bool remove_empty_folder_beneath(const std::filesystem::path& base, std::string_view relative) {
  auto parent = fsutil_detail::open_parent_beneath(base, relative);
  if (!parent || !parent->dir.ok()) return false;
  // A link at the last level is no folder of the build: rmdir refuses it (ENOTDIR).
  return ::unlinkat(parent->dir.get(), parent->name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace tarvo::core
