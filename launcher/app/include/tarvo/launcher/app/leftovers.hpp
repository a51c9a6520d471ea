#pragma once
// Clearing, at start-up, the temporary files of saves that a kill interrupted.

#include <filesystem>

#include "tarvo/launcher/settings/settings.hpp"

namespace tarvo::launcher {

// Removes the "<file>.tmp<pid>" files of writers no longer running (core's
// remove_leftover_temporaries) from every folder the launcher writes its own files in: the data
// folder, its content, media and runs folders and each run's folder, and for every game the
// settings name a folder of (installDir, movingFrom) its ".tarvo" folder and each build's staging
// folder. The game's own files and the player's are never looked at. Each file removed is an
// Info line. Called once by start-up, before anything writes, on the start-up thread.
void remove_leftover_files(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace tarvo::launcher
