// The start-up record and the short commands of the setup steps.
#include <string>

#include "bodies.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::launcher::commands {

// The start-up record both pages ask for first.
struct BootstrapView {
  std::string launcher_version;
  bool first_run = false;
  std::vector<GameView> games;
  Settings settings;
  std::map<std::string, std::string> links;
  std::string platform;
  std::optional<std::string> blocker;  // always none: there is no blocked start screen
  std::string flavor;
  bool report_upload = false;
};

}  // namespace tarvo::launcher::commands

namespace tarvo::core::json {

template <>
struct Record<launcher::commands::BootstrapView> {
  using V = launcher::commands::BootstrapView;
  static constexpr std::string_view name = "BootstrapView";
  static constexpr auto fields = std::make_tuple(
      field("launcherVersion", &V::launcher_version), field("firstRun", &V::first_run), field("games", &V::games),
      field("settings", &V::settings), field("links", &V::links), field("platform", &V::platform),
      field("blocker", &V::blocker), field("flavor", &V::flavor), field("reportUpload", &V::report_upload));
};

}  // namespace tarvo::core::json

namespace tarvo::launcher::commands::bodies {

namespace {

constexpr std::string_view kNotInstalled = "The game is not installed.";

Outcome opened(const AppResult& result) {
  if (!result) return std::unexpected(result.error());
  return std::string("null");
}

}  // namespace

// Nothing is fetched or checked here: the page asks for fresh views afterwards.
Outcome bootstrap(Invocation& call) {
  Launcher& launcher = *call.launcher;
  BootstrapView view;
  view.settings = launcher.settings();
  view.launcher_version = TARVO_LAUNCHER_VERSION;
  view.first_run = !view.settings.setup_done;
  for (const GameConfig& game : launcher.config.games) view.games.push_back(game_view(launcher, game.id));
  view.links = launcher.config.links;
  view.platform = std::string(platform::os_name());
  view.flavor = "live";
  view.report_upload = launcher.config.report_api.has_value() && !launcher.config.report_api->upload.empty();
  return core::json::to_compact(view);
}

// The launcher's volumes when it is registered (tarvo-headless may list its own), else the
// machine's.
Outcome list_drives(Invocation& call) {
  std::vector<DriveInfo> drives =
      call.launcher != nullptr ? enumerate_drives(*call.launcher) : enumerate_drives(Volumes::system());
  // A mount point whose name is not UTF-8 would reach the page as another folder's name.
  std::erase_if(drives, [](const DriveInfo& drive) { return core::utf8_lossy(drive.root) != drive.root; });
  return core::json::to_compact(drives);
}

// The start-at-login entry first (it logs its own failure), then one settings change. An entry
// refused for what it would start (logged) does not hold up the set-up: the setting says it is off.
Outcome complete_setup(Invocation& call) {
  const bool asked = call.flag(0);
  const bool start_with_windows = set_start_with_windows(asked).has_value() && asked;
  const auto settings = call.launcher->settings_store().save_change([start_with_windows](Settings& s) {
    s.setup_done = true;
    s.start_with_windows = start_with_windows;
  });
  if (!settings) return std::unexpected(settings_not_saved(settings.error()));
  return settings->serialize();
}

// The folder is not tested here: the opener refuses one that is gone.
Outcome open_install_folder(Invocation& call) {
  const auto folder = call.launcher->install_dir(call.text(0));
  if (!folder) return std::unexpected(std::string(kNotInstalled));
  return opened(call.app.open_folder(folder->string()));
}

Outcome create_desktop_shortcut(Invocation&) {
  if (auto made = create_shortcut(); !made) return std::unexpected(made.error());
  return std::string("null");
}

Outcome open_applications(Invocation& call) { return opened(call.app.open_folder("/Applications")); }

}  // namespace tarvo::launcher::commands::bodies
