#pragma once
// The window operations the pet needs, by label ("main", "pet"): questions about a window and
// the cursor, placements, showing and hiding, click-through and events to one label. The Qt
// shell answers them on its UI thread; tests script them. Nothing of a toolkit appears here.
//
// Threads: any thread may call any function. A toolkit form sends a question to its UI thread
// and waits (bounded) for the answer; changes are posted without waiting. Never call it while
// holding the PetState mutex.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "tarvo/launcher/app_handle.hpp"

namespace tarvo::launcher {

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

template <class T>
using WindowAnswer = std::expected<T, std::string>;

class PetWindowOps {
 public:
  virtual ~PetWindowOps() = default;

  // Look-up: whether a window with this label exists now. Not a question to the UI thread.
  virtual bool has_window(std::string_view label) = 0;

  // --- questions (answered by the UI thread) ------------------------------------------------
  virtual WindowAnswer<bool> is_visible(std::string_view label) = 0;
  virtual WindowAnswer<bool> is_minimized(std::string_view label) = 0;
  // The client area's top-left corner and size, physical pixels.
  virtual WindowAnswer<PhysicalPoint> client_position(std::string_view label) = 0;
  virtual WindowAnswer<PhysicalSize> client_size(std::string_view label) = 0;
  virtual WindowAnswer<double> scale_factor(std::string_view label) = 0;
  // The top edge (physical) of the work area of the screen nearest to the window; fails when
  // there is no such screen.
  virtual WindowAnswer<std::int32_t> work_area_top(std::string_view label) = 0;
  // The cursor's screen position, physical pixels.
  virtual WindowAnswer<std::pair<double, double>> cursor_position() = 0;

  // --- changes (posted to the UI thread) ----------------------------------------------------
  virtual AppResult set_position(std::string_view label, PhysicalPoint at) = 0;
  virtual AppResult set_size(std::string_view label, PhysicalSize size) = 0;
  virtual AppResult show(std::string_view label) = 0;
  virtual AppResult hide(std::string_view label) = 0;
  // On: clicks pass through the window to whatever lies beneath.
  virtual AppResult set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // Tells the window's web view whether it can be seen (so a hidden page stops painting).
  virtual void set_webview_visible(std::string_view label, bool visible) = 0;
  // Sends `event` with its JSON payload to the pages of the windows with this label only.
  virtual AppResult emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace tarvo::launcher
