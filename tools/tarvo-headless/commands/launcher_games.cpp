// Operations on games: view ID, publish ID, show_main; and kept_calls, how many handle calls the
// driver holds for reading back.
#include "launcher_ops.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/launcher/tray/visibility.hpp"

namespace tarvo::headless {

namespace {

// The game's view as it stands, without an update check.
OpResult view(LauncherSession& session, const OpArgs& args) {
  return launcher::game_view_json(launcher::game_view(session.launcher(), args.text(0)));
}

// Answers once the tray's update, which the publisher's thread makes, is out too.
OpResult publish(LauncherSession& session, const OpArgs& args) {
  launcher::publish_game(session.launcher(), args.text(0));
  session.launcher().publisher().flush();
  return std::nullopt;
}

OpResult show_main(LauncherSession& session, const OpArgs&) {
  launcher::show_main_window(*session.launcher().app);
  return std::nullopt;
}

// The driver prints each call as it comes and reads none back: any it keeps would grow with
// every game start and every tray change for as long as it runs.
OpResult kept_calls(LauncherSession& session, const OpArgs&) {
  return std::to_string(session.app().calls().size());
}

const OperationRegistration view_op{Operation{"view", {ArgKind::Text}, view}};
const OperationRegistration publish_op{Operation{"publish", {ArgKind::Text}, publish}};
const OperationRegistration show_main_op{Operation{"show_main", {}, show_main}};
const OperationRegistration kept_calls_op{Operation{"kept_calls", {}, kept_calls}};

}  // namespace

}  // namespace tarvo::headless
