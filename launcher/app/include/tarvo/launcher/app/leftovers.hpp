#pragma once
// Clearing, at start-up, what a kill left of interrupted saves, folder checks, uninstalls and
// moves.

#include <filesystem>
#include <string_view>

#include "tarvo/launcher/settings/settings.hpp"

namespace tarvo::launcher {

// The name the install-folder check writes its probe under in a folder it tests, followed by
// its process id.
inline constexpr std::string_view kWriteTestPrefix = ".tarvo-write-test-";

// Removes, only where the writer no longer runs:
//  - the "<file>.tmp<pid>" files (core's remove_leftover_temporaries) from every folder the
//    launcher writes its own files in: the data folder, its content, media and runs folders
//    and each run's folder, and for every game the settings name a folder of (installDir,
//    movingFrom) its ".tarvo" folder and each build's staging folder;
//  - the folder check's probe "<kWriteTestPrefix><pid>" and the judgement's probe of the drive's
//    modes (platform::kModeProbePrefix) from each of those game folders;
//  - the ".tarvo" folder of each of those game folders when it holds nothing or only a
//    "launcher.lock" that no process holds (an uninstall or the end of a move cut off just
//    before it removed the folder); not in the new folder of a pending move, which start-up's
//    move settling clears.
// The game's own files and the player's are never looked at. Each entry removed is an Info line
// (target tarvo_launcher::startup). Called once by start-up, before anything writes, on the
// start-up thread.
void remove_leftover_files(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace tarvo::launcher
