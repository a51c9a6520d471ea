// play and the pieces of a start: the run id, the process, the tray's Play.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "launcher_state.hpp"
#include "not_started.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/play/copies.hpp"
#include "tarvo/launcher/play/copy_exit.hpp"
#include "tarvo/launcher/play/game_exit.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/launcher/play/player_log.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/launcher/tray/visibility.hpp"
#include "tarvo/launcher/play/watch.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// Whether the file open at `program` (O_PATH) is an ELF program, which the system runs without
// an interpreter being handed its path.
bool runs_by_itself(int program) {
  const platform::UniqueFd file(::open(fmt::format("/proc/self/fd/{}", program).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  char magic[4] = {};
  return file.ok() && ::pread(file.get(), magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
         std::string_view(magic, sizeof magic) == "\x7f" "ELF";
}

std::string_view kind_text(PlayOutcome::Kind kind) {
  switch (kind) {
    case PlayOutcome::Kind::Launched: return "launched";
    case PlayOutcome::Kind::AlreadyRunning: return "alreadyRunning";
    case PlayOutcome::Kind::Busy: return "busy";
    case PlayOutcome::Kind::NotInstalled: return "notInstalled";
    case PlayOutcome::Kind::UpdateRequired: return "updateRequired";
    case PlayOutcome::Kind::Maintenance: return "maintenance";
    case PlayOutcome::Kind::RepairNeeded: return "repairNeeded";
    case PlayOutcome::Kind::Stuck: return "stuck";
  }
  return "launched";
}

// The executable is in use by a copy play did not start (or no longer knows): "stuck" when one
// of the copies is, else "alreadyRunning" with the first copy's main window brought forward.
PlayOutcome answer_running_copy(Launcher& launcher, const std::filesystem::path& executable) {
  const std::vector<platform::ProcessId> copies =
      find_running_copies(*launcher_state(launcher).services.processes, executable);
  if (copies.empty()) return PlayOutcome::of(PlayOutcome::Kind::AlreadyRunning);
  std::unique_ptr<platform::WindowSystem> windows = launcher_state(launcher).services.open_windows();
  platform::NullWindowSystem no_windows;
  platform::WindowSystem& seen = windows ? *windows : no_windows;
  for (const platform::ProcessId pid : copies) {
    if (is_copy_stuck(*launcher_state(launcher).services.processes, seen, launcher.clock, pid)) {
      core::log::warn(kTarget, "Play: a copy of the game is stuck ({} running)", copies.size());
      return PlayOutcome::stuck(copies.size());
    }
  }
  if (const auto window = find_main_window(seen, copies.front())) (void)seen.bring_to_front(*window);
  return PlayOutcome::of(PlayOutcome::Kind::AlreadyRunning);
}

}  // namespace

std::string play_outcome_json(const PlayOutcome& outcome) {
  core::json::Writer w(false);
  w.begin_object();
  w.key("kind");
  w.string(kind_text(outcome.kind));
  switch (outcome.kind) {
    case PlayOutcome::Kind::UpdateRequired:
      w.key("version");
      w.string(outcome.version);
      w.key("downloadBytes");
      w.unsigned_integer(outcome.download_bytes);
      break;
    case PlayOutcome::Kind::Maintenance:
      w.key("message");
      w.string(outcome.message);
      w.key("endsAt");
      if (outcome.ends_at) {
        w.string(*outcome.ends_at);
      } else {
        w.null();
      }
      break;
    case PlayOutcome::Kind::RepairNeeded:
      w.key("files");
      w.unsigned_integer(outcome.files);
      break;
    case PlayOutcome::Kind::Stuck:
      w.key("copies");
      w.unsigned_integer(outcome.copies);
      break;
    default:
      break;
  }
  w.end_object();
  return w.take();
}

std::string new_run_id(core::Clock& clock) {
  const time_t now = static_cast<time_t>(clock.now_utc().seconds);
  struct tm local {};
  char stamp[32] = "19700101-000000";
  if (::localtime_r(&now, &local) != nullptr) (void)::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const auto random = core::random_hex(2);
  return std::string(stamp) + "-" + (random ? *random : std::string("0000"));
}

std::expected<platform::SpawnedProcess, platform::OsError> spawn_game_process(platform::ProcessOps& processes,
                                                                              const LaunchPlan& plan) {
  platform::SpawnRequest request;
  request.argv.reserve(1 + plan.manifest_args.size() + plan.launcher_args.size());
  request.argv.push_back(plan.executable.string());
  request.argv.insert(request.argv.end(), plan.manifest_args.begin(), plan.manifest_args.end());
  request.argv.insert(request.argv.end(), plan.launcher_args.begin(), plan.launcher_args.end());
  request.working_dir_fd = plan.folder.get();
  // The last check of what the judgement held, kept with the start: every level of the way is
  // closed to other accounts, so only the player can change what the path leads to after it.
  request.held_paths = {{plan.working_dir, plan.folder.get()},
                        {plan.executable.parent_path(), plan.program_folder.get()},
                        {plan.executable, plan.program.get()}};
  request.env = {{"TARVO_LAUNCHER", "1"}};
  // The system runs an ELF program from the file held, so a name swapped after the last check
  // has nothing to win; a script's interpreter needs the path itself (its $0).
  if (runs_by_itself(plan.program.get())) request.program_fd = plan.program.get();
  // What the launcher holds open (its web engine's sockets, caches, locks) is none of the game's:
  // kept by a game, it would outlive the launcher.
  request.close_other_fds = true;
  return processes.spawn(request);
}

namespace {

// play's start; `program` is set once the program to run is known.
std::expected<PlayOutcome, std::string> start_game(Launcher& launcher, std::string_view game_id,
                                                   std::optional<std::filesystem::path>& program) {
  const std::string game(game_id);
  const bool playing = launcher_state(launcher).runtime.with([&](const RuntimeTable& table) {
    const auto it = table.find(game);
    return it != table.end() && it->second.playing_since.has_value();
  });
  if (playing) return PlayOutcome::of(PlayOutcome::Kind::AlreadyRunning);

  auto decision = prepare_launch(launcher, game);
  if (!decision) return std::unexpected(std::move(decision.error()));
  if (auto* refusal = std::get_if<PlayOutcome>(&*decision)) return *refusal;
  LaunchPlan plan = std::get<LaunchPlan>(std::move(*decision));
  program = plan.executable;

  if (launcher_state(launcher).services.executable_running(plan.executable))
    return answer_running_copy(launcher, plan.executable);

  const std::string run_id = new_run_id(launcher.clock);
  plan.launcher_args.push_back("-tarvoRunId");
  plan.launcher_args.push_back(run_id);

  auto child = spawn_game_process(*launcher_state(launcher).services.processes, plan);
  if (!child) {
    return std::unexpected(fmt::format("Could not start the game: {}", start_failure_text(plan, child.error())));
  }
  // Any process may take the foreground on X11; nothing to allow first.
  core::log::info(kTarget, "launched {} (pid {}, run {})", plan.executable.string(), child->pid, run_id);

  const core::Clock::time_point started = launcher.clock.now();
  const std::string started_at = core::rfc3339_from_unix(launcher.clock.now_utc().seconds);

  std::optional<std::string> note =
      launcher_state(launcher).runtime.with([&](RuntimeTable& table) -> std::optional<std::string> {
        const auto it = table.find(game);
        if (it == table.end()) return std::nullopt;
        it->second.playing_since = started_at;
        it->second.last_run = LastRun{.started_at = started_at};
        return std::exchange(it->second.previous_copy_note, std::nullopt);
      });

  RunRecord record;
  record.id = run_id;
  record.game_id = game;
  record.window = 1;
  record.build_id = plan.build_id;
  record.version = plan.version;
  record.started_at = started_at;
  record.pid = child->pid;
  record.previous_copy = note.value_or("none");
  record_run_start(launcher.runs_dir, std::move(record));

  publish_game(launcher, game);

  const std::string on_game_start = launcher.settings().on_game_start;
  bool hide_for_tray = false;
  if (on_game_start == "close") {
    // Only a request: the exit happens on the event loop, and this start goes on to the end.
    launcher.app->request_exit(0);
  } else if (on_game_start != "keep") {
    hide_for_tray = true;
  }

  auto exit = std::make_shared<CopyExit>();

  spawn_watch_thread(launcher.shared_from_this(), run_id, child->pid, hide_for_tray, exit);

  std::optional<std::filesystem::path> player_log;
  if (const auto found = find_game_config(launcher.config.games, game); found && (*found)->player_log) {
    if (const auto folder = player_log_dir(*(*found)->player_log)) player_log = player_log_path(*folder);
  }

  const platform::ProcessId pid = child->pid;
  // Shared, as a thread body must be copyable and the child's pidfd is not.
  auto copy = std::make_shared<StartedCopy>(StartedCopy{std::move(*child), exit, started, game, run_id, std::move(player_log), started_program(plan)});
  auto waiting = launcher_state(launcher).services.start_thread(
      "game-exit", [self = launcher.shared_from_this(), copy] { wait_game_exit_thread(self, std::move(*copy)); });
  if (!waiting) {
    // Nobody would ever see this copy end: rather than show the game as playing for good, forget
    // it, so the in-use test of the executable finds it as any copy the launcher did not start.
    core::log::warn(kTarget, "not waiting for the exit of run {} (pid {}): {}", run_id, pid, waiting.error());
    launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
      if (const auto it = table.find(game); it != table.end()) it->second.playing_since.reset();
    });
    publish_game(launcher, game);
  }
  return PlayOutcome::of(PlayOutcome::Kind::Launched);
}

}  // namespace

std::expected<PlayOutcome, std::string> play(Launcher& launcher, std::string_view game_id) {
  std::optional<std::filesystem::path> program;
  auto answer = start_game(launcher, game_id, program);
  log_not_started(launcher, game_id, "Play", answer, program);
  return answer;
}

void play_thread(std::shared_ptr<Launcher> launcher, std::string game) {
  const auto outcome = play(*launcher, game);
  if (outcome && outcome->kind == PlayOutcome::Kind::Launched) return;
  show_main_window(*launcher->app);
  if (outcome) (void)launcher->app->emit_all("play-outcome", play_outcome_json(*outcome));
}

}  // namespace tarvo::launcher
