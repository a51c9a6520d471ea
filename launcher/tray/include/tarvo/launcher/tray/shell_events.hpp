#pragma once
// What the desktop program does with the events of its windows and of its tray icon. Qt-free:
// the shell turns Qt's events into these, and tests drive them over the recording handle.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/launcher/app/app_handle.hpp"
#include "tarvo/launcher/app/config.hpp"

namespace tarvo::launcher {

enum class WindowEvent : std::uint8_t { Resized, Moved, ScaleFactorChanged, CloseRequested, Other };

// Whether a requested close goes ahead.
enum class CloseAnswer : std::uint8_t { Allow, Prevent };

// Handles one event of window `label`. Events of "pet" are left alone. For "main", a resize, a
// move or a change of screen or scale calls `layout_pet` (the owner of the pet's state keeps the
// pet window on the main window's top edge); a resize (Qt's minimise and
// restore included) applies the web view's visibility (shown and not minimised) when it differs
// from what was last applied. A close request reads `close_to_tray` (the player's setting, read
// afresh): on, the close is prevented and the window put away (close_main_window_to_tray: hidden,
// or minimised on a desktop without a tray); off, the application is asked to exit with 0 and
// the close goes ahead. Runs on the UI thread.
CloseAnswer handle_window_event(AppHandle& app, std::string_view label, WindowEvent event,
                                const std::function<bool()>& close_to_tray, const std::function<void()>& layout_pet);

// A mouse event on the tray icon.
struct TrayIconEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  enum class Button : std::uint8_t { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool released = true;
};

// A released left click shows the main window; every other event does nothing (the desktop
// opens the menu on a right click). UI thread.
void handle_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

// The launcher-core work behind the tray items. The shell fills these with the core's
// operations; each may be empty while the core lacks it, and then the item does nothing more.
struct TrayActions {
  // The kind of the game's state ("working", "paused", "ready", …).
  std::function<std::string(const std::string& game)> state_kind;
  // Pauses the game's running job; errors are dropped.
  std::function<void(const std::string& game)> pause_job;
  // Resumes the game's interrupted job; errors are dropped.
  std::function<void(const std::string& game)> resume_job;
  // Starts the background update check of every idle game on a thread of its own.
  std::function<void()> check_in_background;
  // Starts the game on a thread of its own.
  std::function<void(const std::string& game)> play_in_background;
};

// Acts on the tray menu item `id` for the first configured game: "open" shows the main window;
// "pause" pauses a working job and resumes a paused one, and does nothing in any other state
// (a stale "Pause downloads" must not start a download); "check" shows the main window and
// starts the background check; "play" starts the game; "quit" asks to exit with 0. Other ids,
// and a configuration without games, do nothing. UI thread.
void handle_tray_menu_event(AppHandle& app, const std::vector<GameConfig>& games, const TrayActions& actions,
                            std::string_view id);

}  // namespace tarvo::launcher
