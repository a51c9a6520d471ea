// Carrying out a commit journal. Every step must be safe to run again on a folder where it ran
// before, partly or fully, because a crash may stop it anywhere and the next run starts over
// from the journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/util.hpp"

namespace tarvo::core {

namespace {

namespace fs = std::filesystem;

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

class Commit {
 public:
  Commit(const fs::path& install, const fs::path& staging, const Journal& journal, const Manifest& manifest)
      : install_(install), files_(staging / "files"), journal_(journal), manifest_(manifest),
        deleted_(journal.deletes.size(), false) {}

  Result<void> run(std::span<const std::uint8_t> manifest_bytes) {
    if (auto checked = check_paths(); !checked) return checked;
    index_build();
    index_deletes();
    for (const std::string& path : journal_.moves) {
      if (auto moved = move(path); !moved) return moved;
    }
    for (std::size_t i = 0; i < journal_.deletes.size(); ++i) {
      if (auto removed = remove(i); !removed) return removed;
    }
    for (const std::string& dir : manifest_.dirs) {
      const fs::path full = join_relative_path(install_, dir);
      if (auto made = create_folder(full); !made) return made;
      touch(full.parent_path());
    }
    if (auto marked = mark_executables(); !marked) return marked;
    if (auto flushed = flush_touched(); !flushed) return flushed;
    return write_install_state(install_, manifest_bytes, install_state());
  }

 private:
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
      for (const std::string_view folder : ancestors_of(lower)) kept_folders_.emplace(folder);
      target_files_.insert(lower);
    }
    for (const std::string& dir : manifest_.dirs) kept_folders_.insert(to_lower_unicode(dir));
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
      if (auto made = create_folder(target.parent_path()); !made) return made;
      if (auto renamed = rename_retrying(source, target, kRetryBudget); !renamed) return renamed;
      touch(target.parent_path());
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
    // The new build has a file of that name, in this or another letter case.
    if (target_files_.contains(lower)) {
      deleted_[index] = true;
      return {};
    }
    const fs::path full = join_relative_path(install_, path);
    struct stat st {};
    // The new build has a folder here: a folder standing there already replaced the old file.
    const bool replaced = kept_folders_.contains(lower) && ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!replaced) {
      if (auto removed = remove_file_retrying(full, kRetryBudget); !removed) return removed;
      touch(full.parent_path());
      prune(path);
    }
    deleted_[index] = true;
    return {};
  }

  // Removes the folders above a deleted file that it left empty, up to the first folder the new
  // build keeps or the first that cannot go (not empty, missing, in use).
  void prune(std::string_view path) {
    for (const std::string_view folder : ancestors_of(path)) {
      if (kept_folders_.contains(to_lower_unicode(folder))) return;
      const fs::path full = join_relative_path(install_, folder);
      if (::rmdir(full.c_str()) != 0) return;
      touch(full.parent_path());
    }
  }

  // The build's executables (files marked `x`, and the launch executable) get mode 0755; other
  // files keep the mode they were created with. A link is left alone.
  Result<void> mark_executables() const {
    std::vector<const ManifestFile*> executables;
    for (const ManifestFile& file : manifest_.files) {
      if (file.x) executables.push_back(&file);
    }
    if (!manifest_.launch.exe.empty()) {
      if (const ManifestFile* launch = find_launch_file(manifest_, manifest_.launch.exe)) executables.push_back(launch);
    }
    for (const ManifestFile* file : executables) {
      const fs::path full = join_relative_path(install_, file->path);
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // missing: no stamp either
      if ((st.st_mode & 07777) == 0755) continue;
      if (::fchmodat(AT_FDCWD, full.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
        return std::unexpected(CoreError::io(io_op::write, full, platform::OsError::last()));
      }
    }
    return {};
  }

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
  // flushed once; one pruned away since has nothing left to flush.
  Result<void> flush_touched() const {
    for (const fs::path& folder : touched_) {
      if (auto flushed = sync_folder(folder); !flushed) {
        const int code = flushed.error().os_error().code;
        if (code != ENOENT && code != ENOTDIR) return flushed;
      }
    }
    return {};
  }

  InstallState install_state() const {
    InstallState state{kInstallStateSchema, manifest_.game_id, manifest_.build_id, manifest_.version, journal_.channel,
                       now_rfc3339(), {}};
    for (const ManifestFile& file : manifest_.files) {
      if (inferred_.contains(file.path)) continue;
      if (auto stamp = read_file_stamp(join_relative_path(install_, file.path))) state.stamps.emplace(file.path, *stamp);
    }
    return state;
  }

  const fs::path& install_;
  const fs::path files_;
  const Journal& journal_;
  const Manifest& manifest_;

  std::unordered_map<std::string, const ManifestFile*> by_path_;  // exact build path
  std::unordered_set<std::string> target_files_;                   // lower-cased build paths
  std::unordered_set<std::string> kept_folders_;                   // lower-cased, never pruned
  std::unordered_map<std::string, std::vector<std::size_t>> deletes_at_;     // lower path -> entries
  std::unordered_map<std::string, std::vector<std::size_t>> deletes_below_;  // lower folder -> entries under it
  std::vector<bool> deleted_;                                      // done in this run
  std::unordered_set<std::string> inferred_;                       // moves found done, not made here
  std::set<fs::path> touched_;
};

}  // namespace

Result<void> finish_commit(const std::filesystem::path& install, const std::filesystem::path& staging,
                           const Journal& journal, const Manifest& manifest,
                           std::span<const std::uint8_t> manifest_bytes, ProgressState& progress) {
  progress_set_phase(progress, ProgressPhase::Finalizing);
  if (auto done = Commit(install, staging, journal, manifest).run(manifest_bytes); !done) return done;
  // The build is installed; what is left of the staging folder is clutter, not state.
  ::unlink((staging / "commit.json").c_str());
  (void)remove_tree(staging);
  return {};
}

}  // namespace tarvo::core
