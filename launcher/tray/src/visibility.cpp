#include "tarvo/launcher/tray/visibility.hpp"

#include <atomic>

#include "tarvo/core/log.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kVisibilityTarget = "tarvo_launcher::visibility";

// Trivially destructible, so threads still running while the process ends may use it.
std::atomic<std::uint8_t> g_main_view_visibility{0};
std::atomic<bool> g_tray_available{true};

}  // namespace

std::uint8_t main_view_visibility() { return g_main_view_visibility.load(); }

void set_tray_available(bool available) { g_tray_available.store(available); }

bool tray_available() { return g_tray_available.load(); }

void close_main_window_to_tray(AppWindow& window) {
  set_webview_visible(window, false);
  if (tray_available()) {
    (void)window.hide();
  } else {
    (void)window.minimize();
  }
}

void show_main_window(AppHandle& app) {
  const AppWindowPtr main = app.window(kMainWindowLabel);
  if (!main) return;
  show_window(*main);
  (void)main->set_focus();
}

void show_window(AppWindow& window) {
  (void)window.unminimize();
  (void)window.show();
  set_webview_visible(window, true);
}

void set_webview_visible(AppWindow& window, bool visible) {
  // Stored before the task is queued, so a reader sees the requested state while it waits.
  if (window.label() == kMainWindowLabel) g_main_view_visibility.exchange(visible ? 2 : 1);
  (void)window.post_to_webview([visible](WebViewController& controller) { put_controller_visible(visible, controller); });
}

void put_controller_visible(bool visible, WebViewController& controller) {
  const AppResult result = controller.put_is_visible(visible);
  if (!result) core::log::warn(kVisibilityTarget, "WebView2 IsVisible({}): {}", visible, result.error());
}

}  // namespace tarvo::launcher
