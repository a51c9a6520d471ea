// Starting and steering a game's jobs. Each returns as soon as the job's thread is told.
#include "bodies.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/jobs/carry_player_files.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/launcher/play/extra_windows.hpp"
#include "tarvo/launcher/play/end_stuck.hpp"
#include "tarvo/launcher/views/publish.hpp"

namespace tarvo::launcher::commands::bodies {

namespace {

Outcome answered(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return std::string("null");
}

}  // namespace

Outcome start_install(Invocation& call) { return answered(start_job(*call.launcher, call.text(0), JobKind::Install)); }
Outcome start_update(Invocation& call) { return answered(start_job(*call.launcher, call.text(0), JobKind::Update)); }
Outcome start_repair(Invocation& call) { return answered(start_job(*call.launcher, call.text(0), JobKind::Repair)); }

Outcome pause_job(Invocation& call) { return answered(control_job(*call.launcher, call.text(0), JobAction::Pause)); }

Outcome cancel_job(Invocation& call) { return answered(control_job(*call.launcher, call.text(0), JobAction::Cancel)); }

Outcome resume_job(Invocation& call) { return answered(resume_job(*call.launcher, call.text(0))); }

Outcome dismiss_error(Invocation& call) {
  dismiss_job_error(*call.launcher, call.text(0));
  return std::string("null");
}

// The sentence a move left in the game's view, to the one page that takes it first; a later
// call answers null and changes nothing. The taker's view loses it with the publication.
Outcome take_move_note(Invocation& call) {
  const std::optional<std::string> note = take_untold_move_note(*call.launcher, call.text(0));
  if (!note) return std::string("null");
  publish_game(*call.launcher, call.text(0));
  core::json::Writer w(false);
  w.string(*note);
  return w.take();
}

// Refusals the page explains itself (busy, not installed, …) are outcomes, not errors. Runs on
// its pool thread: the start checks files and may fetch the channel document.
Outcome play(Invocation& call) {
  const auto outcome = play(*call.launcher, call.text(0));
  if (!outcome) return std::unexpected(outcome.error());
  return play_outcome_json(*outcome);
}

// One more game window, numbered 2, 3 or 4.
Outcome play_another(Invocation& call) {
  const auto outcome = play_another_blocking(*call.launcher, call.text(0));
  if (!outcome) return std::unexpected(outcome.error());
  return play_outcome_json(*outcome);
}

// Ends the stuck copies, then answers what play answers.
Outcome end_stuck_game(Invocation& call) {
  const auto outcome = end_stuck_game_blocking(*call.launcher, call.text(0));
  if (!outcome) return std::unexpected(outcome.error());
  return play_outcome_json(*outcome);
}

}  // namespace tarvo::launcher::commands::bodies
