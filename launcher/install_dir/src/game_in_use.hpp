#pragma once
// The test that guards a commit, for the commands that take the game's files away from under
// it: an uninstall and either road of a move.

#include <filesystem>
#include <optional>
#include <string>

#include "tarvo/core/manifest.hpp"

namespace tarvo::launcher {

class Launcher;

// The player's in-use sentence ("{path} is in use; close the game and try again") when any
// process runs the build's launch executable from `folder` (the main copy, extra windows, or a
// copy started outside the launcher); none otherwise, and none for a build without one. Asks
// the launcher's executable probe. The command's blocking thread.
std::optional<std::string> game_in_use(const Launcher& launcher, const std::filesystem::path& folder,
                                       const core::Manifest& manifest);

}  // namespace tarvo::launcher
