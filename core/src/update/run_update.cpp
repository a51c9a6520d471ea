// The order of an update's phases and the checks between them. Each phase keeps its state on
// disk, so a run stopped anywhere is carried on by the next run with the same arguments.
#include <cerrno>
#include <limits>

#include "tarvo/core/applier.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/core/update.hpp"

namespace tarvo::core {

namespace {

// The room a run needs before it stages a byte: what earlier runs staged is already on disk, only
// the rest still needs room, and the margin beside it. Once everything is staged (`all_staged`:
// the commit began, and may have moved staged files into place already) only the margin.
Result<void> check_space(const std::filesystem::path& install, const UpdatePlan& plan, const UpdateOptions& options,
                         bool all_staged = false) {
  const std::uint64_t staged = all_staged ? plan.rebuild_bytes : staged_bytes(install, plan);
  std::uint64_t need = plan.rebuild_bytes > staged ? plan.rebuild_bytes - staged : 0;
  if (__builtin_add_overflow(need, options.disk_margin, &need)) need = std::numeric_limits<std::uint64_t>::max();
  auto free = query_free_space(install);
  if (!free) return std::unexpected(std::move(free.error()));
  if (*free < need) return std::unexpected(CoreError::disk_space(path_display(install), need, *free));
  return {};
}

// A disk that filled up during the run: told as the room the next run's check will ask for, so
// that freeing what the error names is enough for Retry, rather than as the write that failed.
CoreError told_as_space(const std::filesystem::path& install, const UpdatePlan& plan, const UpdateOptions& options,
                        CoreError error, bool committing) {
  if (!error.is(ErrorKind::Io)) return error;
  const int code = error.os_error().code;
  if (code != ENOSPC && code != EDQUOT) return error;
  auto room = check_space(install, plan, options, committing);
  if (!room && room.error().is(ErrorKind::DiskSpace)) return std::move(room.error());
  return error;
}

}  // namespace

Result<UpdateReport> run_update(const std::filesystem::path& install, DownloadSource& source,
                                ManifestPtr manifest, std::shared_ptr<const std::vector<std::uint8_t>> manifest_bytes,
                                const UpdateOptions& options, const TransferControlPtr& stop,
                                ProgressObserver observer) {
  const Clock::time_point started = Clock::system().now();
  if (auto made = create_folder_durable(install); !made) return std::unexpected(std::move(made.error()));
  // What a stopped commit set aside is told with this run's answer.
  std::vector<SetAside> set_aside;
  if (auto finished = finish_interrupted_update(install, &set_aside); !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  if (options.finished_set_aside != nullptr) *options.finished_set_aside = set_aside;
  // Installing again over a deletion that stopped halfway: what is left of the build is reused,
  // not deleted, and what is left of the old state folder is out of the way first.
  if (auto taken = take_over_uninstalled(install); !taken) return std::unexpected(std::move(taken.error()));

  ProgressState progress(std::move(observer), options.kind);
  progress_set_phase(progress, ProgressPhase::Preparing);

  auto planned = plan_update(install, manifest, std::move(manifest_bytes),
                             PlanContext{stop, progress, options.reuse_folders, options.threads,
                                         options.kind == JobKind::Repair});
  if (!planned) return std::unexpected(std::move(planned.error()));
  const UpdatePlan& plan = *planned;

  if (auto room = check_space(install, plan, options); !room) return std::unexpected(std::move(room.error()));

  if (!plan.rebuild.empty()) {
    const ApplyOptions apply{stop, progress, options.download_workers, options.threads};
    if (auto applied = apply_plan(install, plan, source, apply); !applied) {
      return std::unexpected(told_as_space(install, plan, options, std::move(applied.error()), false));
    }
  }
  if (stop->cancelled()) return std::unexpected(CoreError::cancelled());
  if (auto running = find_exe_in_use(install, *plan.manifest)) return std::unexpected(CoreError::in_use(*running));

  std::vector<SetAside> committed_aside;
  if (auto committed = commit_update(install, plan, options.channel, progress, &committed_aside); !committed) {
    return std::unexpected(told_as_space(install, plan, options, std::move(committed.error()), true));
  }
  progress_set_phase(progress, ProgressPhase::Done);
  set_aside.insert(set_aside.end(), committed_aside.begin(), committed_aside.end());

  const auto downloaded = static_cast<std::int64_t>(progress_value(progress, ProgressCounter::DownloadDone));
  const std::chrono::duration<double> took = Clock::system().now() - started;
  return UpdateReport{plan.manifest->build_id,
                      plan.manifest->version,
                      downloaded > 0 ? static_cast<std::uint64_t>(downloaded) : 0,
                      plan.download_bytes,
                      plan.reuse_bytes,
                      plan.rebuild.size(),
                      plan.obsolete.size(),
                      plan.intact_files,
                      took.count(),
                      std::move(set_aside)};
}

}  // namespace tarvo::core
