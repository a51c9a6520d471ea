#pragma once
// The game folder's lock for a move's rename and an uninstall's deletion, so that no other
// launcher process updates the folder while it changes place or goes away.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tarvo/launcher/jobs/folder_use.hpp"

namespace tarvo::launcher {

// Takes `.tarvo/launcher.lock` of `folder` without waiting and keeps it while the answer lives.
// A folder without a state folder has nothing another launcher could be finishing there, and
// is neither locked nor given a lock file: the answer is then none. Error: the player's
// sentence ("Another Tarvo Launcher is updating this game folder right now. …" while another
// process holds the lock, "A download is already running." while a job of this launcher does).
// A short use of this launcher (an update check finishing an update) is waited for. The
// command's blocking thread.
std::expected<std::optional<FolderUse>, std::string> hold_game_folder(const std::filesystem::path& folder);

}  // namespace tarvo::launcher
