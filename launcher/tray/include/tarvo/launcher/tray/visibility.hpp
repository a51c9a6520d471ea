#pragma once
// Bringing the main window back, and keeping each web view's own visibility in step with its
// window, so a hidden page stops painting and its timers slow down.

#include <cstdint>

#include "tarvo/launcher/app/app_handle.hpp"

namespace tarvo::launcher {

// What was last applied to the main window's web view: 0 nothing yet, 1 hidden, 2 visible.
// The shell's window-event handler compares its computed visibility with it and calls
// set_webview_visible only on a change. Process-wide; any thread.
std::uint8_t main_view_visibility();

// Whether the desktop shows the launcher's tray icon. The shell keeps it current from its
// start on (it asks again whenever a tray host may have come or gone); true until then, so a
// program without a desktop watch keeps the tray behaviour. Process-wide; any thread.
void set_tray_available(bool available);
bool tray_available();

// Puts the window away to the tray, for a close with closeToTray on and while the game runs
// ("Minimise to tray"): its web view marked hidden, then the window hidden, or minimised when
// the desktop has no tray (hidden, nothing could bring it back; minimised, the taskbar still
// can). show_window brings it back from either. Failures are ignored. Any thread, no launcher
// lock held.
void close_main_window_to_tray(AppWindow& window);

// Un-minimises, shows and focuses the window labelled "main"; nothing when it does not exist.
// Failures of the window calls are ignored. Any thread, no launcher lock held.
void show_main_window(AppHandle& app);

// Un-minimises and shows `window` and marks its web view visible; does not focus it. Failures
// are ignored. Any thread, no launcher lock held.
void show_window(AppWindow& window);

// Records the main window's new visibility (label "main" only), then posts to the UI thread a
// task that applies it to the window's web view. A post that cannot be queued is ignored. Any
// thread, no launcher lock held.
void set_webview_visible(AppWindow& window, bool visible);

// Applies `visible` to the web view; a failure is logged as "WebView2 IsVisible({}): {}" and not
// retried. Runs on the UI thread, as the task set_webview_visible posts.
void put_controller_visible(bool visible, WebViewController& controller);

}  // namespace tarvo::launcher
