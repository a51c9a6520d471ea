/*
 * Turns tray icon clicks and tray menu items into launcher actions: each handler ends in
 * show_main_window, a TrayActions callback or an exit request, and the menu handler only ever acts
 * for the first configured game, so a second game's state is never read.
 */
#include "tarvo/launcher/tray/shell_events.hpp"
#include "tarvo/launcher/tray/visibility.hpp"

namespace tarvo::launcher {

void handle_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left && event.released) {
    show_main_window(app);
  }
}

void handle_tray_menu_event(AppHandle& app, const std::vector<GameConfig>& games, const TrayActions& actions,
                            std::string_view id) {
  if (games.empty()) return;
  const std::string game = games.front().id;
  if (id == "pause") {
    // An empty state_kind yields an empty kind, which matches neither branch, so "pause" then does
    // nothing.
    const std::string kind = actions.state_kind ? actions.state_kind(game) : std::string();
    if (kind == "working") {
      if (actions.pause_job) actions.pause_job(game);
    } else if (kind == "paused") {
      if (actions.resume_job) actions.resume_job(game);
    }
  } else if (id == "check") {
    show_main_window(app);
    if (actions.check_in_background) actions.check_in_background();
  } else if (id == "open") {
    show_main_window(app);
  } else if (id == "play") {
    if (actions.play_in_background) actions.play_in_background(game);
  } else if (id == "quit") {
    app.request_exit(0);
  }
}

}  // namespace tarvo::launcher
