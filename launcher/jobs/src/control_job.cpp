// control_job, resume_job and dismiss_job_error: the player's pause, cancel, resume and
// dismissal of a failed job; any_job_running.
#include <fmt/format.h>
#include <unistd.h>

#include "launcher_state.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/repair_mark.hpp"
#include "tarvo/launcher/app/user_error.hpp"
#include "tarvo/launcher/jobs/job_error_record.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"
#include "tarvo/launcher/views/publish.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// Whether a job at `phase` is past the last point a move stops at: the engine's commit, and the
// move's end after it. Only a move's end carries the player's files, and it stays in that phase
// until the job ends: once it has saved its end the settings no longer name a move, but the job
// still cannot be undone.
bool past_last_stop(core::ProgressPhase phase, bool moving) {
  switch (phase) {
    case core::ProgressPhase::Carrying:
      return true;
    case core::ProgressPhase::Finalizing:
    case core::ProgressPhase::Done:
      return moving;
    case core::ProgressPhase::Preparing:
    case core::ProgressPhase::Verifying:
    case core::ProgressPhase::Downloading:
    case core::ProgressPhase::Applying:
      return false;
  }
  return false;
}

}  // namespace

std::expected<void, CancelRefusal> cancel_move(Launcher& launcher, std::string_view game, const fs::path& folder,
                                               const GameSettings& seen) {
  const std::string old_folder = *seen.moving_from;
  // What a clean-up could not remove is told, never dropped: the player reads what stayed.
  const auto left = [&](const core::CoreError& error) {
    core::log::warn(kTarget, "could not clean up {} after the move of {}: {}", core::path_display(folder), game,
                    error.display());
    return std::unexpected(CancelRefusal{error_user_text(error).message, false, true});
  };
  // Read again: the job may have recorded its build since `seen` was read.
  const GameSettings now = launcher.settings_store().game(game);
  if (now.install_dir != folder.string() || now.moving_from != old_folder) {
    // The game is in this folder now: only a download left here goes.
    if (auto removed = core::discard_staging(folder); !removed) return left(removed.error());
    return {};
  }
  const auto refused = [&](const TransitionError& error, std::string_view what) {
    core::log::warn(kTarget, "could not {} the move of {} from {}: {}", what, game, old_folder, transition_text(error));
    return std::unexpected(CancelRefusal{transition_text(error), true});
  };
  switch (decide_move(game, now, MoveRoad::Cancel)) {
    case MoveStep::Keep:
    case MoveStep::DeleteOld:
      // Committed: the game is in this folder now, and only a download left here goes.
      if (auto removed = core::discard_staging(folder); !removed) return left(removed.error());
      return {};
    case MoveStep::TakeBack: {
      // Saved first, naming what the move made here: a removal that fails, or a stop, leaves it
      // named, and the next start finishes it. Unsaved, the settings keep naming the move, in
      // memory as on disk: the old folder stays the game's install, the move can be resumed or
      // cancelled again, and a new start takes it back as this cancel would have.
      if (auto back = take_move_back(launcher.settings_store(), game, now, folder.string()); !back) {
        return refused(back.error(), "take back");
      }
      const GameSettings after = launcher.settings_store().game(game);
      if (auto discarded = discard_download(folder); !discarded) {
        if (after.discard_from == folder.string()) {
          core::log::warn(kTarget, "the move of {} was cancelled; what it made in {} is removed at the next start: {}",
                          game, core::path_display(folder), discarded.error().display());
          return std::unexpected(CancelRefusal{
              fmt::format("The move was cancelled and the game stays in {}, but the launcher could not remove all it "
                          "had copied to {} ({}). It tries again at its next start.",
                          old_folder, folder.string(), discarded.error().display()),
              false, true});
        }
        return left(discarded.error());
      }
      if (after.discard_from == folder.string()) (void)forget_discard(launcher.settings_store(), game, after);
      return {};
    }
    case MoveStep::End: {
      // Nothing to go back to: the move ends here and the install folder is the game's only one,
      // so a folder can be chosen again. Unsaved, the move stays recorded and a later cancel
      // ends it.
      auto removed = core::discard_staging(folder);
      if (auto ended = end_move(launcher.settings_store(), game, now); !ended) return refused(ended.error(), "end");
      core::log::info(kTarget, "ended the move of {}: {} holds no install of it", game, old_folder);
      if (!removed) return left(removed.error());
      return {};
    }
    case MoveStep::Wait:
      break;
  }
  // What cannot be seen may still be the game, or hold what the move made: the move stays
  // recorded until the folder is back, and so does its download (the refusal changes nothing).
  if (!new_folder_seen(now)) {
    core::log::info(kTarget, "the move of {} stays recorded: {} is not on its drive", game, core::path_display(folder));
    return std::unexpected(CancelRefusal{
        fmt::format("The folder {} can't be read right now. Connect its drive, then try again.", folder.string()),
        false});
  }
  core::log::info(kTarget, "the move of {} stays recorded: {} cannot be read", game, old_folder);
  return std::unexpected(CancelRefusal{
      fmt::format("The game's folder {} can't be read right now. Connect its drive, then try again.", old_folder), false});
}

