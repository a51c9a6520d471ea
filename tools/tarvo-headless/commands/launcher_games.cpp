// Operations on games: view ID, publish ID, show_main.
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

const OperationRegistration view_op{Operation{"view", {ArgKind::Text}, view}};
const OperationRegistration publish_op{Operation{"publish", {ArgKind::Text}, publish}};
const OperationRegistration show_main_op{Operation{"show_main", {}, show_main}};

}  // namespace

}  // namespace tarvo::headless
