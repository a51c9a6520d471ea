// The other names, inside the game folder, of the old files a commit replaces or deletes. The
// launcher never makes a second name of a build file: one there is the player's own (a modder's
// `cp -al data data.orig`, whose files share their content with the build's) or another
// account's hard link (its code written into a file the player left open to it, linked where the
// loader or an interpreter looks first). Once the build's name points at the new file, such a
// name would be an ordinary file of the player's that nothing marks as shared, where a loader
// may find it; yet it may be all the player has of their copy. So it is set aside into the
// state folder, where no loader looks, and told, before the build's name changes.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "applier/commit_detail.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/mount_place.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core::commit_detail {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tarvo_core::applier";
// In the state folder: one numbered folder per journal that set anything aside.
constexpr std::string_view kAsideFolder = "set-aside";
// In a journal's staging folder: the number of its folder below kAsideFolder.
constexpr std::string_view kAsideRecord = "set-aside";

// Where the names one journal set aside lie, from the game folder.
std::string aside_root(std::uint64_t number) {
  return std::string(kStateFolderName) + "/" + std::string(kAsideFolder) + "/" + std::to_string(number);
}

std::string child_of(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// The names in the open folder `dir`, but "." and ".."; nullopt (errno set) when it cannot be listed.
std::optional<std::vector<std::string>> names_in(int dir) {
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* stream = copy < 0 ? nullptr : ::fdopendir(copy);
  if (stream == nullptr) {
    const int error = errno;
    if (copy >= 0) ::close(copy);
    errno = error;
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(stream)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) {
    errno = error;
    return std::nullopt;
  }
  return names;
}

// The number the staging folder records for its journal's folder below kAsideFolder; 0 when none.
std::uint64_t recorded_number(const fs::path& staging) {
  auto bytes = read_whole_file(staging / kAsideRecord, 32);
  if (!bytes) return 0;
  const char* first = reinterpret_cast<const char*>(bytes->data());
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(first, first + bytes->size(), n);
  return error == std::errc() && end == first + bytes->size() ? n : 0;
}

// The folder `name` of the open folder `at`, made when missing with 0700 (what it keeps is the
// player's alone); never a link. `shown` is what an error names.
Result<platform::UniqueFd> private_folder_at(int at, const std::string& name, const fs::path& shown) {
  const bool made = ::mkdirat(at, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    return std::unexpected(CoreError::io(io_op::create_folder, shown, platform::OsError::last()));
  }
  platform::UniqueFd folder(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.ok()) return std::unexpected(CoreError::io(io_op::create_folder, shown, platform::OsError::last()));
  // The umask could take more.
  if (made && ::fchmod(folder.get(), 0700) != 0) {
    return std::unexpected(CoreError::io(io_op::create_folder, shown, platform::OsError::last()));
  }
  return folder;
}

// Where one journal sets names aside: `.tarvo/set-aside/<n>`, its number chosen at the first
// name and recorded in the staging folder before the folder is made, so that every run of the
// journal keeps them in one place and tells them all.
class AsidePlace {
 public:
  AsidePlace(const fs::path& install, const fs::path& staging) : install_(install), staging_(staging) {}

  // Moves the entry `name` of the open folder `from` (game-folder path `path`) to the same path
  // below this journal's folder, under a name free there. Answers where it went ('/'-separated,
  // from the game folder), and adds the folders whose entries changed to `changed`.
  Result<std::string> take(int from, const std::string& name, const std::string& path, std::vector<fs::path>& changed) {
    if (number_ == 0) {
      auto chosen = choose();
      if (!chosen) return std::unexpected(std::move(chosen.error()));
      number_ = *chosen;
    }
    const std::string root = aside_root(number_);
    auto state = open_folder_beneath(install_, kStateFolderName, false);
    if (!state) return std::unexpected(std::move(state.error()));
    if (!state->dir.ok()) return std::unexpected(players_link(join_relative_path(install_, state->link)));
    // Every level from the state folder down, each made as the player's alone.
    platform::UniqueFd at = std::move(state->dir);
    std::string reached(kStateFolderName);
    const std::size_t cut = path.rfind('/');
    std::string levels = std::string(kAsideFolder) + "/" + std::to_string(number_);
    if (cut != std::string::npos) levels += "/" + path.substr(0, cut);
    for (std::size_t start = 0; start <= levels.size();) {
      std::size_t slash = levels.find('/', start);
      if (slash == std::string::npos) slash = levels.size();
      const std::string level = levels.substr(start, slash - start);
      start = slash + 1;
      const std::string above = reached;
      reached += "/" + level;
      struct stat st {};
      const bool there = ::fstatat(at.get(), level.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      auto next = private_folder_at(at.get(), level, join_relative_path(install_, reached));
      if (!next) return std::unexpected(std::move(next.error()));
      if (!there) changed.push_back(join_relative_path(install_, above));
      at = std::move(*next);
    }
    // A name taken there already (the player's, or a second spelling of one on a disk that
    // folds case) is kept too: the next free one with a number behind it.
    for (int n = 1;; ++n) {
      const std::string kept = n == 1 ? name : name + "." + std::to_string(n);
      int moved = ::renameat2(from, name.c_str(), at.get(), kept.c_str(), RENAME_NOREPLACE);
      // A drive without the flag (exFAT): a name free a moment ago, where only this launcher,
      // which holds the folder's lock, puts anything.
      if (moved != 0 && errno == EINVAL) {
        struct stat st {};
        if (::fstatat(at.get(), kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          errno = EEXIST;
        } else {
          moved = ::renameat(from, name.c_str(), at.get(), kept.c_str());
        }
      }
      if (moved == 0) {
        changed.push_back(join_relative_path(install_, reached));
        const std::string_view folder =
            cut == std::string::npos ? std::string_view() : std::string_view(path).substr(0, cut);
        changed.push_back(folder.empty() ? install_ : join_relative_path(install_, folder));
        return root + "/" + (cut == std::string::npos ? kept : path.substr(0, cut) + "/" + kept);
      }
      if (errno != EEXIST) {
        return std::unexpected(
            CoreError::io(io_op::replace, join_relative_path(install_, path), platform::OsError::last()));
      }
    }
  }

 private:
  Result<std::uint64_t> choose() const {
    if (const std::uint64_t recorded = recorded_number(staging_)) return recorded;
    const fs::path all = state_dir(install_) / kAsideFolder;
    std::uint64_t n = 1;
    for (;; ++n) {
      struct stat st {};
      if (::lstat((all / std::to_string(n)).c_str(), &st) != 0) {
        if (errno == ENOENT) break;
        return std::unexpected(CoreError::io(io_op::inspect, all / std::to_string(n), platform::OsError::last()));
      }
    }
    if (auto saved = write_file_replace(staging_ / kAsideRecord, std::to_string(n), FileAccess::OwnerOnly); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    return n;
  }

  const fs::path& install_;
  const fs::path& staging_;
  std::uint64_t number_ = 0;
};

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
    const auto entries = names_in(opened->dir.get());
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

std::vector<SetAside> names_set_aside(const fs::path& install, const fs::path& staging) {
  std::vector<SetAside> names;
  const std::uint64_t number = recorded_number(staging);
  if (number == 0) return names;
  const std::string root = aside_root(number);
  std::vector<std::string> pending = {std::string()};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const std::string relative = folder.empty() ? root : root + "/" + folder;
    auto opened = open_folder_beneath(install, relative, false);
    if (!opened || !opened->dir.ok()) continue;
    const auto entries = names_in(opened->dir.get());
    if (!entries) continue;
    for (const std::string& name : *entries) {
      struct stat st {};
      if (::fstatat(opened->dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string path = child_of(folder, name);
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(path);
      } else {
        names.push_back({path, root + "/" + path});
      }
    }
  }
  std::ranges::sort(names, {}, &SetAside::path);
  return names;
}

}  // namespace tarvo::core::commit_detail
