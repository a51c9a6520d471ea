// Starting the game: play ID (answers the outcome, or the player's error text), tray_play ID
// (the tray's Play on its own thread, answered once that thread has ended), end_stuck_game ID
// (ends the stuck copies, then answers as play), play_another ID (an extra game window). The end
// of play's copy arrives later as the event game-exited; the operation wait game-exited waits
// for it. Extra windows end without an event.
#include <thread>

#include "launcher_ops.hpp"
#include "tarvo/launcher/play/end_stuck.hpp"
#include "tarvo/launcher/play/extra_windows.hpp"
#include "tarvo/launcher/play/play.hpp"

namespace tarvo::headless {

namespace {

OpResult play(LauncherSession& session, const OpArgs& args) {
  auto outcome = play(session.launcher(), args.text(0));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return launcher::play_outcome_json(*outcome);
}

OpResult tray_play(LauncherSession& session, const OpArgs& args) {
  std::thread thread(launcher::play_thread, session.launcher().shared_from_this(), args.text(0));
  thread.join();
  return std::nullopt;
}

OpResult play_another(LauncherSession& session, const OpArgs& args) {
  auto outcome = launcher::play_another_blocking(session.launcher(), args.text(0));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return launcher::play_outcome_json(*outcome);
}

OpResult end_stuck_game(LauncherSession& session, const OpArgs& args) {
  auto outcome = launcher::end_stuck_game_blocking(session.launcher(), args.text(0));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return launcher::play_outcome_json(*outcome);
}

const OperationRegistration play_op{Operation{"play", {ArgKind::Text}, play}};
const OperationRegistration tray_play_op{Operation{"tray_play", {ArgKind::Text}, tray_play}};
const OperationRegistration play_another_op{Operation{"play_another", {ArgKind::Text}, play_another}};
const OperationRegistration end_stuck_game_op{Operation{"end_stuck_game", {ArgKind::Text}, end_stuck_game}};

}  // namespace

}  // namespace tarvo::headless
