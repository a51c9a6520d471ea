#pragma once
// Removing an installed build from its game folder.

#include <filesystem>

#include "tarvo/core/error.hpp"

namespace tarvo::core {

// Deletes the files the installed manifest lists, then the folders that became empty (deepest
// first), the state folder `.tarvo` with everything in it, and the game folder itself when
// nothing is left in it. Files the manifest does not list (the player's, the game's own) stay,
// and so do the folders that hold them. Without a readable installed manifest no game file is
// deleted, but the state folder still goes. A file held by another process is waited for up to
// kRetryBudget; a stop leaves the state folder, so running it again carries on.
// Errors: the Io "read" of the installed manifest (nothing deleted), Io "delete" or InUse for a
// game file (later files and the state folder stay), Io "delete" with the state folder's path.
// Called by the launcher's uninstall and, after a move, for the old folder; blocks its thread.
Result<void> delete_install_files(const std::filesystem::path& install);

}  // namespace tarvo::core
