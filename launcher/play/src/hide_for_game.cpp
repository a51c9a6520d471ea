#include <algorithm>

#include "launcher_state.hpp"
#include "tarvo/launcher/tray/visibility.hpp"
#include "tarvo/launcher/play/watch.hpp"

namespace tarvo::launcher {

namespace {

bool copy_ended(const CopyExitPtr& exit) { return exit && exit->exited.load(std::memory_order_acquire); }

// Whether a copy of any game still runs (started by play, or an extra window).
bool any_copy_running(Launcher& launcher) {
  return launcher_state(launcher).runtime.with([](const RuntimeTable& table) {
    return std::ranges::any_of(table, [](const auto& entry) {
      return entry.second.playing_since.has_value() || !entry.second.extra_windows.empty();
    });
  });
}

}  // namespace

void hide_launcher_for_game(bool hide_for_tray, const CopyExitPtr& exit, Launcher& launcher) {
  if (!hide_for_tray) return;
  // A copy that already ended has had (or is having) its exit handled; hiding now would leave
  // the launcher hidden with no game to bring it back.
  if (copy_ended(exit)) return;
  const AppWindowPtr main = launcher.app->window(kMainWindowLabel);
  if (!main) return;
  // The player hid it already: the game's exit must not bring it back.
  if (!main->is_visible()) return;
  // Recorded before the window goes, so an end of the game from here on finds something to
  // bring back.
  Locked<bool>& hidden = launcher_state(launcher).hidden_for_game;
  hidden.with([](bool& h) { h = true; });
  // Into the tray, or minimised on a desktop without one (hidden, nothing could bring it back).
  close_main_window_to_tray(*main);
  if (!copy_ended(exit)) return;
  // The copy ended while the window went away. Its exit may have looked for a hidden launcher
  // before the record, or brought it back before the hide landed. While a copy still runs
  // (this one's end not yet done, or another copy), the record is left set (set again, should
  // that exit have taken it already) for the end of the last one; otherwise the hide is undone
  // here. The show is queued behind the hide on the UI thread, so it lands last.
  if (any_copy_running(launcher)) {
    hidden.with([](bool& h) { h = true; });
    return;
  }
  hidden.with([](bool& h) { h = false; });
  show_window(*main);
  (void)main->set_focus();
}

}  // namespace tarvo::launcher
