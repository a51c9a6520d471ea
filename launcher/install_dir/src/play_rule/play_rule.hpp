#pragma once
// What Play judges before the game starts, one decision per file: the way to the game's folder
// (way_to_folder.cpp), the entries of the build (build_entries.cpp), what the player left open
// (left_open.cpp), and the program found through them (program_to_run.cpp). Blocks on the disk;
// called by Play on its thread.

#include <expected>
#include <filesystem>
#include <string>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::folder_rule {

// The way from the root folder to the game's folder `folder`, judged as the install judged it:
// every level the player's or root's and closed to others, the folder itself the player's. The
// answer is the folder, open (O_PATH) as judged; else "Could not start the game: {reason}" when
// it is not there, or "{folder}: " and the install check's sentence when others could change it.
std::expected<platform::UniqueFd, std::string> way_to_folder(const std::filesystem::path& folder);

}  // namespace tarvo::launcher::folder_rule
