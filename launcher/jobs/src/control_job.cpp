// control_job, resume_job and dismiss_job_error: the player's pause, cancel, resume and
// dismissal of a failed job; any_job_running.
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

// What a move's old folder holds of the game: its install, or surely none; Unknown when its
// state cannot be read.
enum class OldCopy : std::uint8_t { Install, None, Unknown };

OldCopy old_copy(const fs::path& folder, std::string_view game) {
  const auto state = core::read_install_state(folder);
  if (!state) return OldCopy::Unknown;
  return *state && (*state)->game_id == game ? OldCopy::Install : OldCopy::None;
}

}  // namespace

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
  if (const std::optional<fs::path> folder = launcher.install_dir(game)) {
    const GameSettings seen = launcher.settings_store().game(game);
    const std::optional<std::string> moving_from = seen.moving_from;
    // Going back needs an install to go back to: an old folder that holds none leaves the
    // install folder as the only one the game can be in.
    const bool committed = moving_from && move_committed(game, seen);
    const OldCopy old = moving_from ? old_copy(*moving_from, game) : OldCopy::Unknown;
    const bool undo_move = moving_from && !committed && old == OldCopy::Install;
    std::error_code ec;
    if (fs::is_directory(core::state_dir(*folder), ec)) {
      auto use = use_game_folder(*folder, FolderUser::Short);
      if (!use) {
        // A job started meanwhile, or another launcher works there: its files stay.
        if (use.error().error && use.error().error->op() != core::io_op::lock) {
          core::log::warn(kTarget, "could not discard the download of {}: {}", game, use.error().error->display());
        } else {
          core::log::info(kTarget, "not discarding the download of {}: {} is using {}", game,
                          use.error().error ? "another launcher" : "a job of this launcher",
                          core::path_display(*folder));
        }
        return {};
      }
      if (undo_move && move_still_pending(launcher, game, *folder, *moving_from)) {
        undo_new_folder(*folder);
      } else {
        (void)core::remove_tree(core::staging_dir(*folder));
        // A paused repair the player cancels is not offered again.
        (void)core::clear_repair_mark(*folder);
      }
    } else if (undo_move) {
      // Nothing staged yet: only the folder the move made, when it is still empty.
      (void)::rmdir(folder->c_str());
    }
    if (moving_from && !committed && old == OldCopy::None) {
      // Nothing to go back to: the move ends here and the install folder is the game's only one,
      // so a folder can be chosen again. Unsaved, the move stays recorded and a later cancel
      // ends it.
      auto saved = launcher.settings_store().save_change([&](Settings& s) {
        GameSettings& entry = s.games[std::string(game)];
        if (entry.install_dir != folder->string() || entry.moving_from != moving_from) return;
        entry.moving_from.reset();
        entry.moving_build.reset();
      });
      if (!saved) {
        core::log::warn(kTarget, "could not end the move of {} from {}: {}", game, *moving_from,
                        saved.error().display());
        return std::unexpected(settings_not_saved(saved.error()));
      }
      core::log::info(kTarget, "ended the move of {}: {} holds no install of it", game, *moving_from);
    }
    if (undo_move) {
      // Unsaved, the settings keep naming the move, in memory as on disk: the old folder stays
      // the game's install, the move can be resumed or cancelled again, and a new start takes it
      // back to the old folder as this cancel would have.
      auto saved = launcher.settings_store().save_change([&](Settings& s) {
        GameSettings& entry = s.games[std::string(game)];
        if (entry.install_dir != folder->string() || entry.moving_from != moving_from) return;
        entry.install_dir = *moving_from;
        entry.moving_from.reset();
        entry.moving_build.reset();
      });
      if (!saved) {
        core::log::warn(kTarget, "could not take the move of {} back to {}: {}", game, *moving_from,
                        saved.error().display());
        return std::unexpected(settings_not_saved(saved.error()));
      }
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
  return {};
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
