#pragma once
// A window system held in memory, for tests and for drivers that have no display: windows are
// added, changed and removed by the caller, and every request the launcher makes is recorded.

#include <functional>
#include <mutex>

#include "tarvo/platform/window_system.hpp"

namespace tarvo::platform {

class FakeWindowSystem final : public WindowSystem {
 public:
  struct Window {
    WindowId id = 0;
    ProcessId pid = 0;
    bool visible = true;
    bool owned = false;
    WindowRect rect{0, 0, 640, 480};
    bool hung = false;
    // Whether a ping gets its answer (a hung window may still answer late, or not at all).
    bool answers_ping = true;
  };

  // Adds a window after all others (the enumeration order), or replaces the one with its id.
  void put(const Window& window);
  // Changes a window in place; false when there is none with that id.
  bool change(WindowId id, const std::function<void(Window&)>& edit);
  void remove(WindowId id);
  void set_foreground(std::optional<WindowId> window);

  // Windows brought to the front, in order of the requests.
  std::vector<WindowId> raised() const;
  // Windows pinged, in order.
  std::vector<WindowId> pinged() const;

  std::vector<WindowInfo> windows_of(ProcessId pid) override;
  std::optional<WindowId> foreground_window() override;
  std::optional<ProcessId> window_process(WindowId window) override;
  // The window becomes the foreground window, as a desktop would make it.
  bool bring_to_front(WindowId window) override;
  bool is_hung(WindowId window) override;
  // Answers at once; the time-out is not waited.
  bool ping(WindowId window, std::chrono::milliseconds timeout) override;
  bool exists(WindowId window) override;

 private:
  const Window* find(WindowId id) const;

  mutable std::mutex mutex_;
  std::vector<Window> windows_;
  std::optional<WindowId> foreground_;
  std::vector<WindowId> raised_;
  std::vector<WindowId> pinged_;
};

}  // namespace tarvo::platform
