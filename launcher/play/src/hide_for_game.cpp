#include <algorithm>
#include <utility>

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
  // The copy ended while the window went away: its exit may have looked for a hidden launcher
  // before the record, or brought it back before the hide landed.
  if (copy_ended(exit)) bring_launcher_back(launcher);
}

void bring_launcher_back(Launcher& launcher) {
  // Looked at before the record is taken: a copy whose end comes after the look finds the record
  // still set and brings the launcher back itself.
  if (any_copy_running(launcher)) return;
  const bool was_hidden = launcher_state(launcher).hidden_for_game.with([](bool& h) { return std::exchange(h, false); });
  if (!was_hidden) return;
  if (const AppWindowPtr main = launcher.app->window(kMainWindowLabel)) {
    show_window(*main);
    (void)main->set_focus();
  }
}

}  // namespace tarvo::launcher
