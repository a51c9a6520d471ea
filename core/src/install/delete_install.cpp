// Uninstalling: only what the build put there goes; the player's own files stay. The mark comes
// first, so a stop anywhere leaves a folder that shows no installed build but still knows which
// files to delete.
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/platform/keeps_modes.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kLogTarget = "tarvo_core::install";

std::size_t depth_of(std::string_view folder) { return 1 + static_cast<std::size_t>(std::ranges::count(folder, '/')); }

bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// What a Play stopped while it probed the drive's modes left in a folder of the game's: the
// launcher's file, which would keep the folder from going.
void remove_mode_probes(const std::filesystem::path& install, const std::string& folder) {
  auto opened = open_folder_beneath(install, folder, false);
  if (!opened || !opened->dir.ok()) return;
  for (const std::string& name : platform::remove_ended_probes(opened->dir.get(), platform::kModeProbePrefix)) {
    log::info(kLogTarget, "removed {}, left by an interrupted check of the drive",
              path_display(join_relative_path(install, folder.empty() ? name : folder + "/" + name)));
  }
}

std::filesystem::path installed_manifest_file(const std::filesystem::path& install) {
  return state_dir(install) / "manifest.json.zst";
}

Result<std::optional<Manifest>> read_marked_manifest(const std::filesystem::path& install) {
  return read_manifest_file(uninstall_mark_file(install));
}

bool is_mark(const std::filesystem::path& install, std::string_view name) {
  return name == uninstall_mark_file(install).filename().string() ||
         name == uninstall_rest_file(install).filename().string();
}

constexpr std::string_view kSetAside = "set-aside-";

// Once the build's files are gone the mark must name none of them: a file the player puts back
// at one of those names (a save moved back, a backup restored) would otherwise go at every start
// while something of the state folder cannot. One rename, flushed before the state folder is
// touched, so a stop on either side leaves one of the two marks. A damaged mark goes the same way.
Result<void> narrow_mark(const std::filesystem::path& install) {
  const std::filesystem::path mark = uninstall_mark_file(install);
  if (!entry_exists(mark)) return {};
  if (::rename(mark.c_str(), uninstall_rest_file(install).c_str()) != 0) {
    return std::unexpected(CoreError::io(io_op::replace, mark, platform::OsError::from_errno(errno)));
  }
  return sync_folder(state_dir(install));
}

