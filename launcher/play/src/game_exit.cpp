// The exit-waiting thread of the copy play started, and what every copy's end shares with it.
#include <algorithm>

#include "launcher_state.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/play/game_exit.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/launcher/tray/visibility.hpp"
#include "tarvo/launcher/play/watch.hpp"
#include "copy_wait.hpp"
#include "not_started.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

}  // namespace

// The payload of the "game-exited" event: exitCode is null when the wait failed, and the problem
// key is present only when a quick-exit cause was found.
std::string game_exited_json(std::string_view game_id, std::uint64_t seconds, std::optional<std::int32_t> exit_code,
                             bool hung, const std::optional<std::string>& problem) {
  core::json::Writer w(false);
  w.begin_object();
  w.key("gameId");
  w.string(game_id);
  w.key("seconds");
  w.unsigned_integer(seconds);
  w.key("exitCode");
  if (exit_code) {
    w.signed_integer(*exit_code);
  } else {
    w.null();
  }
  w.key("hung");
  w.boolean(hung);
  if (problem) {
    w.key("problem");
    w.string(*problem);
  }
  w.end_object();
  return w.take();
}

// Runs until the copy ends, then finishes its runtime entry and run record, brings the main window
// back, checks updates and emits "game-exited" to every window.
void wait_game_exit_thread(std::shared_ptr<Launcher> launcher, StartedCopy copy) {
  const auto waited = wait_for_copy_end(*launcher_state(*launcher).services.processes, copy.process, *copy.exit);
  core::log::info(kTarget, "game exited: {}", copy_end_text(waited));

  const core::Clock::time_point ended = launcher->clock.now();
  const std::uint64_t seconds = whole_seconds_since(copy.started, ended);
  const std::optional<std::int32_t> exit_code =
      waited ? std::optional<std::int32_t>(static_cast<std::int32_t>(*waited)) : std::nullopt;
  // Judged on the same span as `seconds`, taken from the one `ended` reading.
  const std::optional<std::string> problem = quick_exit_cause(copy.program, exit_code, ended - copy.started);
  if (problem) log_started_nothing(copy.game_id, "Play", *problem, copy.program.executable);
  // Wall-clock time for the record, from the UTC clock in whole seconds.
  const std::string ended_at = core::rfc3339_from_unix(launcher->clock.now_utc().seconds);

  launcher_state(*launcher).runtime.with([&](RuntimeTable& table) {
    const auto it = table.find(copy.game_id);
    // A game no longer in the table is skipped here; its run record is still finished below.
    if (it == table.end()) return;
    it->second.playing_since.reset();
    if (auto& last = it->second.last_run) {
      last->ended_at = ended_at;
      last->seconds = seconds;
      last->exit_code = exit_code;
    }
  });

  on_game_exit(launcher->runs_dir, launcher->clock, copy.run_id, seconds, exit_code, copy.player_log);

  // Read back after on_game_exit wrote the record: only a hang not marked busy makes the exit
  // "hung", so a run with only busy hangs reports false.
  bool hung = false;
  for (const RunRecord& run : runs_of_game(launcher->runs_dir, copy.game_id)) {
    if (run.id != copy.run_id) continue;
    hung = std::any_of(run.hangs.begin(), run.hangs.end(), [](const Hang& h) { return !h.busy; });
    break;
  }

  after_game_exit(*launcher, copy.game_id);
  (void)launcher->app->emit_all("game-exited", game_exited_json(copy.game_id, seconds, exit_code, hung, problem));
}

// The end steps shared by every copy; bring_launcher_back decides itself whether any copy still
// runs and the window must stay away.
void after_game_exit(Launcher& launcher, std::string_view game) {
  bring_launcher_back(launcher);
  check_updates(launcher, game);
}

}  // namespace tarvo::launcher
