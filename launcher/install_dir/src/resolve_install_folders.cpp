// resolve_install_folders: what a new start makes of a rename move or an uninstall that a stop
// cut short, so that the settings name the one folder that holds the game.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "hold_game_folder.hpp"
#include "launcher_state.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/launcher/folder_states/folder_relations.hpp"
#include "tarvo/launcher/folder_states/install_folder_states.hpp"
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
// lock. Not done: the deletion's error, or none when the folder was held elsewhere and nothing
// was tried.
std::expected<void, std::optional<core::CoreError>> finish_deletion(const std::string& game, const fs::path& folder) {
  auto hold = hold_game_folder(folder);
  if (!hold) {
    core::log::info(kTarget, "not finishing the uninstall of {} in {}: {}", game, core::path_display(folder),
                    hold.error());
    return std::unexpected(std::nullopt);
  }
  if (auto deleted = core::delete_install_files(folder, *hold ? (*hold)->take_lock() : platform::UniqueFd());
      !deleted) {
    core::log::warn(kTarget, "could not finish the uninstall of {} in {}: {}", game, core::path_display(folder),
                    removal_log_text(deleted.error()));
    return std::unexpected(std::move(deleted.error()));
  }
  core::log::info(kTarget, "finished the uninstall of {} in {}", game, core::path_display(folder));
  return {};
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
  if (auto removed = core::remove_tree_beneath(folder, core::kStateFolderName); !removed) {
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

// What a removal of a moved game's old copy cut short in its last steps leaves in `folder`: the
// launcher's state folder with no install state, no mark of the deletion and nothing staged in
// it (its lock, the rest of its files), or the folder emptied. Nothing then tells the start to
// delete anything, yet the rest goes as the deletion would have made it go, on any drive. A
// folder another game's settings name (a folder chosen for it since) is that game's.
bool left_by_removal(const std::string& game, const fs::path& folder, const Settings& all) {
  for (const auto& [id, other] : all.games) {
    const auto names = [&](const std::optional<std::string>& path) {
      return path && same_folder(folder, fs::path(*path));
    };
    if (names(other.install_dir) || names(other.discard_from) || (id != game && names(other.moving_from))) {
      return false;
    }
  }
  const fs::path state = core::state_dir(folder);
  struct stat st {};
  if (::lstat(state.c_str(), &st) != 0) {
    std::error_code ec;
    return errno == ENOENT && fs::is_empty(folder, ec) && !ec;
  }
  const auto missing = [&](const fs::path& path) { return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT; };
  return S_ISDIR(st.st_mode) && missing(state / "state.json") && missing(core::uninstall_mark_file(folder)) &&
         missing(core::uninstall_rest_file(folder)) && !has_staged_data(folder);
}

// A transition refused (its save failed, or the entry changed) leaves the settings as on disk;
// the next start meets the same folders and tries again.
void log_unsaved(const std::string& game, const Transition& done) {
  if (!done) {
    core::log::warn(kTarget, "could not save the install folder of {}: {}", game, transition_text(done.error()));
  }
}

// The paused download a saved choice of another folder left to discard: gone as a cancel takes
// it, unless that folder became the game's again or holds an install of it.
void finish_discard(Launcher& launcher, const std::string& game, const GameSettings& entry, const Settings& all) {
  const fs::path folder(*entry.discard_from);
  // A folder any game names again (this one, or another game chosen there since) keeps its files.
  bool named = false;
  for (const auto& [id, other] : all.games) {
    const GameSettings& now = id == game ? entry : other;
    named = named || (now.install_dir && same_folder(folder, fs::path(*now.install_dir))) ||
            (now.moving_from && same_folder(folder, fs::path(*now.moving_from)));
  }
  if (!named && !installed_build(folder, game)) {
    auto hold = hold_game_folder(folder);
    if (!hold) {
      core::log::info(kTarget, "not discarding the download of {} in {} yet: {}", game, core::path_display(folder),
                      hold.error());
      return;
    }
    if (auto discarded = discard_download(folder); !discarded) {
      core::log::warn(kTarget, "could not discard the download of {} in {}: {}", game, core::path_display(folder),
                      discarded.error().display());
      return;
    }
    core::log::info(kTarget, "discarded the download of {} left in {}", game, core::path_display(folder));
  }
  log_unsaved(game, forget_discard(launcher.settings_store(), game, entry));
}

// A move that this start finished is told as the move's own end would have been: no page
// listened when it ended, so its sentence waits in the game's view until a page takes it.
void tell_finished_move(Launcher& launcher, const std::string& game, const fs::path& folder) {
  const std::string note = finished_at_start_text(folder.string());
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) { add_untold_move_note(table[game], note); });
}

}  // namespace

std::string finished_at_start_text(std::string_view folder) {
  return fmt::format("The move was finished when the launcher started: the game is now in {}.", folder);
}

std::string unseen_copy_text(std::string_view folder) {
  return fmt::format(
      "The game was moved. Its old folder {} can't be read, so a copy of the game may be left there: delete that "
      "folder yourself when you no longer need it.",
      folder);
}

std::string unfinished_uninstall_text(std::string_view folder, std::string_view reason) {
  return fmt::format(
      "The launcher could not finish uninstalling the game from {}: {}. It tries again each time it starts; you "
      "can also delete what is left of the game there yourself.",
      folder, reason);
}

