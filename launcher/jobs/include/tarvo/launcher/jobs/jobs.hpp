#pragma once
// Jobs: one run of the update engine for a game (install, update, repair or move) on a thread
// of its own, holding the game folder's lock file while the engine works, reporting progress
// into the game's runtime record and ending finished, paused, cancelled or failed.
// start_job, control_job and resume_job below start and steer them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/progress.hpp"
#include "tarvo/core/update.hpp"
#include "tarvo/launcher/jobs/folder_use.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/folder_states/install_folder_states.hpp"

namespace tarvo::launcher {

// What a finished job reports: the engine's report, under its keys.
using JobReport = core::UpdateReport;

// The payload of "job-finished".
struct JobFinished {
  std::string game_id;
  JobKind kind = JobKind::Install;
  JobReport report;
  // What the player should know beyond the kind's own sentence: a move's files left behind, its
  // old copy still to be removed (the move stays recorded), a cancel that came too late.
  std::optional<std::string> note;
};

// {"gameId":…,"kind":"install",…,"report":{…}}, with "note" when there is one.
std::string job_finished_json(const JobFinished& finished);

// The sentence that names what a job's commit set aside of the player's own (JobReport::set_aside:
// other names of build files it replaced, such as a copy made with `cp -al`), as paths in the
// game's folder; none when it set nothing aside. At most five names, then how many more. Pure.
// Told with "job-finished", or, when the update check or a job that then ended without its
// answer finished the commit, from the game's view (add_untold_move_note).
std::optional<std::string> set_aside_note(JobKind kind, const std::vector<core::SetAside>& set_aside);

// Hash threads and the free-space reserve every job hands the engine.
inline constexpr std::uint64_t kJobHashThreads = 4;
inline constexpr std::uint64_t kJobDiskMargin = 67'108'864;

// The number of download workers for the connections setting and the rate limit in KiB/s:
// the setting within 1..32 and, with a limit, at most one worker per 256 KiB/s, at least one.
// Pure; the job and tarvo-headless's update commands.
std::uint64_t download_workers_for(std::uint64_t connections, std::uint64_t limit_kbps);

// The answer to a command that would start or change a folder while a download or a move of
// the game is under way.
inline constexpr std::string_view kDownloadRunning = "A download is already running.";

// Marks a job of `kind` for `game` and starts its thread "job-{id}"; does not wait for it.
// Refusals: "unknown game '{}'", "Choose an install folder first.", "A download is already
// running.", "Close the game before updating.", then the system's text when the thread
// cannot start (the game is left idle). Any thread, no launcher lock held.
std::expected<void, std::string> start_job(Launcher& launcher, std::string_view game, JobKind kind);

// Pauses or cancels the game's running job; a cancel of a move in its last stage (its progress
// at finalizing, done or carrying: the commit, then the carry of the player's files, the old
// copy's removal and the save of the move's end, none of which stops) is refused with "The move
// is almost done and can no longer be cancelled: the game will be in {folder}." and the job goes
// on; the phase is read and the cancel sent under one hold of the runtime lock, and a cancel that
// found the move in that stage is refused also when the job has ended by the time the settings
// could be read (the move's end saves them). With no job
// running, a cancel discards the staged download, the paused state, its progress and the job
// error, and cancels a recorded move (cancel_move).
// Fails when that cannot be saved or was refused: transition_text's sentence, with the settings
// (in memory and on disk) still naming the move and the runtime record as it was; when a folder
// of the move cannot be seen: cancel_move's sentence, and nothing changes (the download and the
// paused state stay); when the folder's lock file cannot be opened, or the download cannot be
// removed: the player's sentence for that error (error_user_text), the download left as it was;
// when the cancel was done but what the move made could not all be removed: the sentence naming
// it (the runtime record is cleared then). Any thread, no launcher lock held.
std::expected<void, std::string> control_job(Launcher& launcher, std::string_view game, JobAction action);

// Why a cancel of a move did not take it back or end it: the text for the player, and whether
// a settings save failed (then the move stays recorded exactly as it was).
struct CancelRefusal {
  std::string text;
  bool unsaved = false;
  // The cancel was done, and `text` names what of the move's files stayed (recorded for the next
  // start to remove when it could be, as discardFrom).
  bool done = false;
};

// The cancel of a move not yet committed in `folder` (installDir in `seen`), with `folder` held
// (or without a state folder there), as decide_move answers for a cancel: the game goes back to
// its old folder when that holds its install (take_move_back, naming `folder` as discardFrom),
// and only then what the move made there goes (discard_download); what a failed removal leaves
// stays named for the next start, and the answer (`done`) says so. When the old folder holds none
// on its own drive, or is gone from it, the move ends (end_move); when either folder cannot be
// seen (a drive that is away, a damaged state) the move stays recorded, its download too, and the
// answer says which folder. A refused transition (a failed save, or the move changed meanwhile)
// is the answer too, `unsaved`, the move as it was. A committed move, or one no longer the
// game's, only loses what is staged in `folder` (a failed removal is answered, `done`). The job
// thread and control_job.
std::expected<void, CancelRefusal> cancel_move(Launcher& launcher, std::string_view game,
                                               const std::filesystem::path& folder, const GameSettings& seen);

// Starts the paused kind again, else the kind started last, else an update when installed,
// else an install. "unknown game" without a runtime record. Any thread, no launcher lock held.
std::expected<void, std::string> resume_job(Launcher& launcher, std::string_view game);

// Drops the game's job error and publishes the game, also when there was none, so the page
// always gets a view. Any thread, no launcher lock held.
void dismiss_job_error(Launcher& launcher, std::string_view game);

// Whether a job of any game is running. Takes the runtime lock; any thread.
bool any_job_running(const Launcher& launcher);

// The job: brings `folder` to the game's target build on `channel` and ends in the game's
// runtime record, the settings (a move's bookkeeping), the log, the event "job-finished" (on
// success only, after the closing update check). Never fails. The body of the thread "job-{id}".
void run_job(Launcher& launcher, const std::string& game, JobKind kind, const std::filesystem::path& folder,
             const std::string& channel, const JobControl& control);

// Whether the staging folder of `folder` lists at least one entry (also when that entry cannot
// be read). Any thread.
bool staged_data_present(const std::filesystem::path& folder);

// Whether the settings still name `folder` as installDir and `old_folder` as movingFrom: a move's
// bookkeeping acts only on the move that is still the game's. Takes the settings lock.
bool move_still_pending(const Launcher& launcher, std::string_view game, const std::filesystem::path& folder,
                        const std::string& old_folder);

// The tail of a move whose new folder `folder` holds the install: records that folder's build as
// the move's (unrecorded, nothing is deleted: a failed save is the error), then, as decide_move
// answers for the job's end, deletes the old install (not when the two folders overlap), holding
// the old folder without waiting, and clears movingFrom; only while the settings still read as
// they did. The settings lock is not held during the deletion (folder choices and moves are
// refused while movingFrom is set). An old folder held by another user keeps movingFrom for the
// next update check (an Info line); a failed deletion (a read-only old folder) keeps it too, so
// the next check or start finishes it, and is the error (also a warning). An old folder that
// cannot be seen on its own drive keeps movingFrom for a later check (an Info line). A failed
// save of the end is a warning; the next start finds the move finished. The caller holds
// `folder`. The job thread, the update check and a new move.
core::Result<void> finish_move(Launcher& launcher, const std::string& game, const std::filesystem::path& folder,
                               const std::string& old_folder);

// Why a removal of a game's files failed, as a clause for the player's sentence: the entry
// that could not go and the cause in words, never an error number ("your account may not
// delete {path}", "{path} is in use by another program", "{path} could not be deleted"). Pure.
std::string not_removed_text(const core::CoreError& error);

// Whether `error` (Io, or InUse after the waits) is the system refusing the player's account
// (EACCES, EPERM): on Linux a file some program holds open is deleted all the same. Pure.
bool refused_permission(const core::CoreError& error);

// A failed removal for the log: the error's display, but for a refusal waited out as a held
// file, which says what the system answered ("{path} could not be deleted: Operation not
// permitted (os error 1)"). Pure.
std::string removal_log_text(const core::CoreError& error);

// A paused download that no setting is to name any more goes (a folder choice's, or what a
// cancelled move made in its new folder): the staging folder and the lock file, then the state
// folder and the folder when they are empty (not the folder when it is a mount point, or in a
// folder the player may not change); an error when any
// of these cannot be removed. The caller holds the folder (its lock file is unlinked while
// held, so a second process can only lock a new one). A folder choice, a cancel and start-up.
core::Result<void> discard_download(const std::filesystem::path& folder);

// Stores the engine's report as the game's progress and wakes the publisher, which sends it
// later; never calls the desktop. The engine's threads call it, with no launcher lock held.
void job_progress_callback(Launcher& launcher, std::string_view game, const core::ProgressSnapshot& snapshot);

}  // namespace tarvo::launcher
