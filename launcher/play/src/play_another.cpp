// play_another_blocking and the exit-waiting thread of an extra game window.
#include <algorithm>
#include <array>
#include <system_error>

#include "launcher_state.hpp"
#include "copy_wait.hpp"
#include "not_started.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/play/extra_windows.hpp"
#include "tarvo/launcher/play/game_exit.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/play/player_log.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/launcher/play/watch.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";
// The numbers an extra window may take. play records its own copy as window 1, so each game has at
// most three extra windows at once.
constexpr std::array<std::uint32_t, 3> kWindowNumbers = {2, 3, 4};

// The lowest free number, taken under one hold of the runtime lock so two calls at the same
// moment never share one; or the refusal.
std::expected<std::uint32_t, std::string> reserve_window(Launcher& launcher, std::string_view game) {
  // Takes the first number in kWindowNumbers that is not already in extra_windows. For example,
  // with {2, 4} open it reserves 3; with {2, 3, 4} open it refuses.
  return launcher_state(launcher).runtime.with([&](RuntimeTable& table) -> std::expected<std::uint32_t, std::string> {
    const auto it = table.find(game);
    if (it == table.end()) return std::unexpected(std::string("unknown game"));
    std::vector<std::uint32_t>& open = it->second.extra_windows;
    for (const std::uint32_t number : kWindowNumbers) {
      if (std::find(open.begin(), open.end(), number) == open.end()) {
        open.push_back(number);
        return number;
      }
    }
    return std::unexpected(std::string("That's as many game windows as the launcher opens."));
  });
}

// std::erase removes every entry equal to the number. A game that is no longer in the table is
// ignored.
void free_window(Launcher& launcher, std::string_view game, std::uint32_t window) {
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    if (const auto it = table.find(game); it != table.end()) std::erase(it->second.extra_windows, window);
  });
}

}  // namespace

std::filesystem::path player_log_file_path(std::uint32_t window, const std::filesystem::path& folder) {
  return folder / fmt::format("Player-{}.log", window);
}

