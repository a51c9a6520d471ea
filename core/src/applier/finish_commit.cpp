// Carrying out a commit journal. Every step must be safe to run again on a folder where it ran
// before, partly or fully, because a crash may stop it anywhere and the next run starts over
// from the journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "applier/commit_detail.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/util.hpp"

namespace tarvo::core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tarvo_core::applier";

// The folders above a '/'-separated path, deepest first: a/b/c.dat gives a/b, then a.
std::vector<std::string_view> ancestors_of(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t cut = path.rfind('/'); cut != std::string_view::npos && cut > 0; cut = path.rfind('/', cut - 1)) {
    out.push_back(path.substr(0, cut));
  }
  return out;
}

CoreError data_missing(std::string_view path) {
  return CoreError::invalid_data("update data for " + std::string(path) + " is missing; run Verify & repair");
}

using commit_detail::PlaceCheck;

class Commit {
 public:
  Commit(const fs::path& install, const fs::path& staging, const Journal& journal, const Manifest& manifest,
         const std::map<std::string, FileStamp>& checked)
      : install_(install), staging_(staging), files_(staging / "files"), journal_(journal), manifest_(manifest),
        checked_(checked), deleted_(journal.deletes.size(), false),
        going_(commit_detail::deleted_paths(manifest, journal.deletes)),
        installed_(commit_detail::installed_files(install, manifest.game_id)), places_(install, going_, installed_) {}

  Result<void> run(std::span<const std::uint8_t> manifest_bytes) {
    if (auto checked = check_paths(); !checked) return checked;
    index_build();
    index_deletes();
    // Nothing moves while a place the build needs holds the player's files.
    if (auto free = commit_detail::check_build_places(install_, files_, manifest_, journal_.moves, going_, installed_);
        !free) {
      return free;
    }
    if (auto cleared = set_aside_other_names(); !cleared) return cleared;
    for (const std::string& path : journal_.moves) {
      if (auto moved = move(path); !moved) return moved;
    }
    for (std::size_t i = 0; i < journal_.deletes.size(); ++i) {
      if (auto removed = remove(i); !removed) return removed;
    }
    for (const std::string& dir : manifest_.dirs) {
      if (auto free = places_.folder_place(dir); !free) return free;
      const fs::path full = join_relative_path(install_, dir);
      auto made = open_folder_beneath(install_, dir, true);
      if (!made) return std::unexpected(std::move(made.error()));
      // A link the player put where the build lists a folder is not gone through; one above it
      // would be.
      if (!made->dir.ok() && made->link != dir) {
        return std::unexpected(commit_detail::players_link(join_relative_path(install_, made->link)));
      }
      touch(full.parent_path());
    }
    if (auto marked = set_modes(); !marked) return marked;
    if (auto flushed = flush_touched(); !flushed) return flushed;
    return write_install_state(install_, manifest_bytes, install_state());
  }