// The names in the state folder of `install`; none when it cannot be listed.
std::vector<std::string> state_entries(const std::filesystem::path& install, std::error_code& ec) {
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(state_dir(install), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Moves the state folder's entry `name` out of the way under a free set-aside name.
Result<void> set_aside(const std::filesystem::path& install, const std::string& name) {
  const std::filesystem::path state = state_dir(install);
  for (int n = 1;; ++n) {
    const std::filesystem::path aside = state / fmt::format("{}{}", kSetAside, n);
    if (entry_exists(aside)) continue;
    if (::renameat2(AT_FDCWD, (state / name).c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
    // A drive without the flag (exFAT): the name was free a moment ago, and only this launcher,
    // which holds the folder's lock, makes such names.
    if (errno == EINVAL && ::rename((state / name).c_str(), aside.c_str()) == 0) return {};
    if (errno == EEXIST) continue;
    return std::unexpected(CoreError::io(io_op::replace, state / name, platform::OsError::from_errno(errno)));
  }
}

// Where a commit kept the other names of the build files it replaced: the player's copies.
constexpr std::string_view kKeptCopiesFolder = "set-aside";
// What they are called in the game folder once the state folder goes: a name the player sees.
constexpr std::string_view kKeptCopiesName = "kept-copies";

// The free name the copies get in the game folder, with the folder renamed to it and both sides
// flushed; none when the state folder keeps no copies.
Result<std::optional<std::string>> keep_copies(const std::filesystem::path& install) {
  const std::filesystem::path state = state_dir(install);
  const std::filesystem::path kept = state / kKeptCopiesFolder;
  struct stat st {};
  if (::lstat(kept.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(CoreError::io(io_op::inspect, kept, platform::OsError::from_errno(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  // An empty one holds nothing of the player's.
  if (::rmdir(kept.c_str()) == 0) return std::nullopt;
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? std::string(kKeptCopiesName) : fmt::format("{}-{}", kKeptCopiesName, n);
    const std::filesystem::path visible = install / name;
    int moved = ::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, visible.c_str(), RENAME_NOREPLACE);
    // A drive without the flag (exFAT): a name free a moment ago, in a folder whose lock this
    // launcher holds.
    if (moved != 0 && errno == EINVAL) {
      if (entry_exists(visible)) {
        errno = EEXIST;
      } else {
        moved = ::rename(kept.c_str(), visible.c_str());
      }
    }
    if (moved != 0) {
      if (errno == EEXIST || errno == ENOTEMPTY) continue;
      return std::unexpected(CoreError::io(io_op::replace, kept, platform::OsError::from_errno(errno)));
    }
    // The game folder first: a crash that lost the state folder's side would otherwise leave
    // the copies under neither name.
    if (auto flushed = sync_folder(install); !flushed) return std::unexpected(std::move(flushed.error()));
    if (auto flushed = sync_folder(state); !flushed) return std::unexpected(std::move(flushed.error()));
    log::info(kLogTarget, "kept the copies the launcher had set aside in {} as {}", path_display(kept),
              path_display(visible));
    return name;
  }
}

// The installed manifest becomes the mark in one rename, then the install state goes; both are
// flushed before any game file is touched, so no crash brings the state back without its files.
Result<void> mark_uninstall(const std::filesystem::path& install) {
  const std::filesystem::path state = state_dir(install);
  if (::rename(installed_manifest_file(install).c_str(), uninstall_mark_file(install).c_str()) != 0) {
    return std::unexpected(CoreError::io(io_op::replace, installed_manifest_file(install),
                                         platform::OsError::from_errno(errno)));
  }
  if (::unlink((state / "state.json").c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(CoreError::io(io_op::remove, state / "state.json", platform::OsError::from_errno(errno)));
  }
  return sync_folder(state);
}

// The state folder goes last, and its lock file and the uninstall's mark last in it: while
// anything of the install is left, the lock keeps every other launcher out, and the mark keeps
// the deletion pending, so the next uninstall or start finishes whatever of the state folder
// could not go this time (a file the drive failed to delete, one made immutable). The lock file
// is unlinked while the lock is held, so a launcher that comes after makes a file of its own and
// never shares a lock with one that took the old file; the lock is let go only then, before the
// mark and the folder itself go, since a FUSE drive (exFAT) keeps an unlinked file that is still
// open as a hidden entry of the folder until its last close. A stop between the two leaves the
// mark without its lock, which the next start takes again. A launcher that takes a new lock in
// between keeps the folder, and the removal fails with the folder named.
Result<void> remove_state_folder(const std::filesystem::path& install, platform::UniqueFd lock) {
  const std::filesystem::path state = state_dir(install);
  struct stat st {};
  if (::lstat(state.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return remove_tree(state);
  std::error_code ec;
  const std::vector<std::string> names = state_entries(install, ec);
  if (ec) return std::unexpected(CoreError::io(io_op::remove, state, platform::OsError::from_errno(ec.value())));
  std::optional<CoreError> failed;
  for (const std::string& name : names) {
    if (name == kLockFileName || is_mark(install, name)) continue;
    if (auto removed = remove_tree_beneath(install, std::string(kStateFolderName) + "/" + name); !removed) {
      if (!failed) failed = std::move(removed.error());
    }
  }
  if (failed) return std::unexpected(std::move(*failed));
  const std::filesystem::path lock_file = state / kLockFileName;
  if (::unlink(lock_file.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(CoreError::io(io_op::remove, lock_file, platform::OsError::from_errno(errno)));
  }
  lock = platform::UniqueFd();
  if (auto dropped = drop_uninstall_mark(install); !dropped) return dropped;
  if (::rmdir(state.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(CoreError::io(io_op::remove, state, platform::OsError::from_errno(errno)));
  }
  return {};
}

}  // namespace

std::filesystem::path uninstall_mark_file(const std::filesystem::path& install) {
  return state_dir(install) / "uninstall.json.zst";
}

std::filesystem::path uninstall_rest_file(const std::filesystem::path& install) {
  return state_dir(install) / "uninstall-rest";
}

bool uninstall_pending(const std::filesystem::path& install) {
  return (entry_exists(uninstall_mark_file(install)) || entry_exists(uninstall_rest_file(install))) &&
         !entry_exists(state_dir(install) / "state.json");
}

Result<std::optional<std::string>> keep_set_aside_copies(const std::filesystem::path& install) {
  return keep_copies(install);
}

Result<std::optional<Manifest>> read_uninstall_manifest(const std::filesystem::path& install) {
  auto installed = read_local_manifest(install);
  if (!installed || *installed) return installed;
  return read_marked_manifest(install);
}

Result<void> drop_uninstall_mark(const std::filesystem::path& install) {
  // The list of the build first: a stop between the two leaves the rest mark, which deletes
  // nothing of the game folder.
  for (const std::filesystem::path& mark : {uninstall_mark_file(install), uninstall_rest_file(install)}) {
    if (::unlink(mark.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(CoreError::io(io_op::remove, mark, platform::OsError::from_errno(errno)));
    }
  }
  return {};
}

Result<void> take_over_uninstalled(const std::filesystem::path& install) {
  const bool pending = uninstall_pending(install);
  std::error_code ec;
  const std::vector<std::string> names = state_entries(install, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && pending) {
    return std::unexpected(
        CoreError::io(io_op::inspect, state_dir(install), platform::OsError::from_errno(ec.value())));
  }
  if (pending) {
    // What the uninstall would have kept of the player's stays, in the game folder.
    if (auto kept = keep_copies(install); !kept) return std::unexpected(std::move(kept.error()));
  }
  for (const std::string& name : names) {
    if (name == kLockFileName || is_mark(install, name)) continue;
    if (pending && name == kKeptCopiesFolder) continue;
    const bool aside = name.starts_with(kSetAside);
    if (!pending && !aside) continue;
    if (remove_tree_beneath(install, std::string(kStateFolderName) + "/" + name)) continue;
    if (aside) continue;
    if (auto moved = set_aside(install, name); !moved) return moved;
    log::warn(kLogTarget, "set aside {}, which an uninstall left and which cannot be deleted yet",
              path_display(state_dir(install) / name));
  }
  if (!pending) return {};
  return drop_uninstall_mark(install);
}

Result<void> delete_install_files(const std::filesystem::path& install, platform::UniqueFd lock) {
  auto installed = read_local_manifest(install);
  if (!installed) return std::unexpected(std::move(installed.error()));
  std::optional<Manifest> manifest = std::move(*installed);
  if (manifest) {
    if (auto marked = mark_uninstall(install); !marked) return marked;
  } else {
    auto marked = read_marked_manifest(install);
    if (!marked) return std::unexpected(std::move(marked.error()));
    manifest = std::move(*marked);
  }

  if (manifest) {
    // Folders spelled exactly as the build spells them; ancestors of `dirs` entries are not
    // added, so a folder only the player's files need is never tried.
    std::set<std::string> folders;
    for (const ManifestFile& file : manifest->files) {
      // Never through a link on the file's path: the player may have put one where the build
      // had a folder (docs -> ~/Documents), and what it leads to is theirs.
      auto removed = remove_file_beneath(install, file.path, kRetryBudget);
      if (!removed) return std::unexpected(std::move(removed.error()));
      if (*removed == Removal::BehindLink) {
        log::warn(kLogTarget, "not deleting {}: a folder on its path is a link",
                  path_display(join_relative_path(install, file.path)));
      }
      for (std::size_t cut = file.path.rfind('/'); cut != std::string::npos && cut > 0;
           cut = file.path.rfind('/', cut - 1)) {
        folders.insert(file.path.substr(0, cut));
      }
    }
    folders.insert(manifest->dirs.begin(), manifest->dirs.end());

    std::vector<std::string> deepest_first(folders.begin(), folders.end());
    std::ranges::stable_sort(deepest_first, std::ranges::greater{}, depth_of);
    for (const std::string& folder : deepest_first) {
      remove_mode_probes(install, folder);
      // Only an empty folder goes; one that still holds anything is the player's business.
      (void)remove_empty_folder_beneath(install, folder);
    }
  }
  if (auto narrowed = narrow_mark(install); !narrowed) return narrowed;
  // The copies a commit kept are the player's: they stay in the game folder. After the mark,
  // so that a stop before this leaves them in the state folder for the run that finishes.
  if (auto kept = keep_copies(install); !kept) return std::unexpected(std::move(kept.error()));

  if (auto removed = remove_state_folder(install, std::move(lock)); !removed) return removed;
  remove_mode_probes(install, "");
  ::rmdir(install.c_str());
  return {};
}

}  // namespace tarvo::core
