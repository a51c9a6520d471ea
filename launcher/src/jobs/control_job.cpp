// Launcher::control_job and Launcher::resume_job: the player's pause, cancel and resume.
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/launcher/jobs.hpp"
#include "tarvo/launcher/tray.hpp"

namespace tarvo::launcher {

void Launcher::control_job(std::string_view game, JobAction action) {
  // The control is returned out of runtime.with, so request() below runs after that callback has
  // finished.
  const std::optional<JobControl> running = runtime.with([&](const RuntimeTable& table) -> std::optional<JobControl> {
    const auto it = table.find(game);
    // A record whose job slot is empty counts as not running, even when it still has a
    // job_control.
    if (it == table.end() || !it->second.job) return std::nullopt;
    return it->second.job_control;
  });
  if (running) {
    // The job thread reads the action once the engine returns and finishes the work.
    running->request(action);
    return;
  }
  // With no running job, only Cancel does anything; any other action is dropped.
  if (action != JobAction::Cancel) return;

  // Discards a paused or left-over download.
  if (const std::optional<std::filesystem::path> folder = install_dir(game)) {
    (void)core::remove_tree(core::staging_dir(*folder));
  }
  // find rather than operator[]: a game without a record gets none made here.
  runtime.with([&](RuntimeTable& table) {
    const auto it = table.find(game);
    if (it == table.end()) return;
    it->second.interrupted_job.reset();
    it->second.progress.reset();
    it->second.job_error.reset();
  });
  publish_game(*this, game);
}

std::expected<void, std::string> Launcher::resume_job(std::string_view game) {
  const std::optional<JobKind> kind = runtime.with([&](const RuntimeTable& table) -> std::optional<JobKind> {
    const auto it = table.find(game);
    if (it == table.end()) return std::nullopt;
    const GameRuntime& record = it->second;
    // Order of choice: the interrupted job, then the game's last job, then Update for an installed
    // game and Install otherwise.
    if (record.interrupted_job) return record.interrupted_job;
    if (record.last_job) return record.last_job;
    return record.installed ? JobKind::Update : JobKind::Install;
  });
  // Only an unknown game fails here; any error from start_job is returned as it is.
  if (!kind) return std::unexpected(std::string("unknown game"));
  return start_job(game, *kind);
}

}  // namespace tarvo::launcher
