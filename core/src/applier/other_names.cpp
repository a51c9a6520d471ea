// The other names, inside the game folder, of the old files a commit replaces or deletes. The
// launcher never makes a second name of a build file: one there is the player's own (a modder's
// `cp -al data data.orig`, whose files share their content with the build's) or another
// account's hard link (its code written into a file the player left open to it, linked where the
// loader or an interpreter looks first). Once the build's name points at the new file, such a
// name would be an ordinary file of the player's that nothing marks as shared, where a loader
// may find it; yet it may be all the player has of their copy. So it is set aside into the
// state folder, where no loader looks (AsidePlace), and told, before the build's name changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "applier/commit_detail.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/mount_place.hpp"

namespace tarvo::core::commit_detail {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tarvo_core::applier";

std::string child_of(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Whether the entry `name` of the open folder `at` (empty: `at` itself) lies on the mount `top`
// (none: the kernel tells no mount ids, and the device numbers alone decide). A folder bound
// there from elsewhere on the same drive is not the game folder's, nor is a file bound there.
// nullopt when it cannot be told.
std::optional<bool> on_mount(const std::optional<platform::MountPlace>& top, int at, const char* name) {
  if (!top) return true;
  const auto place = platform::mount_place_at(at, name);
  if (!place) return std::nullopt;
  return place->id == top->id;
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

Result<std::vector<fs::path>> set_aside_other_names(const fs::path& install, const fs::path& staging,
                                                    const OldFiles& old, const std::unordered_set<std::string>& keep) {
  std::vector<fs::path> changed;
  if (old.empty()) return changed;
  const std::string state(kStateFolderName);
  AsidePlace aside(install, staging);
  auto game = open_folder_beneath(install, "", false);
  if (!game) return std::unexpected(std::move(game.error()));
  const std::optional<platform::MountPlace> top = platform::mount_place_at(game->dir.get(), "");
  const auto cannot_look = [](const fs::path& where) {
    return std::unexpected(CoreError::io(io_op::inspect, where, platform::OsError::last()));
  };
  // Folders are listed one at a time, each reached from the game folder without following a
  // link, so the walk holds a few descriptors however deep the game's folders go. What cannot
  // be looked at fails the commit: a name missed there would stay, once the build's name is the
  // new file's, an ordinary file nothing marks as shared.
  struct ToList {
    std::string path;
    uid_t owner;
  };
  std::vector<ToList> pending = {{std::string(), ::geteuid()}};
  while (!pending.empty()) {
    const ToList folder = std::move(pending.back());
    pending.pop_back();
    const fs::path full_folder = folder.path.empty() ? install : join_relative_path(install, folder.path);
    auto opened = open_folder_beneath(install, folder.path, false);
    if (!opened) {
      const int code = opened.error().os_error().code;
      // Gone since it was listed. Or closed to the player by the player, or by root: nothing
      // anyone else put there.
      const bool passes = code == ENOENT || code == ENOTDIR ||
                          ((code == EACCES || code == EPERM) && (folder.owner == 0 || folder.owner == ::geteuid()));
      if (!passes) return std::unexpected(std::move(opened.error()));
      log::warn(kLogTarget, "could not look for other names of replaced files in {}: {}", path_display(full_folder),
                opened.error().display());
      continue;
    }
    // A link of the player's: what it leads to is not the game folder's.
    if (!opened->dir.ok()) continue;
    struct stat here {};
    if (::fstat(opened->dir.get(), &here) != 0) return cannot_look(full_folder);
    // A drive mounted inside the game folder holds no name of a file on the game's drive, and
    // a folder bound there from elsewhere on it holds names that are not the game folder's.
    if (!old.on(here.st_dev)) continue;
    const auto game_mount = on_mount(top, opened->dir.get(), "");
    if (!game_mount) return cannot_look(full_folder);
    if (!*game_mount) {
      log::info(kLogTarget, "not looking for other names of replaced files in {}: something is mounted there",
                path_display(full_folder));
      continue;
    }
    const auto entries = platform::names_in_folder(opened->dir.get());
    if (!entries) return cannot_look(full_folder);
    for (const std::string& name : *entries) {
      if (folder.path.empty() && name == state) continue;
      struct stat st {};
      const std::string path = child_of(folder.path, name);
      if (::fstatat(opened->dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return cannot_look(join_relative_path(install, path));
      }
      if (S_ISDIR(st.st_mode)) {
        pending.push_back({path, st.st_uid});
        continue;
      }
      if (!S_ISREG(st.st_mode) || !old.has(st.st_dev, st.st_ino) || keep.contains(path)) continue;
      const fs::path full = join_relative_path(install, path);
      // A file bound onto a name of the game folder is still its place outside: never moved.
      const auto own = on_mount(top, opened->dir.get(), name.c_str());
      if (!own && errno == ENOENT) continue;
      if (!own) return std::unexpected(CoreError::io(io_op::inspect, full, platform::OsError::last()));
      if (!*own) {
        log::info(kLogTarget, "not setting aside {}: something is mounted there", path_display(full));
        continue;
      }
      auto kept = aside.take(opened->dir.get(), name, path, changed);
      if (!kept) {
        if (kept.error().is(ErrorKind::Io) && kept.error().os_error().code == ENOENT &&
            ::fstatat(opened->dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          continue;
        }
        return std::unexpected(std::move(kept.error()));
      }
      log::warn(kLogTarget, "set aside {} as {}: another name of a build file being replaced or deleted",
                path_display(full), path_display(join_relative_path(install, *kept)));
    }
  }
  return changed;
}

}  // namespace tarvo::core::commit_detail