namespace {

// play_another_blocking's start; `program` is set once the program to run is known.
std::expected<PlayOutcome, std::string> start_another(Launcher& launcher, std::string_view game_id,
                                                      std::optional<std::filesystem::path>& program) {
  const std::string game(game_id);
  // Unlike play's start, neither a copy that is already playing nor an executable in use stops
  // this start.
  auto decision = prepare_launch(launcher, game);
  if (!decision) return std::unexpected(std::move(decision.error()));
  if (auto* refusal = std::get_if<PlayOutcome>(&*decision)) return *refusal;
  LaunchPlan plan = std::get<LaunchPlan>(std::move(*decision));
  // Set before any later step can fail, so a refusal below logs this program path instead of
  // reading the manifest.
  program = plan.executable;

  // The number is reserved before the spawn, so every failure path after this point must free it
  // again.
  const auto reserved = reserve_window(launcher, game);
  if (!reserved) return std::unexpected(reserved.error());
  const std::uint32_t window = *reserved;
  plan.launcher_args.push_back("-tarvoInstance");
  plan.launcher_args.push_back(std::to_string(window));

  std::optional<std::filesystem::path> log_file;
  if (const auto found = find_game_config(launcher.config.games, game); found && (*found)->player_log) {
    if (const auto folder = player_log_dir(*(*found)->player_log)) {
      // The game may not make the folder itself; a folder that cannot be made is its problem.
      (void)core::create_folder(*folder);
      // Each window gets its own numbered file, passed with -logFile, so copies do not write to
      // one shared log.
      log_file = player_log_file_path(window, *folder);
      plan.launcher_args.push_back("-logFile");
      plan.launcher_args.push_back(log_file->string());
    }
  }

  const std::string run_id = new_run_id(launcher.clock);
  plan.launcher_args.push_back("-tarvoRunId");
  plan.launcher_args.push_back(run_id);

  auto child = spawn_game_process(*launcher_state(launcher).services.processes, plan);
  if (!child) {
    // Frees the number that the failed spawn would have used.
    free_window(launcher, game, window);
    return std::unexpected(fmt::format("Could not start another game: {}", start_failure_text(plan, child.error())));
  }
  const platform::ProcessId pid = child->pid;
  core::log::info(kTarget, "launched game window {} (pid {}, run {})", window, pid, run_id);

  RunRecord record;
  record.id = run_id;
  record.game_id = game;
  record.window = window;
  record.build_id = plan.build_id;
  record.version = plan.version;
  record.started_at = core::rfc3339_from_unix(launcher.clock.now_utc().seconds);
  record.pid = pid;
  // An extra window never takes the previous copy's note, which play takes out of the runtime
  // table.
  record.previous_copy = "none";
  record_run_start(launcher.runs_dir, std::move(record));

  publish_game(launcher, game);

  // An extra window never ends the launcher, whatever onGameStart says.
  const std::string on_game_start = launcher.settings().on_game_start;
  // Only the other settings hide the launcher to the tray. With "close" the launcher stays shown
  // here, whereas play would request an exit.
  const bool hide_for_tray = on_game_start != "keep" && on_game_start != "close";
  auto exit = std::make_shared<CopyExit>();

  // The same CopyExit is also handed to wait_for_copy_end in the exit thread below.
  spawn_watch_thread(launcher.shared_from_this(), run_id, pid, hide_for_tray, exit);

  const core::Clock::time_point started = launcher.clock.now();
  // Held in a shared_ptr because the thread body must be copyable, while the spawned child can
  // only be moved into it once.
  auto copy = std::make_shared<StartedWindow>(
      StartedWindow{std::move(*child), exit, window, game, run_id, started, std::move(log_file), started_program(plan)});
  auto waiting = launcher_state(launcher).services.start_thread(
      "window-exit",
      [self = launcher.shared_from_this(), copy] { wait_game_window_exit_thread(self, std::move(*copy)); });
  if (!waiting) {
    // Nobody would free the number otherwise, and a fourth window would be refused for good.
    core::log::warn(kTarget, "not waiting for the exit of game window {} (pid {}): {}", window, pid, waiting.error());
    free_window(launcher, game, window);
    publish_game(launcher, game);
  }
  return PlayOutcome::of(PlayOutcome::Kind::Launched);
}

}  // namespace

std::expected<PlayOutcome, std::string> play_another_blocking(Launcher& launcher, std::string_view game_id) {
  std::optional<std::filesystem::path> program;
  auto answer = start_another(launcher, game_id, program);
  log_not_started(launcher, game_id, "Play of another game window", answer, program);
  return answer;
}

// Body of the window-exit thread; it owns the StartedWindow for the whole wait.
void wait_game_window_exit_thread(std::shared_ptr<Launcher> launcher, StartedWindow copy) {
  // Blocks until the copy ends. A failed wait leaves exit_code empty below.
  const auto waited = wait_for_copy_end(*launcher_state(*launcher).services.processes, copy.process, *copy.exit);
  core::log::info(kTarget, "game window {} exited: {}", copy.window, copy_end_text(waited));
  // The number is freed first, so a new extra window can take it even before the run record is
  // closed.
  free_window(*launcher, copy.game_id, copy.window);
  const core::Clock::time_point ended = launcher->clock.now();
  // The run's length in whole seconds between start and end, measured on the launcher's clock.
  const std::uint64_t seconds = whole_seconds_since(copy.started, ended);
  const std::optional<std::int32_t> exit_code =
      waited ? std::optional<std::int32_t>(static_cast<std::int32_t>(*waited)) : std::nullopt;
  // No event carries it for a window; the log keeps it for a report.
  if (const auto problem = quick_exit_cause(copy.program, exit_code, ended - copy.started)) {
    // Logged only when quick_exit_cause finds a cause from the program, the exit code and the
    // running time.
    log_started_nothing(copy.game_id, "Play of another game window", *problem, copy.program.executable);
  }
  // Closes the run record and copies this window's own log file into the run's folder.
  on_game_exit(launcher->runs_dir, launcher->clock, copy.run_id, seconds, exit_code, copy.log_file);
  after_game_exit(*launcher, copy.game_id);
}

}  // namespace tarvo::launcher
