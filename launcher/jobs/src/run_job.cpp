// run_job: the body of a job thread, from the folder lock to the closing update check.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "launcher_state.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/install_from_channel.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/repair_mark.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/launcher/jobs/carry_player_files.hpp"
#include "tarvo/launcher/jobs/job_error_record.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// The highest channel sequence number this launcher accepted for the game's channel.
std::uint64_t seen_seq(const Launcher& launcher, const std::string& game, const std::string& channel) {
  const Settings settings = launcher.settings();
  const auto it = settings.seen_seq.find(game + "/" + channel);
  return it != settings.seen_seq.end() ? it->second : 0;
}

// The build the job installs instead of the channel's, once its document is in: the player's
// picked build, else the manifest a check verified for this very build; none fetches it.
core::Result<std::optional<core::ManifestPair>> job_target(Launcher& launcher, const std::string& game,
                                                          const std::string& channel, const core::ChannelDoc& doc,
                                                          const core::TransferControl& stop) {
  auto pinned = resolve_target_build(launcher, game, channel, doc, stop);
  if (!pinned) return std::unexpected(std::move(pinned.error()));
  if (*pinned) return std::optional<core::ManifestPair>(std::move((*pinned)->manifest));

  // A job right after a check finds the check's verified manifest.
  return launcher_state(launcher).runtime.with([&](const RuntimeTable& table) {
    std::optional<core::ManifestPair> found;
    const auto it = table.find(game);
    if (it != table.end() && it->second.target_manifest && it->second.target_manifest->manifest &&
        it->second.target_manifest->manifest->build_id == doc.build.build_id) {
      found = it->second.target_manifest;
    }
    return found;
  });
}

// A move records the build it makes before anything is staged, so that only that build in the
// new folder, committed by this move, ever ends it (move_committed). The same build found there
// already was not made by this move: then the recorded build stays empty and only this job's
// success ends the move (finish_move names the build then). Unsaved, the job stops here with the
// write's error and the game stays in the old folder.
core::Result<void> record_moving_build(Launcher& launcher, const std::string& game, const fs::path& folder,
                                       const std::string& build) {
  const auto state = core::read_install_state(folder);
  const bool there_before = state && *state && (*state)->game_id == game && (*state)->build_id == build;
  const GameSettings seen = launcher.settings_store().game(game);
  if (seen.install_dir != folder.string()) return {};
  auto recorded = launcher::record_move_build(launcher.settings_store(), game, seen, there_before ? std::string() : build);
  if (!recorded && recorded.error().save) return std::unexpected(std::move(*recorded.error().save));
  // Another command changed the move meanwhile: this job's build would be named by nothing.
  if (!recorded) return std::unexpected(core::CoreError::cancelled());
  return {};
}

// The build a finished job left in its folder, as the closing check would read it.
std::optional<InstalledBuild> installed_build_in(const fs::path& folder, const std::string& game) {
  const auto state = core::read_install_state(folder);
  if (!state || !*state || (*state)->game_id != game) return std::nullopt;
  InstalledBuild installed{(*state)->build_id, (*state)->version, 0};
  if (auto local = core::read_local_manifest(folder); local && *local) installed.bytes = (*local)->total_size;
  return installed;
}

core::UpdateOptions job_options(const Launcher& launcher, const std::string& channel, JobKind kind,
                                const std::optional<std::string>& moving_from) {
  const Settings settings = launcher.settings();
  core::UpdateOptions options;
  options.channel = channel;
  if (moving_from) options.reuse_folders.push_back(core::ReuseFolder{*moving_from});
  options.download_workers = download_workers_for(settings.connections, settings.download_limit_kbps);
  options.threads = kJobHashThreads;
  options.disk_margin = kJobDiskMargin;
  options.kind = kind;
  return options;
}

// Every level inside the folder the job writes into, judged once the target is known: the
// folders and files of the installed build (which the commit replaces or deletes) and of the
// target, and the state folder. The refusal's sentence, or none.
std::optional<std::string> judge_levels_written(const fs::path& folder, const core::Manifest& target) {
  std::vector<std::string> paths = build_paths(target);
  // A manifest that cannot be read names nothing the commit would touch.
  const auto installed = core::read_local_manifest(folder);
  if (installed && *installed) std::ranges::move(build_paths(**installed), std::back_inserter(paths));
  auto closed = close_levels_in_use(folder, paths, true, LevelUse::Writes);
  if (!closed) return std::move(closed.error());
  // Closing takes back no descriptor another account opened while a file was open to it: noted in
  // the state, what was open is rebuilt as a new file, never kept for its content alone.
  if (installed && *installed) {
    const std::vector<std::string> opened = files_open_to_others(**installed, *closed);
    if (auto state = core::read_install_state(folder); !opened.empty() && state && *state) {
      std::vector<std::string>& record = (*state)->was_open;
      record.insert(record.end(), opened.begin(), opened.end());
      std::ranges::sort(record);
      record.erase(std::unique(record.begin(), record.end()), record.end());
      if (auto written = core::write_install_state_only(folder, **state); !written) return written.error().display();
    }
  }
  return std::nullopt;
}

