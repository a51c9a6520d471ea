// What the tray shows of a game (menu, tooltip) and publish_game, a status change's road to the
// publisher.
#include <cmath>

#include <fmt/format.h>

#include "launcher_state.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/views/publisher.hpp"
#include "tarvo/launcher/views/publish.hpp"

namespace tarvo::launcher {

namespace {

// The log target for tray warnings.
constexpr std::string_view kTrayTarget = "tarvo_launcher::tray";

std::string_view working_label(JobKind job) {
  switch (job) {
    case JobKind::Install: return "Installing";
    case JobKind::Update: return "Updating";
    case JobKind::Repair: return "Repairing";
    case JobKind::Move: return "Moving";
  }
  // Reached only for a value outside the enumerators, which then reads as installing.
  return "Installing";
}

// With no job, the tooltip is the product name alone. Otherwise it gives the job's word and
// percent, for example "{product} · Updating 42%".
std::string tooltip(const TrayWanted& wanted) {
  if (wanted.state.job_state == TrayJobState::None) return std::string(kProductName);
  return fmt::format("{} \u00b7 {} {}%", kProductName, wanted.label, wanted.state.percent);
}

}  // namespace

// Fractions are dropped: 99.9 gives 99, and -3 or NaN gives 0.
std::uint32_t tray_percent(double percent) {
  // Casting NaN or a value outside the target's range is undefined: clamp first.
  if (std::isnan(percent) || percent <= 0) return 0;
  if (percent >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(percent);
}

TrayMenu build_tray_menu(std::string_view game_name, bool play_enabled, TrayJobState job_state) {
  TrayMenu menu;
  menu.push_back(TrayMenuItem::item("open", fmt::format("Open {}", kProductName), true));
  menu.push_back(TrayMenuItem::item("play", fmt::format("Play {}", game_name), play_enabled));
  menu.push_back(TrayMenuItem::separator_line());
  // Pause and Resume share the id "pause". At most one of them appears, and neither does without a
  // job.
  if (job_state == TrayJobState::Working) menu.push_back(TrayMenuItem::item("pause", "Pause downloads", true));
  if (job_state == TrayJobState::Paused) menu.push_back(TrayMenuItem::item("pause", "Resume downloads", true));
  menu.push_back(TrayMenuItem::item("check", "Check for updates", true));
  menu.push_back(TrayMenuItem::separator_line());
  menu.push_back(TrayMenuItem::item("quit", "Quit", true));
  return menu;
}

TrayWanted tray_wanted(const GameView& view) {
  TrayWanted wanted;
  wanted.state.name = view.name;
  // Play is enabled only in the Ready state.
  wanted.state.play_enabled = std::holds_alternative<state::Ready>(view.state);
  const std::optional<ProgressView>* progress = nullptr;
  if (const auto* working = std::get_if<state::Working>(&view.state)) {
    wanted.state.job_state = TrayJobState::Working;
    wanted.label = working_label(working->job);
    progress = &working->progress;
  } else if (const auto* paused = std::get_if<state::Paused>(&view.state)) {
    wanted.state.job_state = TrayJobState::Paused;
    wanted.label = "Paused";
    progress = &paused->progress;
  }
  // A job with no progress yet shows 0 percent.
  if (progress != nullptr && *progress) wanted.state.percent = tray_percent((*progress)->percent);
  return wanted;
}

void show_on_tray(AppHandle& app, Locked<TrayState>& shown, const TrayWanted& wanted) {
  enum class Change { None, Tooltip, MenuAndTooltip };
  // The comparison and the store happen under the one lock. For example, a change from 40 to 41
  // percent on the same job only rewrites the tooltip.
  const Change change = shown.with([&](TrayState& now) {
    if (now == wanted.state) return Change::None;
    // An unset name forces a rebuild, so the first publication always builds the menu.
    const bool rebuild =
        !now.name || now.name != wanted.state.name || now.play_enabled != wanted.state.play_enabled ||
        now.job_state != wanted.state.job_state;
    now = wanted.state;
    return rebuild ? Change::MenuAndTooltip : Change::Tooltip;
  });
  if (change == Change::None) return;
  const TrayIconPtr tray = app.tray_by_id(kMainTrayId);
  if (!tray) return;
  if (change == Change::MenuAndTooltip) {
    const std::string& name = *wanted.state.name;
    const auto set = tray->set_menu(build_tray_menu(name, wanted.state.play_enabled, wanted.state.job_state));
    if (!set) core::log::warn(kTrayTarget, "tray menu: {}", set.error());
  }
  (void)tray->set_tooltip(tooltip(wanted));
}

// Only forwards to the launcher's publisher, which sends the view before returning.
void publish_game(Launcher& launcher, std::string_view game) { launcher.publisher().publish(game); }

}  // namespace tarvo::launcher
