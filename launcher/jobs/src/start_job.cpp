// start_job and the thread it starts.
#include "launcher_state.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/platform/threads.hpp"

namespace tarvo::launcher {

// Starts the body on a named platform thread and detaches it, so nobody joins it; a failure
// returns only the platform error's message.
std::expected<void, std::string> start_named_thread(std::string name, std::function<void()> body) {
  auto thread = platform::start_named_thread(std::move(name), std::move(body));
  if (!thread) return std::unexpected(std::move(thread.error().message));
  thread->detach();
  return {};
}

std::expected<void, std::string> start_job(Launcher& launcher, std::string_view game_id, JobKind kind) {
  // An unknown game id stops here with the lookup's own error text, before any runtime record is
  // made for it.
  if (auto found = find_game_config(launcher.config.games, game_id); !found)
    return std::unexpected(std::move(found.error()));
  const std::string game(game_id);
  const std::optional<std::filesystem::path> folder = launcher.install_dir(game);
  if (!folder) return std::unexpected(std::string("Choose an install folder first."));
  std::string channel_name = launcher.channel(game);
  // The same control is stored in the game's record and captured by the thread, which passes it to
  // run_job.
  const JobControl control;

  const std::optional<std::string> refused =
      launcher_state(launcher).runtime.with([&](RuntimeTable& table) -> std::optional<std::string> {
        GameRuntime& record = table[game];
        // Tested and set under one hold, so of two starts exactly one gets through.
        if (record.job) return "A download is already running.";
        if (record.playing_since || record.exe_in_use) return "Close the game before updating.";
        // Clears the last job's error, interrupted mark and progress, so the view shows this job
        // from a fresh start.
        record.job_control = control;
        record.job = kind;
        record.last_job = kind;
        record.interrupted_job.reset();
        record.job_error.reset();
        record.progress.reset();
        return std::nullopt;
      });
  if (refused) return std::unexpected(*refused);
  publish_game(launcher, game);

  // The lambda holds a shared pointer to the launcher, keeping it alive for as long as the
  // detached thread runs.
  auto started = launcher_state(launcher).services.start_thread(
      "job-" + game,
      [self = launcher.shared_from_this(), game, kind, folder = *folder, channel_name = std::move(channel_name),
       control] { run_job(*self, game, kind, folder, channel_name, control); });
  if (!started) {
    // Nothing will ever clear the mark otherwise, and the game would show as working for good.
    launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
      GameRuntime& record = table[game];
      // Only the running marks are undone; last_job keeps the kind that failed to start.
      record.job.reset();
      record.job_control.reset();
    });
    publish_game(launcher, game);
    return std::unexpected(std::move(started.error()));
  }
  // Success means only that the thread started; run_job reports how the job ends.
  return {};
}

}  // namespace tarvo::launcher
