// run_job: the body of a job thread, from the folder lock to the closing update check.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "tarvo/core/channel.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/launcher/folder_relations.hpp"
#include "tarvo/launcher/jobs.hpp"
#include "tarvo/launcher/tray.hpp"
#include "tarvo/launcher/update_check.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// The target build's document and verified manifest, fetched with the job's stop flag.
struct JobTarget {
  core::ChannelDoc doc;
  core::ManifestPair manifest;
};

// Three sources in turn: a build pinned by resolve_target_build, then a manifest a check already
// verified for the same build, then a fresh fetch checked against the channel.
core::Result<JobTarget> fetch_target(Launcher& launcher, const std::string& game, const std::string& channel,
                                     const core::TransferControl& stop) {
  // The sequence number last seen for "game/channel"; 0 when the settings have none.
  std::uint64_t seen = 0;
  {
    const Settings settings = launcher.settings();
    if (const auto it = settings.seen_seq.find(game + "/" + channel); it != settings.seen_seq.end()) seen = it->second;
  }
  auto doc = core::load_channel_doc(launcher.docs, game, channel, seen, stop);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto pinned = launcher.resolve_target_build(game, channel, *doc, stop);
  if (!pinned) return std::unexpected(std::move(pinned.error()));
  // A pinned target brings its own document, so the channel document just loaded is dropped.
  if (*pinned) return JobTarget{std::move((*pinned)->doc), std::move((*pinned)->manifest)};

  // A job right after a check finds the check's verified manifest.
  std::optional<core::ManifestPair> cached = launcher.runtime.with([&](const RuntimeTable& table) {
    std::optional<core::ManifestPair> found;
    const auto it = table.find(game);
    // The cached manifest counts only when its build_id equals the loaded document's build; one
    // left from a check of another build is ignored.
    if (it != table.end() && it->second.target_manifest && it->second.target_manifest->manifest &&
        it->second.target_manifest->manifest->build_id == doc->build.build_id) {
      found = it->second.target_manifest;
    }
    return found;
  });
  if (cached) return JobTarget{std::move(*doc), std::move(*cached)};
  // stop is the job's own flag, so a cancel also ends this fetch.
  auto fetched = core::check_manifest_against_channel(launcher.docs, game, doc->build, stop);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return JobTarget{std::move(*doc), std::move(*fetched)};
}

core::UpdateOptions job_options(const Launcher& launcher, const std::string& channel, JobKind kind,
                                const std::optional<std::string>& moving_from) {
  const Settings settings = launcher.settings();
  core::UpdateOptions options;
  options.channel = channel;
  // The folder a move comes from is offered to the engine as a folder whose files it may reuse.
  if (moving_from) options.reuse_folders.push_back(core::ReuseFolder{*moving_from});
  options.download_workers = download_workers_for(settings.connections, settings.download_limit_kbps);
  options.threads = kJobHashThreads;
  options.disk_margin = kJobDiskMargin;
  options.kind = kind;
  return options;
}

// The job's whole run from the lock to the engine's return; the lock is released on return.
core::Result<core::UpdateReport> lock_and_update(Launcher& launcher, const std::string& game, JobKind kind,
                                                 const fs::path& folder, const std::string& channel,
                                                 const JobControl& control,
                                                 const std::optional<std::string>& moving_from) {
  // The lock is taken before any fetch, so a folder another launcher holds fails at once; it is
  // released when lock goes out of scope on return.
  auto lock = core::lock_game_folder(folder);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto target = fetch_target(launcher, game, channel, *control.stop_flag());
  if (!target) return std::unexpected(std::move(target.error()));
  const core::UpdateOptions options = job_options(launcher, channel, kind, moving_from);
  // game is captured by value, launcher by reference; the observer is used only while run_update
  // runs.
  const core::ProgressObserver observer = [&launcher, game](const core::ProgressSnapshot& snapshot) {
    job_progress_callback(launcher, game, snapshot);
  };
  return core::run_update(folder, *launcher.source, target->manifest.manifest, target->manifest.bytes, options,
                          control.stop_flag(), observer);
}

// A cancelled move leaves the new folder as it found it: no staging, no lock file, and the
// folders the job made gone again when nothing else is in them.
void undo_new_folder(const fs::path& folder) {
  (void)core::remove_tree(core::staging_dir(folder));
  (void)::unlink((core::state_dir(folder) / core::kLockFileName).c_str());
  (void)::rmdir(core::state_dir(folder).c_str());
  (void)::rmdir(folder.c_str());
}

}  // namespace

