#pragma once
// The game's windows on an X11 display, through the EWMH conventions that window managers
// keep (_NET_CLIENT_LIST, _NET_WM_PID, _NET_ACTIVE_WINDOW, _NET_WM_PING). Without that list
// the top-level windows are the root's children, or under a manager that frames them, the
// windows it marked with WM_STATE inside its frames.
//
// X has no verdict of its own on hung windows, so a window that offers the ping protocol is hung
// while a ping sent to it has gone unanswered for 5 s or more; a window without the protocol is
// never hung.

#include <memory>
#include <optional>
#include <string>

#include "tarvo/platform/window_system.hpp"

namespace tarvo::platform {

// Opens a connection to `display` (none: $DISPLAY). None when it cannot be opened. Each
// connection serves one thread at a time; a watch thread opens its own.
std::unique_ptr<WindowSystem> open_x11_window_system(const std::optional<std::string>& display = std::nullopt);

}  // namespace tarvo::platform
