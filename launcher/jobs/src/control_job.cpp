// control_job, resume_job and dismiss_job_error: the player's pause, cancel, resume and
// dismissal of a failed job; any_job_running.
#include <fmt/format.h>
#include <unistd.h>

#include "launcher_state.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/repair_mark.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"
#include "tarvo/launcher/views/publish.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

}  // namespace

std::expected<void, CancelRefusal> cancel_move(Launcher& launcher, std::string_view game, const fs::path& folder,
                                               const GameSettings& seen) {
  const std::string old_folder = *seen.moving_from;
  // Read again: the job may have recorded its build since `seen` was read.
  const GameSettings now = launcher.settings_store().game(game);
  if (now.install_dir != folder.string() || now.moving_from != old_folder || move_committed(game, now)) {
    // The game is in this folder now: only a download left here goes.
    (void)core::discard_staging(folder);
    return {};
  }
  switch (look_at_old_folder(old_folder, game)) {
    case OldFolder::Holds: {
      undo_new_folder(folder);
      // Unsaved, the settings keep naming the move, in memory as on disk: the old folder stays
      // the game's install, the move can be resumed or cancelled again, and a new start takes it
      // back to the old folder as this cancel would have.
      if (auto back = take_move_back(launcher, game, now); !back && back.error().save) {
        core::log::warn(kTarget, "could not take the move of {} back to {}: {}", game, old_folder,
                        back.error().save->display());
        return std::unexpected(CancelRefusal{transition_text(back.error()), true});
      }
      return {};
    }
    case OldFolder::Empty:
    case OldFolder::Gone: {
      // Nothing to go back to: the move ends here and the install folder is the game's only one,
      // so a folder can be chosen again. Unsaved, the move stays recorded and a later cancel
      // ends it.
      (void)core::discard_staging(folder);
      if (auto ended = end_move(launcher, game, now); !ended && ended.error().save) {
        core::log::warn(kTarget, "could not end the move of {} from {}: {}", game, old_folder,
                        ended.error().save->display());
        return std::unexpected(CancelRefusal{transition_text(ended.error()), true});
      }
      core::log::info(kTarget, "ended the move of {}: {} holds no install of it", game, old_folder);
      return {};
    }
    case OldFolder::Unseen:
      break;
  }
  // What cannot be seen may still be the game: the move stays recorded until the folder is back.
  (void)core::discard_staging(folder);
  core::log::info(kTarget, "the move of {} stays recorded: {} cannot be read", game, old_folder);
  return std::unexpected(CancelRefusal{
      fmt::format("The game's folder {} can't be read right now. Connect its drive, then try again.", old_folder), false});
}

std::expected<void, std::string> control_job(Launcher& launcher, std::string_view game, JobAction action) {
  const std::optional<JobControl> running =
      launcher_state(launcher).runtime.with([&](const RuntimeTable& table) -> std::optional<JobControl> {
        const auto it = table.find(game);
        if (it == table.end() || !it->second.job) return std::nullopt;
        return it->second.job_control;
      });
  if (running) {
    // The job thread reads the action once the engine returns and finishes the work.
    running->request(action);
    return {};
  }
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
          core::log::warn(kTarget, "could not discard the download of {}: {}", game, taken.error().error->display());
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
        if (cancelled.error().unsaved) return std::unexpected(std::move(cancelled.error().text));
        answer = std::unexpected(std::move(cancelled.error().text));
      }
    } else if (use) {
      (void)core::discard_staging(*folder);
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
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    const auto it = table.find(game);
    if (it != table.end()) it->second.job_error.reset();
  });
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
