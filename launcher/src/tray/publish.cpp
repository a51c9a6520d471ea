// publish_game: the only sender of "game-changed", and the keeper of the tray icon.
#include <cmath>

#include <fmt/format.h>

#include "launcher/launcher_state.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/game_view.hpp"
#include "tarvo/launcher/launcher.hpp"
#include "tarvo/launcher/tray.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTrayTarget = "tarvo_launcher::tray";

// The return after the switch covers a JobKind value outside the listed cases.
std::string_view working_label(JobKind job) {
  switch (job) {
    case JobKind::Install: return "Installing";
    case JobKind::Update: return "Updating";
    case JobKind::Repair: return "Repairing";
    case JobKind::Move: return "Moving";
  }
  return "Installing";
}

// What the tray shows of a view.
struct TrayValues {
  bool play_enabled = false;
  TrayJobState job_state = TrayJobState::None;
  std::string_view label;
  std::uint32_t percent = 0;
};

// Only Ready enables Play. Working and Paused set the job state and label and point at their
// optional progress, and percent stays 0 when that progress is absent. Any other state leaves
// job_state None.
TrayValues tray_values(const GameView& view) {
  TrayValues values;
  values.play_enabled = std::holds_alternative<state::Ready>(view.state);
  const std::optional<ProgressView>* progress = nullptr;
  if (const auto* working = std::get_if<state::Working>(&view.state)) {
    values.job_state = TrayJobState::Working;
    values.label = working_label(working->job);
    progress = &working->progress;
  } else if (const auto* paused = std::get_if<state::Paused>(&view.state)) {
    values.job_state = TrayJobState::Paused;
    values.label = "Paused";
    progress = &paused->progress;
  }
  if (progress != nullptr && *progress) values.percent = tray_percent((*progress)->percent);
  return values;
}

// With no job the tooltip is the product name alone; with label "Updating" and percent 42 it reads
// "<product> · Updating 42%".
std::string tooltip(const TrayValues& values) {
  if (values.job_state == TrayJobState::None) return std::string(kProductName);
  return fmt::format("{} \u00b7 {} {}%", kProductName, values.label, values.percent);
}

}  // namespace

// Truncates toward zero, so 42.9 gives 42; NaN and values at or below 0 give 0, and values at or
// above the largest uint32 give that largest value.
std::uint32_t tray_percent(double percent) {
  // Casting NaN or a value outside the target's range is undefined: clamp first.
  if (std::isnan(percent) || percent <= 0) return 0;
  if (percent >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(percent);
}

// Pause and Resume share the id "pause" and appear only while a job is working or paused, so the
// menu's shape depends on job_state.
TrayMenu build_tray_menu(std::string_view game_name, bool play_enabled, TrayJobState job_state) {
  TrayMenu menu;
  menu.push_back(TrayMenuItem::item("open", fmt::format("Open {}", kProductName), true));
  menu.push_back(TrayMenuItem::item("play", fmt::format("Play {}", game_name), play_enabled));
  menu.push_back(TrayMenuItem::separator_line());
  if (job_state == TrayJobState::Working) menu.push_back(TrayMenuItem::item("pause", "Pause downloads", true));
  if (job_state == TrayJobState::Paused) menu.push_back(TrayMenuItem::item("pause", "Resume downloads", true));
  menu.push_back(TrayMenuItem::item("check", "Check for updates", true));
  menu.push_back(TrayMenuItem::separator_line());
  menu.push_back(TrayMenuItem::item("quit", "Quit", true));
  return menu;
}

void publish_game(Launcher& launcher, std::string_view game) {
  const GameView view = game_view(launcher, game);

  // Only the first configured game drives the tray; every game still gets the event at the end.
  if (!launcher.config.games.empty() && launcher.config.games.front().id == game) {
    const TrayValues values = tray_values(view);
    // Compared and stored under the tray lock, which is let go before the tray is touched.
    enum class Change { None, Tooltip, MenuAndTooltip };
    const Change change = launcher_state(launcher).tray_state.with([&](TrayState& shown) {
      // Nothing changed in name, Play state, job state or percent, so neither the menu nor the
      // tooltip is touched.
      if (shown.name && *shown.name == view.name && shown.play_enabled == values.play_enabled &&
          shown.job_state == values.job_state && shown.percent == values.percent) {
        return Change::None;
      }
      // When only the percent differs, the tooltip alone is set; the menu depends on name, Play
      // state and job state only.
      const bool rebuild = !shown.name || *shown.name != view.name || shown.play_enabled != values.play_enabled ||
                           shown.job_state != values.job_state;
      shown = TrayState{values.percent, values.play_enabled, values.job_state, view.name};
      return rebuild ? Change::MenuAndTooltip : Change::Tooltip;
    });
    if (change != Change::None) {
      if (const TrayIconPtr tray = launcher.app->tray_by_id(kMainTrayId)) {
        if (change == Change::MenuAndTooltip) {
          const auto set = tray->set_menu(build_tray_menu(view.name, values.play_enabled, values.job_state));
          // A menu failure is only logged, and the tooltip is still set.
          if (!set) core::log::warn(kTrayTarget, "tray menu: {}", set.error());
        }
        (void)tray->set_tooltip(tooltip(values));
      }
    }
  }

  (void)launcher.app->emit_all("game-changed", game_view_json(view));
}

}  // namespace tarvo::launcher
