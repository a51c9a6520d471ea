#include "launcher_state.hpp"
#include "tarvo/launcher/tray/visibility.hpp"
#include "tarvo/launcher/play/watch.hpp"

namespace tarvo::launcher {

void hide_launcher_for_game(bool hide_for_tray, const CopyExitPtr& exit, Launcher& launcher) {
  if (!hide_for_tray) return;
  // A copy that already ended has had (or is having) its exit handled; hiding now would leave
  // the launcher hidden with no game to bring it back.
  if (exit && exit->exited.load(std::memory_order_acquire)) return;
  const AppWindowPtr main = launcher.app->window(kMainWindowLabel);
  if (!main) return;
  // The player hid it already: the game's exit must not bring it back.
  if (!main->is_visible()) return;
  set_webview_visible(*main, false);
  (void)main->hide();
  launcher_state(launcher).hidden_for_game.with([](bool& hidden) { hidden = true; });
}

}  // namespace tarvo::launcher
