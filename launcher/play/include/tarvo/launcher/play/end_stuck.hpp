#pragma once
// Ending the stuck copies of the game when the player asks for it after Play answered "stuck".

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tarvo/core/clock.hpp"
#include "tarvo/platform/process.hpp"
#include "tarvo/launcher/play/play.hpp"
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

// The command end_stuck_game: decides the start as Play does (its refusals and error texts come
// back unchanged, before anything is ended), ends the stuck copies of the game's executable,
// logs "ended {} stuck cop{} of the game", leaves the note "stuck, ended by the player ({})"
// for the next run record, waits up to about 5 s (20 tries, 250 ms apart on the launcher's
// clock) for the executable to be free, then answers what play answers. Blocks for two
// update checks and the ends; a blocking-pool thread, no launcher lock held.
std::expected<PlayOutcome, std::string> end_stuck_game_blocking(Launcher& launcher, std::string_view game);

}  // namespace tarvo::launcher