// The job's run from the channel fetch to the engine's return; the caller holds the folder. A
// folder the job may not write into ends it with `refusal` set, before anything is staged.
core::Result<core::UpdateReport> update(Launcher& launcher, const std::string& game, JobKind kind,
                                        const fs::path& folder, const std::string& channel, const JobControl& control,
                                        const std::optional<std::string>& moving_from,
                                        std::optional<std::string>& refusal, std::vector<core::SetAside>& kept) {
  core::ChannelInstall request;
  request.game = game;
  request.channel = channel;
  request.min_seq = seen_seq(launcher, game, channel);
  request.lock = core::FolderLockHolder::Caller;
  request.choose = [&](const core::ChannelDoc& doc,
                       const core::TransferControl& stop) -> core::Result<std::optional<core::ManifestPair>> {
    auto target = job_target(launcher, game, channel, doc, stop);
    if (!target) return target;
    // A move records the build it makes before anything of it is fetched or staged.
    if (moving_from) {
      const std::string& build = *target ? (*target)->manifest->build_id : doc.build.build_id;
      if (auto recorded = record_moving_build(launcher, game, folder, build); !recorded) {
        return std::unexpected(std::move(recorded.error()));
      }
    }
    // Fetched here rather than by the engine, so that what the build writes into is judged
    // before the engine plans.
    if (!*target) {
      auto fetched = core::check_manifest_against_channel(launcher.docs, game, doc.build, stop);
      if (!fetched) return std::unexpected(std::move(fetched.error()));
      target = std::optional<core::ManifestPair>(std::move(*fetched));
    }
    if ((refusal = judge_levels_written(folder, *(*target)->manifest))) {
      return std::unexpected(core::CoreError::cancelled());
    }
    return target;
  };
  core::UpdateOptions options = job_options(launcher, channel, kind, moving_from);
  options.finished_set_aside = &kept;
  const core::ProgressObserver observer = [&launcher, game](const core::ProgressSnapshot& snapshot) {
    job_progress_callback(launcher, game, snapshot);
  };
  auto report =
      core::install_from_channel(folder, launcher.docs, *launcher.source, request, options, control.stop_flag(), observer);
  if (!report) return std::unexpected(std::move(report.error().error));
  return std::move(*report);
}

}  // namespace

std::uint64_t download_workers_for(std::uint64_t connections, std::uint64_t limit_kbps) {
  std::uint64_t workers = std::clamp<std::uint64_t>(connections, 1, 32);
  if (limit_kbps > 0) workers = std::min(workers, std::max<std::uint64_t>(limit_kbps / 256, 1));
  return workers;
}

std::optional<std::string> set_aside_note(JobKind kind, const std::vector<core::SetAside>& set_aside) {
  if (set_aside.empty()) return std::nullopt;
  const std::string_view job = job_kind_text(kind);
  if (set_aside.size() == 1) {
    return fmt::format("Kept the copy of {} in the game's folder as {}: the {} replaced the file it shared its content "
                       "with.",
                       set_aside.front().path, set_aside.front().kept_at, job);
  }
  // Every name lies below its journal's folder; one job has one, or two when it finished a
  // commit an earlier run left.
  const auto root_of = [](const core::SetAside& name) {
    return name.kept_at.size() > name.path.size() ? name.kept_at.substr(0, name.kept_at.size() - name.path.size() - 1)
                                                  : name.kept_at;
  };
  std::string root = root_of(set_aside.front());
  if (!std::ranges::all_of(set_aside, [&](const core::SetAside& name) { return root_of(name) == root; })) {
    root = root.substr(0, root.rfind('/'));
  }
  constexpr std::size_t kNamed = 5;
  std::string names;
  for (std::size_t i = 0; i < set_aside.size() && i < kNamed; ++i) {
    if (i > 0) names += i + 1 == set_aside.size() ? " and " : ", ";
    names += set_aside[i].path;
  }
  if (set_aside.size() > kNamed) names += fmt::format(" and {} more", set_aside.size() - kNamed);
  return fmt::format("Kept {} files that shared their content with files the {} replaced, in the game's folder "
                     "under {}: {}.",
                     set_aside.size(), job, root, names);
}

