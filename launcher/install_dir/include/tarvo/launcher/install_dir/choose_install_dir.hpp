#pragma once
// The install-folder commands of the setup wizard and the settings page: check a folder,
// suggest one, choose one (and start the install), pick one with the desktop's picker. Each
// runs on the command's blocking thread with no launcher lock held.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"

namespace tarvo::launcher {

class Launcher;

// The game `game` and every other configured game with the folders the settings name for it
// (its install folder, and the old one of a pending move), for evaluate_install_dir. Reads the
// settings; any thread.
GamesAround games_around(const Launcher& launcher, std::string_view game);

// evaluate_install_dir of `folder` for the game's target build: its install size (0 when none
// is known) and its launch executable (when a target manifest is cached), over the launcher's
// volumes, and the other games' folders (games_around).
InstallDirCheck check_install_dir_blocking(Launcher& launcher, std::string_view game, std::string_view folder);

// A first install folder for the game (suggest_install_dir over the launcher's volumes, the
// home folder and the game's folderName), or "unknown game '{}'".
std::expected<std::string, std::string> suggest_install_dir_blocking(Launcher& launcher, std::string_view game);

// Checks `folder`; a problem is the error and nothing is stored. Refused with "A download is
// already running." while a job runs, and with kMovePending while a move is recorded. A first
// install paused in the current folder is discarded first, as a cancel would (its staging, the
// lock file, and the state folder and the folder when that leaves them empty). Then stores the
// folder as the game's installDir (choose_folder, one checked save: its failure is the settings
// store's sentence), checks the game, and with `start` starts an update when the view shows an
// install there, else an install; a refused start is the error (the folder stays stored).
// Answers the game's fresh view.
std::expected<GameView, std::string> choose_install_dir_blocking(Launcher& launcher, std::string_view game,
                                                                 std::string_view folder, bool start);

// The desktop's folder picker through the application handle: the chosen path, or none when
// the player cancelled.
std::optional<std::string> pick_folder_blocking(Launcher& launcher, const std::optional<std::string>& title);

// The launcher's drives (enumerate_drives over its volumes), for the list_drives command.
std::vector<DriveInfo> enumerate_drives(const Launcher& launcher);

}  // namespace tarvo::launcher
