#pragma once
// Where the game writes its player log: $XDG_CONFIG_HOME/<company>/<product>. The problem
// report, play and the extra game windows all read it from here.

#include <filesystem>
#include <optional>

#include "tarvo/launcher/app/config.hpp"

namespace tarvo::launcher {

// The game's player-log folder; none without a configuration folder, or when `company` or
// `product` is not one plain path component (empty, ".", "..", or holding "/" or NUL), so a
// configured name can never point outside the configuration folder. Reads the environment
// only; any thread.
std::optional<std::filesystem::path> player_log_dir(const PlayerLog& names);

// "Player.log" in `folder`.
std::filesystem::path player_log_path(const std::filesystem::path& folder);

}  // namespace tarvo::launcher
