#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/launcher/play/runs.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::size_t kRecordsKept = 10;
constexpr std::size_t kFoldersKept = 5;

// Removes every folder directly in `runs_dir` whose name is none of `kept` (byte for byte, so
// a name that differs only in case, or is not valid text, goes). Files and links are never
// touched; whatever cannot be listed or removed stays until a later start.
void remove_old_run_folders(const std::filesystem::path& runs_dir, const std::vector<std::string>& kept) {
  DIR* dir = ::opendir(runs_dir.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> doomed;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    doomed.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : doomed) (void)core::remove_tree(runs_dir / name);
}

}  // namespace

void record_run_start(const std::filesystem::path& runs_dir, RunRecord record) {
  std::lock_guard lock(run_records_lock());
  auto runs = load_runs_to_replace(runs_dir);
  std::erase_if(runs, [&](const RunRecord& run) { return run.id == record.id; });
  runs.insert(runs.begin(), std::move(record));
  if (runs.size() > kRecordsKept) runs.resize(kRecordsKept);
  save_runs(runs_dir, runs);

  std::vector<std::string> kept;
  for (std::size_t i = 0; i < runs.size() && i < kFoldersKept; ++i) kept.push_back(runs[i].id);
  remove_old_run_folders(runs_dir, kept);
}

}  // namespace tarvo::launcher
