#pragma once
// Ending the stuck copies of the game when the player asks for it after Play answered "stuck".

#include <cstddef>
#include <filesystem>

#include "tarvo/core/clock.hpp"
#include "tarvo/platform/process.hpp"
#include "tarvo/platform/window_system.hpp"

namespace tarvo::launcher {

// Ends every copy of `executable` that tests stuck (is_copy_stuck), in the order of
// find_running_copies: the copy is held by a pidfd, its image is checked again to be that very
// file (a process that got a reused id, or a copy that meanwhile runs something else, is left
// alone), then it gets SIGKILL and up to 10 s to end. Answers how many ended within that time;
// a copy that cannot be opened, is no longer the game or outlives the wait is not counted.
// Blocks up to about 2 s per copy tested and 10 s per copy ended; the thread of
// end_stuck_game_blocking.
std::size_t end_stuck_copies(platform::ProcessOps& processes, platform::WindowSystem& windows, core::Clock& clock,
                             const std::filesystem::path& executable);

}  // namespace tarvo::launcher
