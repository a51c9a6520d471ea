#pragma once
// The game's windows as the launcher sees them: finding a process's windows, the foreground
// window, bringing a window to the front and telling whether it still answers.
//
// Backends: the null one (no windows; where the display offers no way to see other programs'
// windows, every copy of the game counts as windowless), the X11 one (x11_window_system.hpp),
// and for tests an in-memory and a file-backed one (tarvo_testing).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tarvo/platform/process.hpp"

namespace tarvo::platform {

// A top-level window; 0 is no window.
using WindowId = std::uint64_t;

// Window edges in screen pixels; right and bottom lie just past the window.
struct WindowRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct WindowInfo {
  WindowId id = 0;
  bool visible = false;
  // Has an owner window (a dialog or tool window of another window), so it is no main window.
  bool owned = false;
  WindowRect rect;
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// Every call may come from any thread; a backend serialises what it must. No call takes a lock
// of the launcher.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The top-level windows of process `pid`, in the system's enumeration order.
  virtual std::vector<WindowInfo> windows_of(ProcessId pid) = 0;

  // The window that has the keyboard focus now; none when no window has it or it cannot be told.
  virtual std::optional<WindowId> foreground_window() = 0;

  // The process that owns `window`; none when it is unknown or the window is gone.
  virtual std::optional<ProcessId> window_process(WindowId window) = 0;

  // Asks for `window` to become the foreground window. False when the request could not be made.
  virtual bool bring_to_front(WindowId window) = 0;

  // Whether the window is known to have stopped answering. A window that offers no way to tell
  // is never hung; nor is a window that is gone.
  virtual bool is_hung(WindowId window) = 0;

  // Sends the window a message that needs an answer and waits up to `timeout` for it. True when
  // it answered in time. Blocks the calling thread.
  virtual bool ping(WindowId window, std::chrono::milliseconds timeout) = 0;

  // Whether the window still exists.
  virtual bool exists(WindowId window) = 0;
};

// No windows at all: every question gets the answer of a window that is not there.
class NullWindowSystem final : public WindowSystem {
 public:
  std::vector<WindowInfo> windows_of(ProcessId) override { return {}; }
  std::optional<WindowId> foreground_window() override { return std::nullopt; }
  std::optional<ProcessId> window_process(WindowId) override { return std::nullopt; }
  bool bring_to_front(WindowId) override { return false; }
  bool is_hung(WindowId) override { return false; }
  bool ping(WindowId, std::chrono::milliseconds) override { return false; }
  bool exists(WindowId) override { return false; }
};

// The backend for the session this process runs in: X11 when $DISPLAY names a display that
// opens, else the null backend. Reads $DISPLAY on each call; any thread may call it, and each
// answer serves one thread at a time (a watch thread opens its own).
std::unique_ptr<WindowSystem> open_window_system();

}  // namespace tarvo::platform
