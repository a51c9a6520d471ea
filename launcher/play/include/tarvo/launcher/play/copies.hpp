#pragma once
// Copies of the game that run without the launcher's knowledge, their main window, and
// whether a copy merely runs or is stuck. Play asks before it starts the game, ending stuck
// copies asks which ones to end, and the watch thread looks for the game's main window.
// Everything runs on the calling thread and takes no lock of the launcher.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tarvo/core/clock.hpp"
#include "tarvo/platform/process.hpp"
#include "tarvo/platform/window_system.hpp"

namespace tarvo::launcher {

// The processes that run `executable` itself (the same file by device and inode, seen through
// /proc/<pid>/exe), in ascending process id order. Only processes whose image has the same file
// name are looked at closely; an image that was deleted is no copy, and neither is another
// install's file of the same name. Empty when the process list cannot be read.
std::vector<platform::ProcessId> find_running_copies(platform::ProcessOps& processes,
                                                     const std::filesystem::path& executable);

// The search for a process's main window: its largest visible top-level window without an
// owner. `best_area` starts below any real area, so even an empty window is taken.
struct MainWindowSearch {
  platform::ProcessId pid = 0;
  std::optional<platform::WindowId> best;
  std::int64_t best_area = -1;
};

// One step of the search, for `window` of process `window_pid`: a window of another process,
// an invisible or an owned one is passed over; otherwise it becomes the best when its area is
// strictly larger, so the first of equal windows stays.
void find_main_window_proc(MainWindowSearch& search, platform::ProcessId window_pid, const platform::WindowInfo& window);

// The main window of `pid`, searched over its windows in the system's order.
std::optional<platform::WindowId> find_main_window(platform::WindowSystem& windows, platform::ProcessId pid);

// Whether the copy `pid` is stuck. With a main window: the system reports the window hung and it
// leaves a ping unanswered for 2 s (no ping when it is not reported hung). Without one: the copy
// is at least 60 s old and used under 100 ms of processor time across a 2 s sleep on `clock`
// (a failed second reading counts as idle, a failed first one as 0 ms). A process that cannot
// be opened or whose start time cannot be read is not stuck. Blocks up to about 2 s.
bool is_copy_stuck(platform::ProcessOps& processes, platform::WindowSystem& windows, core::Clock& clock,
                   platform::ProcessId pid);

}  // namespace tarvo::launcher