std::string job_finished_json(const JobFinished& finished) {
  core::json::Writer w(false);
  w.begin_object();
  w.key("gameId");
  w.string(finished.game_id);
  w.key("kind");
  w.string(job_kind_text(finished.kind));
  w.key("report");
  w.raw(core::json::to_compact(finished.report));
  if (finished.note) {
    w.key("note");
    w.string(*finished.note);
  }
  w.end_object();
  return w.take();
}

void job_progress_callback(Launcher& launcher, std::string_view game, const core::ProgressSnapshot& snapshot) {
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    if (const auto it = table.find(game); it != table.end()) it->second.progress = snapshot;
  });
  launcher.publisher().progress(game);
}

void run_job(Launcher& launcher, const std::string& game, JobKind kind, const fs::path& folder,
             const std::string& channel, const JobControl& control) {
  // Held until the bookkeeping below is done, so the clean-ups of this folder happen under it.
  // Inside this process the job waits for a short user (the update check finishing an earlier
  // update, a cancel's clean-up); another job in the folder refuses it.
  std::optional<FolderUse> use;
  std::optional<core::CoreError> lock_error;
  // Judged again, and made level by level, where the job starts: the choice may be hours old,
  // and a folder that was to be made then may have been made by another account since.
  std::optional<std::string> unsafe;
  // A move onto a drive that is away would make its folder at the empty mount point left there.
  if (const GameSettings entry = launcher.settings_store().game(game);
      entry.moving_from && entry.install_dir == folder.string() && !new_folder_seen(entry)) {
    unsafe = fmt::format("The folder {} can't be read right now. Connect its drive, then try again.", folder.string());
  } else {
    unsafe = prepare_install_folder(folder, *launcher_state(launcher).services.volumes, games_around(launcher, game));
  }
  if (unsafe) {
    core::log::error(kTarget, "{} of {} not started: {}", job_log_name(kind), game, *unsafe);
  } else if (auto taken = use_game_folder(folder, FolderUser::Job)) {
    use.emplace(std::move(*taken));
  } else {
    lock_error = std::move(taken.error().error);
  }
  // Read once the folder is held: a folder chosen before that is no longer this job's.
  const GameSettings at_start = launcher.settings_store().game(game);
  const std::optional<std::string> moving_from = at_start.moving_from;
  const bool folder_changed = use && at_start.install_dir != folder.string();

  std::optional<UserError> refused;
  std::optional<UserError> cancel_refused;
  // What finishing a commit an earlier run left set aside, known even when this job then fails.
  std::vector<core::SetAside> kept_before;
  core::Result<core::UpdateReport> result = std::unexpected(core::CoreError::cancelled());
  if (unsafe) {
    refused = UserError{"io", *unsafe, false, false};
  } else if (lock_error) {
    result = std::unexpected(std::move(*lock_error));
  } else if (!use) {
    refused = UserError{"io", "A download is already running.", true, false};
  } else if (folder_changed) {
    core::log::info(kTarget, "{} of {} not started: the install folder changed", job_log_name(kind), game);
  } else if (auto marked = kind == JobKind::Repair ? core::mark_repair_started(folder) : core::Result<void>{};
             !marked) {
    // Recorded before any file is read, so a repair stopped anywhere is offered again.
    result = std::unexpected(std::move(marked.error()));
  } else {
    // What an earlier job left to tell is this job's to tell now.
    keep_job_error(folder, std::nullopt);
    std::optional<std::string> judged;
    result = update(launcher, game, kind, folder, channel, control, moving_from, judged, kept_before);
    if (judged) {
      core::log::error(kTarget, "{} of {} not started: {}", job_log_name(kind), game, *judged);
      refused = UserError{"io", std::move(*judged), false, false};
    }
  }
  // A refusal found once the folder was held ran nothing either.
  const bool ran = use && !folder_changed && !refused;
  const JobAction action = control.action();
  const bool cancelled = ran && !result && result.error().is(core::ErrorKind::Cancelled);
  const bool player_cancel = cancelled && action == JobAction::Cancel;
  // A finished repair or install has checked every file; a repair the player cancelled is
  // no longer wanted.
  if (ran && ((result && (kind == JobKind::Repair || kind == JobKind::Install)) ||
              (player_cancel && kind == JobKind::Repair))) {
    if (auto cleared = core::clear_repair_mark(folder); !cleared) {
      core::log::warn(kTarget, "the repair of {} stays recorded: {}", game, cleared.error().display());
    }
  }

  // A move whose cancel was refused keeps its download, as a refused cancel of a paused one does.
  bool keep_download = false;
  // What the player reads beside "moved" when the move did not end as the ordinary answer says.
  std::optional<std::string> move_end;
  if (moving_from && ran) {
    if (result) {
      const core::Result<void> finished = finish_move(launcher, game, folder, *moving_from);
      const GameSettings after = launcher.settings_store().game(game);
      if (after.install_dir == folder.string() && after.moving_from == *moving_from) {
        move_end = finished ? fmt::format("Its old copy in {} can't be removed yet; the launcher tries again later.",
                                          *moving_from)
                            : fmt::format("Its old copy in {} could not be removed ({}); the launcher tries again later.",
                                          *moving_from, not_removed_text(finished.error()));
      }
      // A cancel that came after the last point the move could stop at.
      if (action == JobAction::Cancel) {
        move_end = "The move had already finished when it was cancelled." +
                   (move_end ? " " + *move_end : std::string());
      }
    } else if (player_cancel) {
      // The same rule as the cancel of a paused move; what it could not save stays recorded
      // and the player reads why.
      if (auto undone = cancel_move(launcher, game, folder, at_start); !undone) {
        keep_download = !undone.error().done;
        cancel_refused = UserError{"io", std::move(undone.error().text), false, false};
      }
    }
  }
  // The next job starts from scratch. Removed while the folder is still held, so that a second
  // process never finds these files half gone.
  if (player_cancel && !keep_download) (void)core::discard_staging(folder);
  // Recorded in the same step that ends the job: a view read between the job's end and the
  // closing check (the tray, a second window) would otherwise show a finished install as not
  // installed.
  std::optional<InstalledBuild> installed;
  if (result) installed = installed_build_in(folder, game);

  // Told in the player's words, which looks at the disk: outside the runtime lock.
  std::optional<UserError> failure;
  if (!refused && !folder_changed && !result && !cancelled) {
    std::optional<std::uint64_t> left;
    launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
      const auto it = table.find(game);
      if (it == table.end() || !it->second.progress || it->second.progress->download_total == 0) return;
      const core::ProgressSnapshot& at = *it->second.progress;
      left = at.download_total - std::min(at.download_done, at.download_total);
    });
    failure = job_error_user_text(result.error(), JobErrorFacts{folder, left});
  }
  // Named with the job it stopped, which Retry resumes.
  for (std::optional<UserError>* reason : {&refused, &failure}) {
    if (*reason) (*reason)->job = kind;
  }
  // A new start shows a download this job left staged with the reason it stopped, as this run does.
  if (use && !folder_changed) keep_job_error(folder, refused ? refused : failure);
  use.reset();
  // A job that ends without its answer (failed, paused, cancelled) still tells what the commit
  // it finished kept of the player's: in the game's view, as a move's end with no job tells its.
  const std::optional<std::string> kept_note = result ? std::nullopt : set_aside_note(kind, kept_before);
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    GameRuntime& record = table[game];
    if (kept_note) add_untold_move_note(record, *kept_note);
    record.job_control.reset();
    record.job.reset();
    if (refused) {
      record.job_error = refused;
    } else if (folder_changed) {
      // Nothing ran: the closing check shows what the new folder holds.
    } else if (result) {
      core::log::info(kTarget, "{} of {} finished: {} downloaded, {} reused, {} files rebuilt in {:.0f}s",
                      job_log_name(kind), game, format_size(result->downloaded_bytes),
                      format_size(result->reused_bytes), result->files_rebuilt, result->seconds);
      record.progress.reset();
      if (installed) record.installed = std::move(installed);
    } else if (player_cancel) {
      record.progress.reset();
      record.job_error = cancel_refused;
    } else if (cancelled) {
      record.interrupted_job = kind;
    } else {
      core::log::error(kTarget, "{} of {} failed: {}", job_log_name(kind), game, result.error().display());
      record.job_error = std::move(failure);
    }
  });

  // The closing check comes first, so a view asked for on "job-finished" already shows the
  // finished install rather than the state from before the job.
  check_updates(launcher, game);
  if (result) {
    // Only the move's own note: any other job's toast would tell it as that job's.
    std::optional<std::string> note = kind == JobKind::Move ? take_move_note(launcher, game) : std::nullopt;
    if (move_end) note = note ? *note + " " + *move_end : *move_end;
    if (auto kept = set_aside_note(kind, result->set_aside)) note = note ? *kept + " " + *note : *kept;
    (void)launcher.app->emit_all("job-finished", job_finished_json(JobFinished{game, kind, *result, std::move(note)}));
  }
}

}  // namespace tarvo::launcher
