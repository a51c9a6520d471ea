#pragma once
// Stand-in for the launcher core's visibility module until it lands: the main window's
// visibility record and the three operations the shell's handlers use, with the same meaning.

#include <atomic>
#include <cstdint>

#include "tarvo/launcher/app_handle.hpp"

namespace tarvo::launcher::pending {

inline std::atomic<std::uint8_t>& main_record() {
  static std::atomic<std::uint8_t> record{0};
  return record;
}

inline std::uint8_t main_view_visibility() { return main_record().load(); }

inline void set_webview_visible(AppWindow& window, bool visible) {
  if (window.label() == kMainWindowLabel) main_record().store(visible ? 2 : 1);
  (void)window.post_to_webview([visible](WebViewController& view) { (void)view.put_is_visible(visible); });
}

inline void show_main_window(AppHandle& app) {
  const AppWindowPtr main = app.window(kMainWindowLabel);
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  set_webview_visible(*main, true);
  (void)main->set_focus();
}

}  // namespace tarvo::launcher::pending
