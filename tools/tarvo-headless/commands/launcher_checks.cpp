// Update checks: refresh_game ID (answers the fresh view), tray_check (one pass on its own
// thread, answered once it has ended).
#include <thread>

#include "launcher_ops.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"

namespace tarvo::headless {

namespace {

OpResult refresh_game(LauncherSession& session, const OpArgs& args) {
  return launcher::game_view_json(launcher::refresh_game_blocking(session.launcher(), args.text(0)));
}

OpResult tray_check(LauncherSession& session, const OpArgs&) {
  std::thread pass(launcher::tray_check_thread, session.launcher().shared_from_this());
  pass.join();
  return std::nullopt;
}

const OperationRegistration refresh_game_op{Operation{"refresh_game", {ArgKind::Text}, refresh_game}};
const OperationRegistration tray_check_op{Operation{"tray_check", {}, tray_check}};

}  // namespace

}  // namespace tarvo::headless
