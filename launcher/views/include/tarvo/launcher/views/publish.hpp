#pragma once
// Publishing a game: its view goes to both windows as the event "game-changed", and the first
// configured game also drives the tray icon's menu and tooltip (the publisher, publisher.hpp,
// does both).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvo/launcher/app/app_context.hpp"
#include "tarvo/launcher/app/app_handle.hpp"
#include "tarvo/launcher/app/locked.hpp"

namespace tarvo::launcher {

class Launcher;
struct GameView;

// What a tray job state means.
enum class TrayJobState : std::uint8_t { None = 0, Working = 1, Paused = 2 };

// What the tray showed last. Starts with no name, so the first publication of the first game
// always builds the menu.
struct TrayState {
  std::uint32_t percent = 0;
  bool play_enabled = false;
  TrayJobState job_state = TrayJobState::None;
  std::optional<std::string> name;
  bool operator==(const TrayState&) const = default;
};

// What the tray is to show for a view of the first game: the state (name always set) and the
// tooltip's word for the job ("Installing" … "Moving", "Paused"; empty without a job).
struct TrayWanted {
  TrayState state;
  std::string_view label;
  bool operator==(const TrayWanted&) const = default;
};

// Pure.
TrayWanted tray_wanted(const GameView& view);

// Brings the tray up to `wanted`: the menu when the name, the Play flag or the job state
// changed from `shown` (or nothing was shown yet), the tooltip when anything shown changed,
// nothing otherwise. `shown` is compared and stored under its lock, which is let go before the
// tray is touched. A menu the tray refuses is logged ("tray menu: {}"), other failures dropped.
// The publisher's thread.
void show_on_tray(AppHandle& app, Locked<TrayState>& shown, const TrayWanted& wanted);

// The tray menu: "Open Tarvo Launcher", "Play {game name}" (enabled only when `play_enabled`),
// a separator, "Pause downloads" or "Resume downloads" (only while a job works or is paused),
// "Check for updates", a separator, "Quit". Pure; the shell also builds its first menu with it.
TrayMenu build_tray_menu(std::string_view game_name, bool play_enabled, TrayJobState job_state);

// The tooltip's percent for a progress percent: clamped to 0..4294967295 and truncated, NaN as 0.
std::uint32_t tray_percent(double percent);

// Rebuilds the game's view and sends it as "game-changed" to every window before it returns;
// for the first configured game it also queues the tray's update (show_on_tray) on the
// publisher's thread. Never fails. Called after every change of a game's status, from any
// thread, with no launcher lock held. Progress goes through Publisher::progress instead.
void publish_game(Launcher& launcher, std::string_view game);

}  // namespace tarvo::launcher
