// The apply pass: from a plan to a complete set of staged files, resuming what an earlier pass
// for the same build left behind.
#include <dirent.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "applier/detail.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/work_pool.hpp"

namespace tarvo::core {

namespace applier_detail {

std::vector<std::vector<std::size_t>> sort_reuse_groups(std::map<std::string, std::vector<std::size_t>> groups,
                                                        const UpdatePlan& plan) {
  const auto offset = [&plan](std::size_t i) {
    const auto& location = plan.planned[i].location;
    return location ? location->offset : std::uint64_t{0};
  };
  std::vector<std::vector<std::size_t>> sorted;
  sorted.reserve(groups.size());
  for (auto& [key, chunks] : groups) {
    std::stable_sort(chunks.begin(), chunks.end(), [&](std::size_t a, std::size_t b) { return offset(a) < offset(b); });
    sorted.push_back(std::move(chunks));
  }
  return sorted;
}

}  // namespace applier_detail

namespace {

using namespace applier_detail;

// The pass makes no links in its tree; one found at a folder or log it uses would send its
// writes elsewhere, so it is removed and the real thing made in its place.
void remove_if_link(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
}

// A staging folder another account owns or may write could have anything put in it, or
// swapped, while the pass works: the whole staging area is discarded and made anew.
void discard_staging_of_others(const std::filesystem::path& install,
                               std::initializer_list<std::filesystem::path> levels) {
  for (const std::filesystem::path& level : levels) {
    struct stat st {};
    if (::lstat(level.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode) && !made_by_this_user(st, level.c_str())) {
      (void)discard_staging(install);
      return;
    }
  }
}

// Removes every entry of the staging area but the target build's folder. Best effort: what
// cannot be listed or removed stays.
void clear_other_builds(const std::filesystem::path& install, std::string_view build_id) {
  const std::filesystem::path staging = staging_dir(install);
  DIR* stream = ::opendir(staging.c_str());
  if (stream == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(stream)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != ".." && name != build_id) names.emplace_back(name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  const std::string area = staging.lexically_relative(install).generic_string();
  for (const std::string& name : names) (void)remove_tree_beneath(install, area + "/" + name);
}

// The pairs (chunk, target) of every target that falls into a partly written file, per file,
// in plan order.
std::vector<std::vector<CheckPair>> build_check_lists(const UpdatePlan& plan, const std::vector<StagedState>& states) {
  std::vector<std::vector<CheckPair>> checks(states.size());
  for (std::size_t c = 0; c < plan.planned.size(); ++c) {
    const auto& targets = plan.planned[c].targets;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      if (states[targets[t].file] == StagedState::Partial) checks[targets[t].file].push_back({c, t});
    }
  }
  return checks;
}

// Verifies the partly written files on a pool and marks the targets found right as skipped.
Result<void> recheck_partial_files(const std::vector<StagedFile>& files, const std::vector<std::vector<CheckPair>>& checks,
                                   const UpdatePlan& plan, const ApplyOptions& options,
                                   std::vector<std::vector<char>>& skip) {
  std::vector<std::size_t> jobs;
  for (std::size_t f = 0; f < checks.size(); ++f) {
    if (!checks[f].empty()) jobs.push_back(f);
  }
  if (jobs.empty()) return {};
  progress_store(options.progress, ProgressCounter::CheckDone, 0);
  progress_store(options.progress, ProgressCounter::CheckTotal, check_total_bytes(checks, plan));
  progress_set_phase(options.progress, ProgressPhase::Verifying);

  auto pool = WorkPool::create(options.threads);
  if (!pool) return std::unexpected(std::move(pool.error()));
  Recheck recheck{*options.stop, options.progress};
  std::vector<std::vector<CheckPair>> right(jobs.size());
  (*pool)->run(jobs.size(), [&](std::size_t j) {
    auto found = verify_staged_file(files[jobs[j]], checks[jobs[j]], plan, recheck);
    if (found) right[j] = std::move(*found);
    else recheck.fail(std::move(found.error()));
  });
  if (recheck.failure) return std::unexpected(std::move(*recheck.failure));
  for (const auto& pairs : right) {
    for (const CheckPair& pair : pairs) skip[pair.chunk][pair.target] = 1;
  }
  return {};
}

// Leaves done.log naming only files that this pass takes as complete, each on a whole line. An
// entry of a file made again, or found short, would otherwise outlive this pass: once the file
// has its full length again (which making it gives at once), a later pass would take it as
// complete unwritten. A cut last line is dropped too, so the next entry starts a line of its
// own. Rewritten only when something must go, through the safe replace, before any worker runs.
Result<void> keep_entries_of_complete_files(const std::filesystem::path& log_path, const DoneLog& log,
                                            const std::vector<StagedFile>& files, const std::vector<StagedState>& states) {
  std::unordered_set<std::string> stale;
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (states[k] != StagedState::Complete && log.entries.contains(files[k].path)) stale.insert(files[k].path);
  }
  if (log.whole && stale.empty()) return {};
  std::vector<std::string_view> kept;
  for (const std::string& entry : log.entries) {
    if (!stale.contains(entry)) kept.push_back(entry);
  }
  std::sort(kept.begin(), kept.end());
  std::string text;
  for (const std::string_view entry : kept) {
    text += entry;
    text += '\n';
  }
  return write_file_replace(log_path, text, FileAccess::OwnerOnly);
}

// The result once every worker has ended: a cancel of the job wins over a failure, and a
// failure over a file left short.
Result<void> pass_result(ApplyContext& context, const ApplyOptions& options) {
  if (options.stop->cancelled()) return std::unexpected(CoreError::cancelled());
  if (context.failure) return std::unexpected(std::move(*context.failure));
  for (const StagedFile& file : context.files) {
    if (file.remaining.load() > 0) {
      return std::unexpected(CoreError::invalid_data(fmt::format("{} was not fully staged", file.path)));
    }
  }
  return {};
}

}  // namespace

