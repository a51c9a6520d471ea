#pragma once
// What Play judges before the game starts, one decision per file: the way to the game's folder
// and the folder itself (way_to_folder.cpp), the entries of the build (build_entries.cpp),
// everything else under the folder (every_entry.cpp), what the player left open (left_open.cpp),
// and the program found through them (program_to_run.cpp). Blocks on the disk;
// called by Play on its thread.

#include <expected>
#include <filesystem>
#include <string>

#include "../folder_control.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::folder_rule {

// The game's folder as judged on the way to it.
struct JudgedFolder {
  // The folder, open (O_PATH) as judged.
  platform::UniqueFd fd;
  // The folder itself, the player's, was open to others (its bits, its ACL, or what it hands its
  // new entries) with OpenEntries::Leave; closed with OpenEntries::Close.
  bool was_open = false;
};

// The way from the root folder to the game's folder `folder`, judged as the install judged it:
// every level the player's or root's and closed to others, the folder itself the player's and
// closed to others. The folder itself, the player's, that others may change (a mod tool left it
// open to a group) is closed as its entries are, as `open` says; a drive mounted read-only for
// everyone changes for nobody. The answer is the folder as judged; else "Could not start the
// game: {reason}" when it is not there, or a sentence naming what others could change and what
// the player can do.
std::expected<JudgedFolder, std::string> way_to_folder(const std::filesystem::path& folder, OpenEntries open);

}  // namespace tarvo::launcher::folder_rule
