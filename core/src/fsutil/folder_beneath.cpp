// The walk that the commit's writes take into a game folder: the same levels its deletes open,
// so a write never goes where a delete would not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

Result<FolderBeneath> open_folder_beneath(const std::filesystem::path& base, std::string_view relative, bool make) {
  constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  constexpr mode_t kFolderMode = 0755;
  FolderBeneath found;
  const auto fail = [&](std::string_view upto, int err) -> Result<FolderBeneath> {
    const std::filesystem::path full = upto.empty() ? base : join_relative_path(base, upto);
    return std::unexpected(CoreError::io(io_op::create_folder, full, platform::OsError::from_errno(err)));
  };
  // The folder the caller names is entered as it is: the player may keep the game on another disk
  // behind a link of their own.
  found.dir = platform::UniqueFd(::open(base.empty() ? "." : base.c_str(), kFolder));
  if (!found.dir.ok()) return fail("", errno);
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t cut = relative.find('/', start);
    if (cut == std::string_view::npos) cut = relative.size();
    const std::string level(relative.substr(start, cut - start));
    const std::string_view upto = relative.substr(0, cut);
    start = cut + 1;
    if (level.empty() || level == ".") continue;
    platform::UniqueFd next(::openat(found.dir.get(), level.c_str(), kFolder | O_NOFOLLOW));
    if (!next.ok() && errno == ENOENT && make) {
      // Made by someone else meanwhile is as good as made here: it is opened below like any level.
      if (::mkdirat(found.dir.get(), level.c_str(), kFolderMode) != 0 && errno != EEXIST) return fail(upto, errno);
      next = platform::UniqueFd(::openat(found.dir.get(), level.c_str(), kFolder | O_NOFOLLOW));
    }
    if (!next.ok()) {
      const int err = errno;
      struct stat st {};
      if ((err == ELOOP || err == ENOTDIR) && ::fstatat(found.dir.get(), level.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        found.dir = platform::UniqueFd();
        found.link = std::string(upto);
        return found;
      }
      return fail(upto, err);
    }
    found.dir = std::move(next);
  }
  return found;
}

}  // namespace tarvo::core
