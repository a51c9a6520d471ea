// Moving and uninstalling: move_install ID PATH, uninstall_game ID.
#include "launcher_ops.hpp"
#include "tarvo/launcher/install_dir/move.hpp"

namespace tarvo::headless {

namespace {

// Moves game ID (argument 0) to PATH (argument 1) and blocks until the move ends; a failure's text
// becomes the operation's error unchanged, and a success is answered as the move outcome's JSON.
OpResult move_install(LauncherSession& s, const OpArgs& a) {
  auto outcome = launcher::move_install_blocking(s.launcher(), a.text(0), a.text(1));
  if (!outcome) return std::unexpected(outcome.error());
  return launcher::move_outcome_json(*outcome);
}

// Works like move_install but takes only the game ID, and answers with the game's view as JSON
// once the uninstall returns.
OpResult uninstall_game(LauncherSession& s, const OpArgs& a) {
  auto view = launcher::uninstall_game_blocking(s.launcher(), a.text(0));
  if (!view) return std::unexpected(view.error());
  return launcher::game_view_json(*view);
}

// Each entry gives the operation's name, its argument kinds in order, and its handler.
const OperationRegistration ops[] = {
    OperationRegistration{Operation{"move_install", {ArgKind::Text, ArgKind::Text}, move_install}},
    OperationRegistration{Operation{"uninstall_game", {ArgKind::Text}, uninstall_game}},
};

}  // namespace

}  // namespace tarvo::headless