// Example: connections 8 and a limit of 1000 kbps give clamp 8, then 1000 / 256 = 3 and min 3; a
// limit of 100 gives 0, raised to 1; a limit of 0 leaves the clamped 8, and 0 connections become
// 1.
std::uint64_t download_workers_for(std::uint64_t connections, std::uint64_t limit_kbps) {
  std::uint64_t workers = std::clamp<std::uint64_t>(connections, 1, 32);
  if (limit_kbps > 0) workers = std::min(workers, std::max<std::uint64_t>(limit_kbps / 256, 1));
  return workers;
}

// Writes {"gameId":…,"kind":…,"report":…}, with the report put in raw as its compact JSON.
std::string job_finished_json(const JobFinished& finished) {
  core::json::Writer w(false);
  w.begin_object();
  w.key("gameId");
  w.string(finished.game_id);
  w.key("kind");
  w.string(job_kind_text(finished.kind));
  w.key("report");
  w.raw(core::json::to_compact(finished.report));
  w.end_object();
  return w.take();
}

void job_progress_callback(Launcher& launcher, std::string_view game, const core::ProgressSnapshot& snapshot) {
  launcher.runtime.with([&](RuntimeTable& table) {
    // The snapshot is stored before publishing, so the published state already holds it; a game
    // without a record is skipped.
    if (const auto it = table.find(game); it != table.end()) it->second.progress = snapshot;
  });
  publish_game(launcher, game);
}

void run_job(Launcher& launcher, const std::string& game, JobKind kind, const fs::path& folder,
             const std::string& channel, const JobControl& control) {
  // Read once before the run; the same value both feeds the engine's reuse folders and decides the
  // clean-up below.
  const std::optional<std::string> moving_from = launcher.settings_store().game(game).moving_from;

  const core::Result<core::UpdateReport> result =
      lock_and_update(launcher, game, kind, folder, channel, control, moving_from);
  // The action is read after the engine returns, so it is the last one requested.
  const JobAction action = control.action();
  // cancelled covers every stop through the flag; only a stop with action Cancel is the player's
  // cancel.
  const bool cancelled = !result && result.error().is(core::ErrorKind::Cancelled);
  const bool player_cancel = cancelled && action == JobAction::Cancel;

  // A move that fails, or stops without a player's cancel, keeps moving_from, so a later job can
  // still reuse the old folder.
  if (moving_from) {
    if (result) {
      // Moving back into the old folder (or next to it) must not delete what was just written.
      const fs::path old_folder(*moving_from);
      if (!folders_overlap(old_folder, folder)) {
        // A failed delete is only logged; the move still counts as done and moving_from is
        // cleared.
        if (auto removed = core::delete_install_files(old_folder); !removed) {
          core::log::warn(kTarget, "moved {}, but could not remove {}: {}", game, *moving_from,
                          removed.error().display());
        }
      }
      launcher.change_settings([&](Settings& s) { s.games[game].moving_from.reset(); });
    } else if (player_cancel) {
      // A cancelled move puts install_dir back on the old folder and drops moving_from.
      undo_new_folder(folder);
      launcher.change_settings([&](Settings& s) {
        GameSettings& entry = s.games[game];
        entry.install_dir = *moving_from;
        entry.moving_from.reset();
      });
    }
  }

  launcher.runtime.with([&](RuntimeTable& table) {
    // operator[] makes a record when none exists, so the job slots are always cleared.
    GameRuntime& record = table[game];
    record.job_control.reset();
    record.job.reset();
    if (result) {
      core::log::info(kTarget, "{} of {} finished: {} downloaded, {} reused, {} files rebuilt in {:.0f}s",
                      job_log_name(kind), game, format_size(result->downloaded_bytes),
                      format_size(result->reused_bytes), result->files_rebuilt, result->seconds);
      record.progress.reset();
    } else if (player_cancel) {
      record.progress.reset();
    } else if (cancelled) {
      record.interrupted_job = kind;
    } else {
      core::log::error(kTarget, "{} of {} failed: {}", job_log_name(kind), game, result.error().display());
      // Any other failure is logged and its player-facing text stored for the view.
      record.job_error = error_user_text(result.error());
    }
  });

  // Staging is removed after the runtime record is updated; for a cancelled move undo_new_folder
  // has already done it.
  if (player_cancel) (void)core::remove_tree(core::staging_dir(folder));
  // The closing check comes first, so a view asked for on "job-finished" already shows the
  // finished install rather than the state from before the job.
  check_updates(launcher, game);
  // job-finished is sent only for a run that succeeded, after the check has updated the game.
  if (result) {
    (void)launcher.app->emit_all("job-finished", job_finished_json(JobFinished{game, kind, *result}));
  }
}

}  // namespace tarvo::launcher
