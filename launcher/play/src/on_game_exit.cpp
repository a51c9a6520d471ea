/*
 * Closes the record of a finished run. on_game_exit first copies the player log into the run's
 * folder when a log path is given. Then, in a single change_run, it sets the end time, the length,
 * the exit code and whether the log copy succeeded, and notes whether the last recorded hang was
 * still open.
 */
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/play/game_exit.hpp"
#include "tarvo/launcher/play/player_log.hpp"
#include "tarvo/launcher/play/runs.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::watch";

}  // namespace

void on_game_exit(const std::filesystem::path& runs_dir, core::Clock& clock, std::string_view run_id,
                  std::uint64_t seconds, std::optional<std::int32_t> exit_code,
                  const std::optional<std::filesystem::path>& player_log) {
  const bool log_copied = player_log && copy_player_log(*player_log, runs_dir / std::string(run_id));
  const std::string ended_at = core::rfc3339_from_unix(clock.now_utc().seconds);

  bool frozen_at_end = false;
  (void)change_run(runs_dir, run_id, [&](RunRecord& run) {
    run.ended_at = ended_at;
    run.seconds = seconds;
    run.exit_code = exit_code;
    run.log_copied = log_copied;
    // An open hang is a last entry that has no lasted_seconds and is not marked busy.
    frozen_at_end = !run.hangs.empty() && !run.hangs.back().lasted_seconds && !run.hangs.back().busy;
  });
  // Logged after the change: the run-records lock admits no other lock, the log's included.
  if (frozen_at_end) core::log::warn(kTarget, "run {}: the game was still not responding when it ended", run_id);
}

}  // namespace tarvo::launcher
