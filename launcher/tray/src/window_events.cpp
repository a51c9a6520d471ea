#include "tarvo/launcher/tray/shell_events.hpp"
#include "tarvo/launcher/tray/visibility.hpp"

namespace tarvo::launcher {

namespace {

// Shown and not minimised: only then can the player see the page.
void reapply_main_visibility(AppHandle& app) {
  const AppWindowPtr main = app.window(kMainWindowLabel);
  if (!main) return;
  const bool wanted = main->is_visible() && !main->is_minimized();
  const std::uint8_t record = wanted ? 2 : 1;
  if (main_view_visibility() != record) set_webview_visible(*main, wanted);
}

}  // namespace

CloseAnswer handle_window_event(AppHandle& app, std::string_view label, WindowEvent event,
                                const std::function<bool()>& close_to_tray, const std::function<void()>& layout_pet) {
  if (label == kPetWindowLabel) return CloseAnswer::Allow;
  const bool main = label == kMainWindowLabel;
  if (main && (event == WindowEvent::Resized || event == WindowEvent::Moved ||
               event == WindowEvent::ScaleFactorChanged)) {
    layout_pet();
  }
  if (main && event == WindowEvent::Resized) reapply_main_visibility(app);
  if (event != WindowEvent::CloseRequested) return CloseAnswer::Allow;

  if (!close_to_tray()) {
    // The tray icon and a hidden pet window would otherwise keep the program running.
    app.request_exit(0);
    return CloseAnswer::Allow;
  }
  if (const AppWindowPtr window = app.window(label)) close_main_window_to_tray(*window);
  return CloseAnswer::Prevent;
}

}  // namespace tarvo::launcher
