#pragma once
// The game folder's lock for the job, until the engine's own lock routine takes its place.
#include <filesystem>

#include "tarvo/core/error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::jobs_detail {

// Creates `.tarvo` in `game`, opens `.tarvo/launcher.lock` (never through a link) and takes an
// exclusive flock on it without waiting. Errors: Io "create" of the state folder, Io "open" and
// Io "lock" of the lock file ("another launcher is using this folder" when it is held).
core::Result<platform::UniqueFd> lock_game_folder(const std::filesystem::path& game);

}  // namespace tarvo::launcher::jobs_detail
