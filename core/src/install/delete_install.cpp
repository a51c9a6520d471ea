// Uninstalling: only what the build put there goes; the player's own files stay. The mark comes
// first, so a stop anywhere leaves a folder that shows no installed build but still knows which
// files to delete.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kLogTarget = "tarvo_core::install";

std::size_t depth_of(std::string_view folder) { return 1 + static_cast<std::size_t>(std::ranges::count(folder, '/')); }

bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::filesystem::path installed_manifest_file(const std::filesystem::path& install) {
  return state_dir(install) / "manifest.json.zst";
}

Result<std::optional<Manifest>> read_marked_manifest(const std::filesystem::path& install) {
  return read_manifest_file(uninstall_mark_file(install));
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
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(state, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::unexpected(CoreError::io(io_op::remove, state, platform::OsError::from_errno(ec.value())));
  std::optional<CoreError> failed;
  const std::string mark = uninstall_mark_file(install).filename().string();
  for (const std::string& name : names) {
    if (name == kLockFileName || name == mark) continue;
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

bool uninstall_pending(const std::filesystem::path& install) {
  return entry_exists(uninstall_mark_file(install)) && !entry_exists(state_dir(install) / "state.json");
}

Result<std::optional<Manifest>> read_uninstall_manifest(const std::filesystem::path& install) {
  auto installed = read_local_manifest(install);
  if (!installed || *installed) return installed;
  return read_marked_manifest(install);
}

Result<void> drop_uninstall_mark(const std::filesystem::path& install) {
  const std::filesystem::path mark = uninstall_mark_file(install);
  if (::unlink(mark.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(CoreError::io(io_op::remove, mark, platform::OsError::from_errno(errno)));
  }
  return {};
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
      // Only an empty folder goes; one that still holds anything is the player's business.
      (void)remove_empty_folder_beneath(install, folder);
    }
  }

  if (auto removed = remove_state_folder(install, std::move(lock)); !removed) return removed;
  ::rmdir(install.c_str());
  return {};
}

}  // namespace tarvo::core
