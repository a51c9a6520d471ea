/*
 * Builds the self-update context of the running launcher from the built-in updater settings and
 * the app's version. Events are broadcast through emit_all on the app handle when there is one,
 * and a restart runs the exit cleanup and then executes the program with the original arguments.
 */
#include <memory>

#include "tarvo/launcher/app/app_context.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::launcher {

SelfUpdateContext launcher_update_context(AppHandlePtr app, std::vector<std::string> original_args,
                                          std::function<void()> exit_cleanup) {
  SelfUpdateContext context;
  context.settings = builtin_updater_settings();
  context.running_version = std::string(app_context().version);
  context.send_event = [app](std::string_view event, std::string_view payload) {
    if (app) (void)app->emit_all(event, payload);
  };
  auto args = std::make_shared<const std::vector<std::string>>(std::move(original_args));
  auto cleanup = std::make_shared<const std::function<void()>>(std::move(exit_cleanup));
  context.restart = [args, cleanup](const std::filesystem::path& program) -> std::expected<void, std::string> {
    // restart_program comes back only when the exec failed, so its text always becomes the error.
    return std::unexpected(restart_program(program, *args, *cleanup));
  };
  return context;
}

}  // namespace tarvo::launcher
