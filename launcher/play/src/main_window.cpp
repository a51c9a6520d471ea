/*
 * Picks a process's main window as its largest visible window that has no owner: find_main_window
 * passes each of the process's windows to find_main_window_proc, which keeps the best so far in a
 * MainWindowSearch.
 */
#include "tarvo/launcher/play/copies.hpp"

namespace tarvo::launcher {

void find_main_window_proc(MainWindowSearch& search, platform::ProcessId window_pid, const platform::WindowInfo& window) {
  if (window_pid != search.pid || !window.visible || window.owned) return;
  const std::int64_t area = (static_cast<std::int64_t>(window.rect.right) - window.rect.left) *
                            (static_cast<std::int64_t>(window.rect.bottom) - window.rect.top);
  // The comparison is strict, so when two windows have the same area, the first one seen stays the
  // best.
  if (area > search.best_area) {
    search.best = window.id;
    search.best_area = area;
  }
}

std::optional<platform::WindowId> find_main_window(platform::WindowSystem& windows, platform::ProcessId pid) {
  MainWindowSearch search{.pid = pid};
  for (const auto& window : windows.windows_of(pid)) find_main_window_proc(search, pid, window);
  return search.best;
}

}  // namespace tarvo::launcher