bool folder_held_by_game(const fs::path& folder) {
  struct stat st {};
  return !core::uninstall_pending(folder) || ::lstat(core::uninstall_mark_file(folder).c_str(), &st) == 0;
}

std::expected<void, std::string> release_uninstalled_folder(Launcher& launcher, std::string_view game,
                                                            const fs::path& folder) {
  const Settings settings = launcher.settings();
  for (const auto& [id, entry] : settings.games) {
    if (id == game || !entry.install_dir || !same_folder(folder, fs::path(*entry.install_dir))) continue;
    const fs::path named(*entry.install_dir);
    if (folder_held_by_game(named)) continue;
    // Held by another launcher, or a part that cannot go yet: the new install sets it aside.
    (void)finish_deletion(id, named);
    if (auto forgotten = forget_uninstalled(launcher.settings_store(), id, entry); !forgotten) {
      return std::unexpected(transition_text(forgotten.error()));
    }
    core::log::info(kTarget, "{} no longer names {}, which {} takes", id, core::path_display(named), game);
  }
  return {};
}

void resolve_install_folders(Launcher& launcher) {
  const Settings settings = launcher.settings();
  for (const auto& [game, read] : settings.games) {
    GameSettings entry = read;
    if (entry.discard_from) {
      finish_discard(launcher, game, entry, settings);
      entry = launcher.settings_store().game(game);
    }
    if (!entry.install_dir) continue;
    const fs::path named(*entry.install_dir);
    if (core::uninstall_pending(named)) {
      auto finished = finish_deletion(game, named);
      if (finished) {
        log_unsaved(game, forget_uninstalled(launcher.settings_store(), game, entry));
      } else if (finished.error()) {
        // The uninstall's answer promised this start would delete the rest: the player reads
        // that it could not, and why, where the game's state shows.
        const std::string told = unfinished_uninstall_text(named.string(), not_removed_text(*finished.error()));
        launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
          table[game].job_error = UserError{"io", told, false, false};
        });
      }
      continue;
    }
    if (!entry.moving_from) continue;
    // Recorded by an older launcher, or a drive back under another identity: the folders are
    // named by what they are on while they can be seen.
    log_unsaved(game, identify_move(launcher.settings_store(), game, entry));
    entry = launcher.settings_store().game(game);
    if (!entry.install_dir || !entry.moving_from) continue;
    const fs::path other(*entry.moving_from);
    // A new folder on a drive that is away holds what the move made there (a whole build, or a
    // paused download): the move stays recorded until the drive is back.
    if (!new_folder_seen(entry)) {
      core::log::info(kTarget, "the move of {} stays recorded: {} is not on its drive", game, core::path_display(named));
      continue;
    }
    // A copying move stopped during its commit: the commit is finished first (as every update
    // would), so that the old install is removed below rather than left as a second copy.
    if (has_staged_data(named)) finish_commit_of_move(game, named);
    switch (decide_move(game, entry, MoveRoad::StartUp)) {
      case MoveStep::DeleteOld:
        // A copying move committed its copy and stopped before it removed the old install (or
        // the rest of one whose removal began): it goes as the move would have made it go, the
        // player's own files carried first.
        carry_player_files(launcher, game, other, named);
        if (finish_deletion(game, other)) {
          core::log::info(kTarget, "the move of {} to {} had finished", game, core::path_display(named));
          const Transition ended = end_move(launcher.settings_store(), game, entry);
          log_unsaved(game, ended);
          if (ended) tell_finished_move(launcher, game, named);
        }
        break;
      case MoveStep::End: {
        // The rename happened, or a copying move removed the old install: only the settings lag.
        // Or the move committed and its old folder cannot be seen: what may be left there stays,
        // and the player reads where.
        const OldFolder old = look_at_old_folder(game, entry);
        const bool unseen = old == OldFolder::Unseen;
        if (old == OldFolder::Empty && left_by_removal(game, other, launcher.settings()) &&
            !finish_deletion(game, other)) {
          // Held by another launcher, or a step that fails: the move stays recorded, and the next
          // start tries again.
          break;
        }
        core::log::info(kTarget, "the move of {} to {} had finished", game, core::path_display(named));
        const Transition ended = end_move(launcher.settings_store(), game, entry);
        log_unsaved(game, ended);
        if (ended && unseen) {
          core::log::warn(kTarget, "ended the move of {} without {}, which cannot be read; what is left there stays",
                          game, core::path_display(other));
          launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
            table[game].job_error = UserError{"io", unseen_copy_text(other.string()), false, false};
          });
        } else if (ended) {
          tell_finished_move(launcher, game, named);
        }
        break;
      }
      case MoveStep::TakeBack: {
        // Stopped before the rename, or before a copying move staged anything: the game is still
        // whole where it was. What the named folder held before the move stays as it was.
        core::log::info(kTarget, "the move of {} to {} had not begun; it stays in {}", game,
                        core::path_display(named), core::path_display(other));
        const Transition back = take_move_back(launcher.settings_store(), game, entry);
        log_unsaved(game, back);
        if (back) remove_unstarted_move(game, named);
        break;
      }
      case MoveStep::Wait:
        core::log::info(kTarget, "the move of {} stays recorded: {} cannot be read", game, core::path_display(other));
        break;
      case MoveStep::Keep:
        break;
    }
  }
}

}  // namespace tarvo::launcher
