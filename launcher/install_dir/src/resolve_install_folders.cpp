// resolve_install_folders: what a new start makes of a rename move or an uninstall that a stop
// cut short, so that the settings name the one folder that holds the game.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

#include "hold_game_folder.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/launcher/install_dir/folder_relations.hpp"
#include "tarvo/launcher/install_dir/install_folder_states.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/launcher/jobs/carry_player_files.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// The build installed in `folder` for `game`, when there is one.
std::optional<std::string> installed_build(const fs::path& folder, const std::string& game) {
  auto state = core::read_install_state(folder);
  if (!state || !*state || (*state)->game_id != game) return std::nullopt;
  return (*state)->build_id;
}

bool has_staged_data(const fs::path& folder) {
  std::error_code ec;
  const fs::directory_iterator entries(core::staging_dir(folder), ec);
  return !ec && entries != fs::directory_iterator();
}

// Deletes the build in `folder` (or the rest of one whose deletion began) under the folder's
// lock; true when done.
bool finish_deletion(const std::string& game, const fs::path& folder) {
  auto hold = hold_game_folder(folder);
  if (!hold) {
    core::log::info(kTarget, "not finishing the uninstall of {} in {}: {}", game, core::path_display(folder),
                    hold.error());
    return false;
  }
  if (auto deleted = core::delete_install_files(folder); !deleted) {
    core::log::warn(kTarget, "could not finish the uninstall of {} in {}: {}", game, core::path_display(folder),
                    deleted.error().display());
    return false;
  }
  core::log::info(kTarget, "finished the uninstall of {} in {}", game, core::path_display(folder));
  return true;
}

// What a copying move stopped before staging made in the new folder: the state folder with the
// lock file and an empty staging folder, and nothing else there (no install state, no mark of a
// begun deletion) that a later step could still need.
void remove_unstarted_move(const std::string& game, const fs::path& folder) {
  const fs::path state = core::state_dir(folder);
  std::error_code ec;
  for (fs::directory_iterator it(state, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "launcher.lock") continue;
    if (name == "staging" && it->is_directory() && fs::is_empty(it->path(), ec)) continue;
    return;
  }
  if (ec) return;
  auto hold = hold_game_folder(folder);
  if (!hold) return;
  if (auto removed = core::remove_tree(state); !removed) {
    core::log::warn(kTarget, "could not remove {}: {}", core::path_display(state), removed.error().display());
    return;
  }
  (void)::rmdir(folder.c_str());
  core::log::info(kTarget, "removed what the unstarted move of {} made in {}", game, core::path_display(folder));
}

// Finishes a commit left in `folder`, holding its lock; one held elsewhere, or a running game,
// leaves it for later.
void finish_commit_of_move(const std::string& game, const fs::path& folder) {
  auto hold = hold_game_folder(folder);
  if (!hold) return;
  if (auto finished = core::finish_interrupted_update(folder); !finished) {
    core::log::warn(kTarget, "could not finish the interrupted move of {}: {}", game, finished.error().display());
  }
}

// A transition whose save failed leaves the settings as on disk; the next start meets the same
// folders and tries again.
void log_unsaved(const std::string& game, const Transition& done) {
  if (!done && done.error().save) {
    core::log::warn(kTarget, "could not save the install folder of {}: {}", game, done.error().save->display());
  }
}

}  // namespace

void resolve_install_folders(Launcher& launcher) {
  const Settings settings = launcher.settings();
  for (const auto& [game, entry] : settings.games) {
    if (!entry.install_dir) continue;
    const fs::path named(*entry.install_dir);
    if (core::uninstall_pending(named)) {
      if (finish_deletion(game, named)) {
        log_unsaved(game, forget_uninstalled(launcher, game, entry));
      }
      continue;
    }
    if (!entry.moving_from) continue;
    const fs::path other(*entry.moving_from);
    // A copying move stopped during its commit: the commit is finished first (as every update
    // would), so that the old install is removed below rather than left as a second copy.
    if (has_staged_data(named)) finish_commit_of_move(game, named);
    const std::optional<std::string> named_build = installed_build(named, game);
    const bool named_holds = named_build.has_value();
    const bool other_holds = installed_build(other, game).has_value();
    // Only the build this move recorded (or for an entry from before moves recorded one, the
    // same build in both folders), committed in the named folder, makes it the game's install;
    // an earlier install of the game that was there before the move never does.
    const bool committed = move_committed(game, entry);
    // Only an old folder that is there and holds no state of the game, or is gone from a folder
    // that is there, may end a move whose new folder holds the game: a drive not mounted or a
    // state that cannot be read may still hold it, and the move then waits for a later start.
    const OldFolder old = other_holds ? OldFolder::Holds : look_at_old_folder(other, game);
    if (committed && other_holds && !folders_overlap(named, other)) {
      // A copying move committed its copy and stopped before it removed the old install: the
      // old one goes as the move would have made it go, the player's own files carried first.
      carry_player_files(launcher, game, other, named);
      if (finish_deletion(game, other)) {
        core::log::info(kTarget, "the move of {} to {} had finished", game, core::path_display(named));
        log_unsaved(game, end_move(launcher, game, entry));
      }
    } else if (named_holds && !other_holds &&
               (old == OldFolder::Empty || old == OldFolder::Gone || core::uninstall_pending(other))) {
      // The rename happened, or a copying move removed the old install: only the settings lag.
      if (core::uninstall_pending(other)) finish_deletion(game, other);
      core::log::info(kTarget, "the move of {} to {} had finished", game, core::path_display(named));
      log_unsaved(game, end_move(launcher, game, entry));
    } else if (!committed && other_holds && !has_staged_data(named)) {
      // Stopped before the rename, or before a copying move staged anything: the game is still
      // whole where it was. What the named folder held before the move stays as it was.
      core::log::info(kTarget, "the move of {} to {} had not begun; it stays in {}", game,
                      core::path_display(named), core::path_display(other));
      log_unsaved(game, take_move_back(launcher, game, entry));
      remove_unstarted_move(game, named);
    }
  }
}

}  // namespace tarvo::launcher
