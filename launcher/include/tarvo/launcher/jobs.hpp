#pragma once
// Jobs: one run of the update engine for a game (install, update, repair or move) on a thread
// of its own, holding the game folder's lock file while the engine works, reporting progress
// into the game's runtime record and ending finished, paused, cancelled or failed.
// Launcher::start_job, control_job and resume_job (launcher.hpp) start and steer them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tarvo/core/progress.hpp"
#include "tarvo/core/update.hpp"
#include "tarvo/launcher/launcher.hpp"

namespace tarvo::launcher {

// What a finished job reports: the engine's report, under its keys.
using JobReport = core::UpdateReport;

// The payload of "job-finished".
struct JobFinished {
  std::string game_id;
  JobKind kind = JobKind::Install;
  JobReport report;
};

// {"gameId":…,"kind":"install",…,"report":{…}}.
std::string job_finished_json(const JobFinished& finished);

// Hash threads and the free-space reserve every job hands the engine.
inline constexpr std::uint64_t kJobHashThreads = 4;
inline constexpr std::uint64_t kJobDiskMargin = 67'108'864;

// The number of download workers for the connections setting and the rate limit in KiB/s:
// the setting within 1..32 and, with a limit, at most one worker per 256 KiB/s, at least one.
// Pure; the job and tarvo-headless's update commands.
std::uint64_t download_workers_for(std::uint64_t connections, std::uint64_t limit_kbps);

// The job: brings `folder` to the game's target build on `channel` and ends in the game's
// runtime record, the settings (a move's bookkeeping), the log, the event "job-finished" (on
// success only, after the closing update check). Never fails. The body of the thread "job-{id}".
void run_job(Launcher& launcher, const std::string& game, JobKind kind, const std::filesystem::path& folder,
             const std::string& channel, const JobControl& control);

// Stores the engine's report as the game's progress and publishes the game. The engine's
// threads call it, with no launcher lock held.
void job_progress_callback(Launcher& launcher, std::string_view game, const core::ProgressSnapshot& snapshot);

}  // namespace tarvo::launcher