 private:
  // A build file this run replaces or deletes keeps no other name in the game folder. They are
  // set aside before the build's names change, and that is on the disk before the first move:
  // after a crash past that point the old file is no longer known by its build path, and a rerun
  // could not find them.
  Result<void> set_aside_other_names() {
    commit_detail::OldFiles old;
    std::unordered_set<std::string> keep;
    for (const std::string& path : journal_.moves) {
      keep.insert(path);
      struct stat st {};
      // Moved in by an earlier run: what stands there is the new file.
      if (::lstat(join_relative_path(files_, path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) old.note(install_, path);
    }
    for (const std::string& path : journal_.deletes) {
      keep.insert(path);
      if (going_.contains(path)) old.note(install_, path);
    }
    if (old.empty()) return {};
    // A file the build keeps as it is was checked by the plan; it is the build's, not a stray name.
    for (const ManifestFile& file : manifest_.files) keep.insert(file.path);
    auto changed = commit_detail::set_aside_other_names(install_, staging_, old, keep);
    if (!changed) return std::unexpected(std::move(changed.error()));
    if (changed->empty()) return {};
    for (const fs::path& folder : *changed) touch(folder);
    const std::set<fs::path> folders(changed->begin(), changed->end());
    for (Result<void>& flushed : sync_folders(std::vector<fs::path>(folders.begin(), folders.end()))) {
      if (!flushed) return std::move(flushed);
    }
    return {};
  }

  // Journal paths are checked before anything is touched, so a damaged journal changes nothing.
  Result<void> check_paths() const {
    for (const std::string& path : journal_.moves) {
      if (auto valid = validate_relative_path(path); !valid) return valid;
    }
    for (const std::string& path : journal_.deletes) {
      if (auto valid = validate_relative_path(path); !valid) return valid;
    }
    return {};
  }

  void index_build() {
    for (const ManifestFile& file : manifest_.files) {
      by_path_.emplace(file.path, &file);
      const std::string lower = to_lower_unicode(file.path);
      const std::vector<std::string_view> exact = ancestors_of(file.path);
      const std::vector<std::string_view> folded = ancestors_of(lower);
      // Lower-casing may change a path's length, but never moves or adds a '/'.
      for (std::size_t i = 0; i < folded.size() && i < exact.size(); ++i) {
        kept_folders_.emplace(folded[i], exact[i]);
        kept_spellings_.emplace(exact[i]);
      }
      target_files_.emplace(lower, &file);
    }
    for (const std::string& dir : manifest_.dirs) {
      kept_folders_.emplace(to_lower_unicode(dir), dir);
      kept_spellings_.insert(dir);
    }
  }

  // Where each delete entry sits, and every folder above it, so a move can find the deletes
  // that stand in its way.
  void index_deletes() {
    for (std::size_t i = 0; i < journal_.deletes.size(); ++i) {
      const std::string lower = to_lower_unicode(journal_.deletes[i]);
      for (const std::string_view folder : ancestors_of(lower)) deletes_below_[std::string(folder)].push_back(i);
      deletes_at_[lower].push_back(i);
    }
  }

  // A build where a file became a folder (or the reverse) needs the old entry gone before the
  // new one can take its place: the deletes at the target, above it or below it run first.
  Result<void> clear_way(std::string_view path) {
    const std::string lower = to_lower_unicode(path);
    std::vector<std::size_t> first;
    const auto collect = [&](const auto& index, const std::string& key) {
      if (const auto it = index.find(key); it != index.end()) first.insert(first.end(), it->second.begin(), it->second.end());
    };
    collect(deletes_at_, lower);
    for (const std::string_view folder : ancestors_of(lower)) collect(deletes_at_, std::string(folder));
    collect(deletes_below_, lower);
    for (const std::size_t i : first) {
      if (auto removed = remove(i); !removed) return removed;
    }
    return {};
  }

  Result<void> move(const std::string& path) {
    if (auto cleared = clear_way(path); !cleared) return cleared;
    const fs::path source = join_relative_path(files_, path);
    const fs::path target = join_relative_path(install_, path);
    struct stat st {};
    // Staged files are looked at without following links: only a plain file is moved in.
    if (::lstat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The player may have put a file or a link in the way since the check before the first
      // move; it stays, and the commit keeps failing with the same text until it is moved away.
      if (auto free = places_.file_place(path); !free) return free;
      const std::size_t cut = path.rfind('/');
      const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
      const std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
      // Both ends are reached the way the deletes reach a file: a link on the way is the
      // player's, and the build's file is not written through it.
      auto from = open_folder_beneath(files_, folder, false);
      if (!from) return std::unexpected(std::move(from.error()));
      if (!from->dir.ok()) return std::unexpected(data_missing(path));
      auto to = open_folder_beneath(install_, folder, true);
      if (!to) return std::unexpected(std::move(to.error()));
      if (!to->dir.ok()) return std::unexpected(commit_detail::players_link(join_relative_path(install_, to->link)));
      // A folder left holding only folders gives way to the file.
      if (::fstatat(to->dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        (void)commit_detail::remove_empty_folders_at(to->dir.get(), name.c_str());
        touch(target.parent_path());
      }
      if (::fstatat(from->dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(data_missing(path));
      }
      // The build's mode goes on while the file is still the staged one only the player can
      // write, so it never stands in the game folder with a mode the umask or anyone else chose.
      if (const auto it = by_path_.find(path); it != by_path_.end() && (st.st_mode & 07777) != mode_of(*it->second)) {
        if (::fchmodat(from->dir.get(), name.c_str(), mode_of(*it->second), AT_SYMLINK_NOFOLLOW) != 0) {
          return std::unexpected(CoreError::io(io_op::write, source, platform::OsError::last()));
        }
      }
      // Not for deletes: a network file system keeps a file deleted while open as a hidden
      // entry of its folder, which would keep the folder from being pruned.
      late_.hold(target);
      if (auto renamed = rename_at_retrying(from->dir.get(), name.c_str(), to->dir.get(), name.c_str(), target,
                                            kRetryBudget);
          !renamed) {
        return renamed;
      }
      late_.release();
      touch(target.parent_path());
      moved_.insert(path);
      return {};
    }
    // No staged file: an earlier run moved it, as long as a plain file of the build's size
    // stands at the target. That is only inferred, so the file gets no stamp and the next
    // update verifies its content.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(data_missing(path));
    if (const auto it = by_path_.find(path);
        it != by_path_.end() && static_cast<std::uint64_t>(st.st_size) != it->second->size) {
      return std::unexpected(data_missing(path));
    }
    inferred_.insert(path);
    return {};
  }

  Result<void> remove(std::size_t index) {
    if (deleted_[index]) return {};
    const std::string& path = journal_.deletes[index];
    const std::string lower = to_lower_unicode(path);
    const fs::path full = join_relative_path(install_, path);
    // The new build has a file of that name, in this or another letter case: the entry goes only
    // when it is a second file beside the new one (a disk that tells letter case apart), with
    // the folders of the old spelling that this leaves empty.
    if (const auto it = target_files_.find(lower); it != target_files_.end()) {
      if (path == it->second->path || !another_entry(path, it->second->path)) {
        deleted_[index] = true;
        return {};
      }
      if (auto removed = remove_old_file(path, full); !removed) return removed;
      deleted_[index] = true;
      return {};
    }
    struct stat st {};
    // The new build has a folder here: a folder standing there already replaced the old file.
    const bool replaced = kept_folders_.contains(lower) && ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!replaced) {
      if (auto removed = remove_old_file(path, full); !removed) return removed;
    }
    deleted_[index] = true;
    return {};
  }

  // Deletes an old file and the folders it leaves empty. Never through a link on its path: the
  // player may have put one where the old build had a folder, and what it leads to is theirs.
  Result<void> remove_old_file(std::string_view path, const fs::path& full) {
    auto removed = remove_file_beneath(install_, path, kRetryBudget);
    if (!removed) return std::unexpected(std::move(removed.error()));
    if (*removed == Removal::BehindLink) {
      log::warn(kLogTarget, "not deleting {}: a folder on its path is a link", path_display(full));
      return {};
    }
    touch(full.parent_path());
    prune(path);
    return {};
  }

  // Removes the folders above a deleted file that it left empty, up to the first folder the new
  // build keeps or the first that cannot go (not empty, missing, in use, a link or behind one).
  void prune(std::string_view path) {
    for (const std::string_view folder : ancestors_of(path)) {
      if (kept(folder)) return;
      if (!remove_empty_folder_beneath(install_, folder)) return;
      touch(join_relative_path(install_, folder).parent_path());
    }
  }

  // Whether the new build keeps `folder`: it spells it so, or in another letter case where both
  // spellings name one folder (a disk that ignores case). Data/ beside the build's data/ on a
  // disk that tells case apart is another folder, and goes when it is left empty.
  bool kept(std::string_view folder) const {
    if (kept_spellings_.contains(std::string(folder))) return true;
    const auto it = kept_folders_.find(to_lower_unicode(folder));
    return it != kept_folders_.end() && !another_entry(folder, it->second);
  }

  // Whether the game-folder path `old_spelling` is an entry of its own and not `new_spelling`
  // seen under another letter case, as the disk shows it (same_entry_beneath: a disk that folds
  // case may give each spelling an inode number of its own). Before the new one is made, an old
  // spelling that is there is another entry.
  bool another_entry(std::string_view old_spelling, std::string_view new_spelling) const {
    struct stat st {};
    if (::lstat(join_relative_path(install_, old_spelling).c_str(), &st) != 0) return false;  // nothing to delete
    if (::lstat(join_relative_path(install_, new_spelling).c_str(), &st) != 0) return true;
    return !same_entry_beneath(install_, old_spelling, new_spelling);
  }

  // Every file of the build gets 0755 when it is marked `x` or is the launch executable, and
  // 0644 otherwise, whether this commit moved it or not: a build that drops a mark removes it.
  // A link is left alone.
  Result<void> set_modes() const {
    // Files come in path order, so most share the folder of the one before: it is opened once.
    std::optional<std::string> open_for;
    FolderBeneath folder;
    for (const ManifestFile& file : manifest_.files) {
      const mode_t mode = mode_of(file);
      const fs::path full = join_relative_path(install_, file.path);
      const std::size_t cut = file.path.rfind('/');
      const std::string parent = cut == std::string::npos ? std::string() : file.path.substr(0, cut);
      const std::string name = file.path.substr(cut == std::string::npos ? 0 : cut + 1);
      if (open_for != parent) {
        auto opened = open_folder_beneath(install_, parent, false);
        folder = opened ? std::move(*opened) : FolderBeneath{};
        open_for = parent;
      }
      // Behind a link nothing is the build's to change.
      if (!folder.dir.ok()) continue;
      struct stat st {};
      if (::fstatat(folder.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if ((st.st_mode & 07777) == mode) continue;
      if (::fchmodat(folder.dir.get(), name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
        return std::unexpected(CoreError::io(io_op::write, full, platform::OsError::last()));
      }
    }
    return {};
  }

  mode_t mode_of(const ManifestFile& file) const { return file.x || &file == launch_ ? 0755 : 0644; }

  // Notes a folder whose entries changed, with the folders above it up to the game folder (a
  // folder made for a move is itself a new entry in its parent).
  void touch(fs::path folder) {
    while (touched_.insert(folder).second && folder != install_ && folder.has_parent_path() &&
           folder.native().size() > install_.native().size()) {
      folder = folder.parent_path();
    }
  }

  // Moves and deletes become durable before the install state names the new build and before
  // the journal goes: a power cut may lose neither while the journal is gone. Each folder is
  // flushed once; one pruned away since has nothing left to flush. They are flushed together,
  // and the failure reported is the first in their order, as one flush after another finds it.
  Result<void> flush_touched() const {
    const std::vector<fs::path> folders(touched_.begin(), touched_.end());
    for (Result<void>& flushed : sync_folders(folders)) {
      if (flushed) continue;
      const int code = flushed.error().os_error().code;
      if (code != ENOENT && code != ENOTDIR) return std::move(flushed);
    }
    return {};
  }

  InstallState install_state() const {
    InstallState state{kInstallStateSchema, manifest_.game_id, manifest_.build_id, manifest_.version, journal_.channel,
                       now_rfc3339(), {}, journal_.own_folder};
    for (const ManifestFile& file : manifest_.files) {
      if (inferred_.contains(file.path)) continue;
      auto stamp = read_file_stamp(join_relative_path(install_, file.path));
      if (!stamp) continue;
      // A file this run did not move in is vouched for only by the check it had before: when it
      // changed since (the old game wrote it), the next update must look at its content.
      if (!moved_.contains(file.path)) {
        const auto checked = checked_.find(file.path);
        if (checked == checked_.end() || checked->second != *stamp) continue;
      }
      state.stamps.emplace(file.path, *stamp);
    }
    return state;
  }

  const fs::path& install_;
  const fs::path& staging_;
  const fs::path files_;
  const Journal& journal_;
  const Manifest& manifest_;
  const std::map<std::string, FileStamp>& checked_;  // stamps of the files this run does not move
  const ManifestFile* launch_ =
      manifest_.launch.exe.empty() ? nullptr : find_launch_file(manifest_, manifest_.launch.exe);

  std::unordered_map<std::string, const ManifestFile*> by_path_;  // exact build path
  std::unordered_map<std::string, const ManifestFile*> target_files_;  // lower-cased build path
  std::unordered_map<std::string, std::string> kept_folders_;      // lower-cased -> a build spelling; never pruned
  std::unordered_set<std::string> kept_spellings_;                 // the build's folders as it spells them
  std::unordered_map<std::string, std::vector<std::size_t>> deletes_at_;     // lower path -> entries
  std::unordered_map<std::string, std::vector<std::size_t>> deletes_below_;  // lower folder -> entries under it
  std::vector<bool> deleted_;                                      // done in this run
  std::unordered_set<std::string> inferred_;                       // moves found done, not made here
  std::unordered_set<std::string> moved_;                          // moves made in this run
  const std::unordered_set<std::string> going_;                    // deletes that are carried out
  const commit_detail::InstalledFiles installed_;                  // the installed build's files
  PlaceCheck places_;
  std::set<fs::path> touched_;
  commit_detail::LateClose late_;  // last: waits for the old files before the rest goes
};

}  // namespace

Result<void> finish_commit(const std::filesystem::path& install, const std::filesystem::path& staging,
                           const Journal& journal, const Manifest& manifest,
                           std::span<const std::uint8_t> manifest_bytes, ProgressState& progress,
                           const std::map<std::string, FileStamp>* checked, std::vector<SetAside>* set_aside) {
  progress_set_phase(progress, ProgressPhase::Finalizing);
  // Without the planner's view, the stamps the install state holds are the last check there was.
  std::map<std::string, FileStamp> recorded;
  if (checked == nullptr) {
    if (auto state = read_install_state(install); state && *state && (*state)->game_id == manifest.game_id) {
      recorded = std::move((*state)->stamps);
    }
    checked = &recorded;
  }
  if (auto done = Commit(install, staging, journal, manifest, *checked).run(manifest_bytes); !done) return done;
  // Read from the disk rather than from this run: an earlier run of the journal may have set
  // names aside before it stopped.
  if (set_aside != nullptr) *set_aside = commit_detail::names_set_aside(install, staging);
  // The build is installed; what is left of the staging folder is clutter, not state.
  (void)remove_staging_folder(install, staging);
  return {};
}

}  // namespace tarvo::core
