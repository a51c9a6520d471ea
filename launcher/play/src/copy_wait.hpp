#pragma once
// Waiting for a started copy of the game to end, shared by the exit-waiting threads of play's
// copy and of the extra game windows.

#include <cstdint>
#include <expected>
#include <string>

#include "tarvo/core/clock.hpp"
#include "tarvo/launcher/play/copy_exit.hpp"
#include "tarvo/platform/process.hpp"

namespace tarvo::launcher {

// Waits for the copy to end without reaping it, so its final processor time can be read into
// `exit`, then reaps it and sets `exit.exited`. The exit code (0..255, or 128 + the signal), or
// the failure of the wait. Blocks the exit-waiting thread.
std::expected<int, platform::OsError> wait_for_copy_end(platform::ProcessOps& processes,
                                                        const platform::SpawnedProcess& child, CopyExit& exit);

// "exit status 3", or the wait's error text: how a log line tells the end.
std::string copy_end_text(const std::expected<int, platform::OsError>& end);

// Whole seconds from `started` to `now`; 0 when the clock went back.
std::uint64_t whole_seconds_since(core::Clock::time_point started, core::Clock::time_point now);

}  // namespace tarvo::launcher
