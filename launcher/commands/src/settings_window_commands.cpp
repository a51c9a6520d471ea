// The settings page's patch, the title bar's buttons, quitting, and links and the logs folder
// handed to the desktop. All run on the UI thread.
#include <filesystem>
#include <system_error>

#include "bodies.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/launcher/tray/visibility.hpp"

namespace tarvo::launcher::commands::bodies {

namespace {

Outcome opened(const AppResult& result) {
  if (!result) return std::unexpected(result.error());
  return std::string("null");
}

}  // namespace

Outcome update_settings(Invocation& call) {
  const auto settings = apply_settings_patch(call.launcher->settings_store(), std::get<SettingsPatch>(call.args.at(0)));
  if (!settings) return std::unexpected(settings.error());
  return settings->serialize();
}

// The folder is made again when it was deleted; a failure there is the opener's to report.
Outcome open_logs_folder(Invocation& call) {
  (void)core::create_private_folder(call.paths->logs_dir);
  return opened(call.app.open_folder(call.paths->logs_dir.string()));
}

// Only web links leave the launcher; the scheme is compared in lower case, byte for byte.
Outcome open_url(Invocation& call) {
  const std::string& url = call.text(0);
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return std::unexpected(std::string("Only web links can be opened."));
  }
  return opened(call.app.open_url(url));
}

Outcome win_minimize(Invocation& call) {
  if (const AppWindowPtr main = call.app.window(kMainWindowLabel)) (void)main->minimize();
  return std::string("null");
}

// closeToTray is read at every call, so a change of the setting applies to the next click.
Outcome win_close(Invocation& call) {
  if (!call.launcher->settings().close_to_tray) {
    call.app.request_exit(0);
    return std::string("null");
  }
  if (const AppWindowPtr main = call.app.window(kMainWindowLabel)) close_main_window_to_tray(*main);
  return std::string("null");
}

Outcome quit_app(Invocation& call) {
  call.app.request_exit(0);
  return std::string("null");
}

}  // namespace tarvo::launcher::commands::bodies
