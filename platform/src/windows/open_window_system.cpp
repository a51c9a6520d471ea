/*
 * Picks the window system: X11 when DISPLAY names a display that can be opened, and otherwise a
 * NullWindowSystem.
 */
#include <cstdlib>
#include <string>

#include "tarvo/platform/window_system.hpp"
#include "tarvo/platform/x11_window_system.hpp"

namespace tarvo::platform {

std::unique_ptr<WindowSystem> open_window_system() {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    if (auto x11 = open_x11_window_system(std::string(display))) return x11;
  }
  return std::make_unique<NullWindowSystem>();
}

}  // namespace tarvo::platform