Result<void> apply_plan(const std::filesystem::path& install_dir, const UpdatePlan& plan, DownloadSource& source,
                        const ApplyOptions& options) {
  const Manifest& manifest = *plan.manifest;
  const std::filesystem::path staging = build_staging_dir(install_dir, manifest.build_id);
  const std::filesystem::path files_dir = staging / "files";
  const std::filesystem::path log_path = staging / "done.log";

  for (const auto& path : {staging_dir(install_dir), staging, files_dir}) remove_if_link(path);
  discard_staging_of_others(install_dir, {staging_dir(install_dir), staging, files_dir});
  clear_other_builds(install_dir, manifest.build_id);
  if (auto made = create_folder_durable(files_dir); !made) return made;
  if (auto written = write_file_replace(staging / "manifest.json.zst", *plan.manifest_bytes); !written) return written;

  remove_if_link(log_path);
  const DoneLog log = read_done_log_lines(log_path, done_log_limit(manifest));
  const std::unordered_set<std::string>& done = log.entries;

  const std::size_t count = plan.rebuild.size();
  std::vector<StagedFile> files(count);
  for (std::size_t k = 0; k < count; ++k) {
    const ManifestFile& entry = manifest.files[plan.rebuild[k]];
    files[k].path = entry.path;
    files[k].staged_path = join_relative_path(files_dir, entry.path);
    files[k].size = entry.size;
  }

  std::vector<StagedState> states(count);
  for (std::size_t k = 0; k < count; ++k) {
    auto state = prepare_staged_file(files[k], done);
    if (!state) return std::unexpected(std::move(state.error()));
    states[k] = *state;
  }
  if (auto kept = keep_entries_of_complete_files(log_path, log, files, states); !kept) return kept;
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kStagedFileMode);
  if (log_fd < 0) return std::unexpected(CoreError::io(io_op::open, log_path, platform::OsError::last()));
  auto done_log = std::make_unique<FileHandle>(log_fd);
  // What read back as untrusted was replaced above; one made just now is the player's alone.
  if (struct stat st {}; ::fstat(log_fd, &st) != 0 || !made_by_this_user(log_fd, st)) {
    return std::unexpected(CoreError::io(io_op::open, log_path, platform::OsError::from_errno(EPERM)));
  }

  std::vector<std::vector<char>> skip(plan.planned.size());
  for (std::size_t c = 0; c < plan.planned.size(); ++c) {
    for (const ChunkTarget& target : plan.planned[c].targets) {
      skip[c].push_back(states[target.file] == StagedState::Complete ? 1 : 0);
    }
  }
  if (auto checked = recheck_partial_files(files, build_check_lists(plan, states), plan, options, skip); !checked) {
    return checked;
  }

  std::vector<std::vector<ChunkTarget>> pending(plan.planned.size());
  for (std::size_t c = 0; c < plan.planned.size(); ++c) {
    const auto& targets = plan.planned[c].targets;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      if (skip[c][t]) continue;
      pending[c].push_back(targets[t]);
      files[targets[t].file].remaining.fetch_add(1, std::memory_order_relaxed);
    }
  }

  std::vector<std::size_t> download;
  std::vector<std::size_t> reuse;
  std::uint64_t download_total = 0;
  std::uint64_t reuse_total = 0;
  std::uint64_t download_earlier = 0;
  std::uint64_t reuse_earlier = 0;
  for (std::size_t c = 0; c < plan.planned.size(); ++c) {
    const ManifestChunk& chunk = manifest.chunks[plan.planned[c].chunk];
    if (pending[c].empty()) {
      // Every place of the chunk is staged already: an earlier run of this job brought it.
      if (plan.planned[c].targets.empty()) continue;
      if (plan.planned[c].location) {
        reuse_earlier += chunk.size;
      } else {
        download_earlier += chunk.stored;
      }
      continue;
    }
    if (plan.planned[c].location) {
      reuse.push_back(c);
      reuse_total += chunk.size;
    } else {
      download.push_back(c);
      download_total += chunk.stored;
    }
  }
  progress_store(options.progress, ProgressCounter::DownloadTotal, download_total);
  progress_store(options.progress, ProgressCounter::LocalTotal, reuse_total);
  progress_store(options.progress, ProgressCounter::DownloadEarlier, download_earlier);
  progress_store(options.progress, ProgressCounter::LocalEarlier, reuse_earlier);
  progress_store(options.progress, ProgressCounter::FilesTotal, count);

  ApplyContext context{.files = std::move(files),
                       .pending = std::move(pending),
                       .plan = plan,
                       .source = source,
                       .install_dir = install_dir,
                       .progress = options.progress,
                       .done_log = std::move(done_log),
                       .calls = options.calls};

  for (std::size_t k = 0; k < count; ++k) {
    if (context.files[k].remaining.load(std::memory_order_relaxed) > 0) continue;
    if (states[k] == StagedState::Complete) {
      progress_add(options.progress, ProgressCounter::FilesDone, 1);
    } else if (auto completed = append_done_log(context, k); !completed) {
      return completed;
    }
  }

  progress_set_phase(options.progress, download_total != 0 ? ProgressPhase::Downloading : ProgressPhase::Applying);

  std::map<std::string, std::vector<std::size_t>> by_source;
  for (const std::size_t c : reuse) {
    const ChunkLocation& location = *plan.planned[c].location;
    const std::filesystem::path& folder = location.folder ? location.folder->path : install_dir;
    by_source[join_relative_path(folder, location.path).native()].push_back(c);
  }
  run_apply_pipeline(download, sort_reuse_groups(std::move(by_source), plan), context, options);

  for (StagedFile& file : context.files) {
    std::lock_guard lock(file.lock);
    file.handle.reset();
  }
  return pass_result(context, options);
}

}  // namespace tarvo::core
