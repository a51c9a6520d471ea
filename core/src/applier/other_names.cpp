// The other names, inside the game folder, of the old files a commit replaces or deletes. The
// launcher never makes a second name of a build file: one there is another account's hard link
// (its code written into a file the player left open to it, linked where the loader or an
// interpreter looks first) or a copy of the old file by name. Once the build's name points at the
// new file, such a name would be an ordinary file of the player's that nothing marks as the
// other account's, so it goes before the build's name does.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "applier/commit_detail.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core::commit_detail {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tarvo_core::applier";

std::string child_of(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

}  // namespace

void OldFiles::note(const fs::path& install, std::string_view path) {
  struct stat st {};
  if (::lstat(join_relative_path(install, path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return;
  // Rare enough to look again the way the commit reaches it: a file behind a link of the
  // player's is not the build's, and its names are none of the commit's business.
  const std::size_t cut = path.rfind('/');
  const bool top = cut == std::string_view::npos;
  auto folder = open_folder_beneath(install, top ? std::string_view() : path.substr(0, cut), false);
  const std::string name(path.substr(top ? 0 : cut + 1));
  if (!folder || !folder->dir.ok() || ::fstatat(folder->dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || st.st_nlink < 2) {
    return;
  }
  inodes_.emplace(st.st_dev, st.st_ino);
}

bool OldFiles::has(dev_t dev, ino_t ino) const { return inodes_.contains({dev, ino}); }

bool OldFiles::on(dev_t dev) const {
  for (const auto& inode : inodes_) {
    if (inode.first == dev) return true;
  }
  return false;
}

Result<std::vector<fs::path>> remove_other_names(const fs::path& install, const OldFiles& old,
                                                 const std::unordered_set<std::string>& keep) {
  std::vector<fs::path> changed;
  if (old.empty()) return changed;
  const std::string state = state_dir(install).filename().string();
  // Folders are listed one at a time, each reached from the game folder without following a
  // link, so the walk holds a few descriptors however deep the game's folders go.
  std::vector<std::string> pending = {std::string()};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const fs::path full_folder = folder.empty() ? install : join_relative_path(install, folder);
    auto opened = open_folder_beneath(install, folder, false);
    if (!opened || !opened->dir.ok()) {
      // Gone, or a link of the player's: what it leads to is not the game folder's.
      if (!opened) log::warn(kLogTarget, "could not look for other names of replaced files in {}: {}",
                             path_display(full_folder), opened.error().display());
      continue;
    }
    struct stat here {};
    // A drive mounted inside the game folder holds no name of a file on the game's drive.
    if (::fstat(opened->dir.get(), &here) != 0 || !old.on(here.st_dev)) continue;
    std::vector<std::string> entries;
    const int copy = ::fcntl(opened->dir.get(), F_DUPFD_CLOEXEC, 0);
    DIR* stream = copy < 0 ? nullptr : ::fdopendir(copy);
    if (stream == nullptr) {
      const platform::OsError cause = platform::OsError::last();
      if (copy >= 0) ::close(copy);
      log::warn(kLogTarget, "could not look for other names of replaced files in {}: {}", path_display(full_folder),
                cause.text());
      continue;
    }
    while (const dirent* e = ::readdir(stream)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || (folder.empty() && name == state)) continue;
      entries.emplace_back(name);
    }
    ::closedir(stream);
    for (const std::string& name : entries) {
      struct stat st {};
      if (::fstatat(opened->dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string path = child_of(folder, name);
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(path);
        continue;
      }
      if (!S_ISREG(st.st_mode) || !old.has(st.st_dev, st.st_ino) || keep.contains(path)) continue;
      const fs::path full = join_relative_path(install, path);
      if (::unlinkat(opened->dir.get(), name.c_str(), 0) != 0) {
        if (errno == ENOENT) continue;
        return std::unexpected(CoreError::io(io_op::remove, full, platform::OsError::last()));
      }
      log::warn(kLogTarget, "deleted {}: another name of a build file being replaced or deleted",
                path_display(full));
      changed.push_back(full_folder);
    }
  }
  return changed;
}

}  // namespace tarvo::core::commit_detail