std::expected<void, std::string> control_job(Launcher& launcher, std::string_view game, JobAction action) {
  // The job as the cancel finds it, before the settings are read: a move saving its end holds
  // them, and by the time they can be read its job may have ended, leaving the game in the new
  // folder and nothing to refuse. A move's own job in its last stage is told by its phase alone.
  const bool last_stage_seen = launcher_state(launcher).runtime.with([&](const RuntimeTable& table) {
    const auto it = table.find(game);
    if (it == table.end() || !it->second.job || !it->second.progress) return false;
    return past_last_stop(it->second.progress->phase, it->second.job == JobKind::Move);
  });
  // Read before the runtime lock, which is never held while the settings are read.
  const GameSettings entry = launcher.settings_store().game(game);
  const bool moving = entry.moving_from && entry.install_dir;
  // Checked and sent under one hold of the runtime lock, where the job stores its phase: no report
  // of a later stage comes between the check and the request.
  enum class Sent : std::uint8_t { NoJob, Sent, TooLate };
  const Sent sent = launcher_state(launcher).runtime.with([&](const RuntimeTable& table) {
    if (action == JobAction::Cancel && last_stage_seen) return Sent::TooLate;
    const auto it = table.find(game);
    if (it == table.end() || !it->second.job || !it->second.job_control) return Sent::NoJob;
    // A move in its last stage (committing its copy, carrying the player's files, removing the old
    // copy, saving its end) no longer stops: a cancel then would be answered as done while the
    // game ends in the new folder.
    // A move's own job is one still after it has saved its end.
    const bool move = moving || it->second.job == JobKind::Move;
    if (action == JobAction::Cancel && it->second.progress && past_last_stop(it->second.progress->phase, move)) {
      return Sent::TooLate;
    }
    // The job thread reads the action once the engine returns and finishes the work.
    it->second.job_control->request(action);
    return Sent::Sent;
  });
  if (sent == Sent::TooLate) {
    // The folder the move is bound for: the install folder, before and after the move saved its end.
    return std::unexpected(fmt::format("The move is almost done and can no longer be cancelled: the game will be in {}.",
                                       entry.install_dir.value_or(std::string())));
  }
  if (sent == Sent::Sent) return {};
  if (action != JobAction::Cancel) return {};

  // Discards a paused or left-over download; a move not yet committed goes back to its old
  // folder, as a cancel of the running move does.
  std::expected<void, std::string> answer;
  if (const std::optional<fs::path> folder = launcher.install_dir(game)) {
    const GameSettings seen = launcher.settings_store().game(game);
    std::optional<FolderUse> use;
    std::error_code ec;
    if (fs::is_directory(core::state_dir(*folder), ec)) {
      auto taken = use_game_folder(*folder, FolderUser::Short);
      if (!taken) {
        // A job started meanwhile, or another launcher works there: its files stay.
        if (taken.error().error && taken.error().error->op() != core::io_op::lock) {
          // The lock file cannot be opened: nothing was discarded, and the player reads why.
          core::log::warn(kTarget, "could not discard the download of {}: {}", game, taken.error().error->display());
          return std::unexpected(error_user_text(*taken.error().error).message);
        } else {
          core::log::info(kTarget, "not discarding the download of {}: {} is using {}", game,
                          taken.error().error ? "another launcher" : "a job of this launcher",
                          core::path_display(*folder));
        }
        return {};
      }
      use.emplace(std::move(*taken));
    }
    if (seen.moving_from) {
      if (auto cancelled = cancel_move(launcher, game, *folder, seen); !cancelled) {
        // A refusal changes nothing: the paused state and its progress stay with the download.
        if (!cancelled.error().done) return std::unexpected(std::move(cancelled.error().text));
        answer = std::unexpected(std::move(cancelled.error().text));
      }
    } else if (use) {
      if (auto removed = core::discard_staging(*folder); !removed) {
        core::log::warn(kTarget, "could not discard the download of {}: {}", game, removed.error().display());
        answer = std::unexpected(error_user_text(removed.error()).message);
      }
      // A paused repair the player cancels is not offered again.
      (void)core::clear_repair_mark(*folder);
    }
  }
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    const auto it = table.find(game);
    if (it == table.end()) return;
    it->second.interrupted_job.reset();
    it->second.progress.reset();
    it->second.job_error.reset();
  });
  publish_game(launcher, game);
  return answer;
}

std::expected<void, std::string> resume_job(Launcher& launcher, std::string_view game) {
  const std::optional<JobKind> kind =
      launcher_state(launcher).runtime.with([&](const RuntimeTable& table) -> std::optional<JobKind> {
        const auto it = table.find(game);
        if (it == table.end()) return std::nullopt;
        const GameRuntime& record = it->second;
        if (record.interrupted_job) return record.interrupted_job;
        if (record.last_job) return record.last_job;
        return record.installed ? JobKind::Update : JobKind::Install;
      });
  if (!kind) return std::unexpected(std::string("unknown game"));
  return start_job(launcher, game, *kind);
}

void dismiss_job_error(Launcher& launcher, std::string_view game) {
  const bool idle = launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    const auto it = table.find(game);
    if (it == table.end()) return false;
    it->second.job_error.reset();
    return !it->second.job;
  });
  // Read once, the reason is not told again at the next start; a running job's end decides
  // what its own start left.
  if (const std::optional<std::filesystem::path> folder = launcher.install_dir(game); idle && folder) {
    keep_job_error(*folder, std::nullopt);
  }
  publish_game(launcher, game);
}

bool any_job_running(const Launcher& launcher) {
  return launcher_state(launcher).runtime.with([](const RuntimeTable& table) {
    for (const auto& [game, record] : table) {
      if (record.job) return true;
    }
    return false;
  });
}

}  // namespace tarvo::launcher
