// Starting the game: play ID (answers the outcome, or the player's error text), tray_play ID
// (the tray's Play on its own thread, answered once that thread has ended). The game's end
// arrives later as the event game-exited; the operation wait game-exited waits for it.
#include <thread>

#include "launcher_ops.hpp"
#include "tarvo/launcher/play.hpp"

namespace tarvo::headless {

namespace {

OpResult play(LauncherSession& session, const OpArgs& args) {
  auto outcome = session.launcher().play(args.text(0));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return launcher::play_outcome_json(*outcome);
}

OpResult tray_play(LauncherSession& session, const OpArgs& args) {
  std::thread thread(launcher::play_thread, session.launcher().shared_from_this(), args.text(0));
  thread.join();
  return std::nullopt;
}

const OperationRegistration play_op{Operation{"play", {ArgKind::Text}, play}};
const OperationRegistration tray_play_op{Operation{"tray_play", {ArgKind::Text}, tray_play}};

}  // namespace

}  // namespace tarvo::headless
