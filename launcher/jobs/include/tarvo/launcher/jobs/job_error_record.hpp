#pragma once
// Why the last job of a game folder failed, kept beside its paused download, so that a new start
// of the launcher shows the game as the running one did: with the sentence that says what the
// player must do (a file of theirs in the build's way, a link at a level the build writes), not
// as a download paused at 100 % that fails again with it once resumed.
//
// The record is <install>/.tarvo/job-error.json, the player's words as the game's job error
// holds them. It lives from a failed job's end to the next job's start or the player's dismissal
// of the error, and counts only while the staging folder holds a download (the update check
// reads it only then). Written and removed by the job thread holding the folder, removed by the
// dismissal; read by the update check.

#include <filesystem>
#include <optional>

#include "tarvo/launcher/app/user_error.hpp"

namespace tarvo::launcher {

// <install>/.tarvo/job-error.json.
std::filesystem::path job_error_record_file(const std::filesystem::path& install);

// Keeps `error` as the reason of the download staged in `install`, or removes the record when
// there is no error or nothing is staged. A failure is logged and otherwise ignored: the record
// only adds words to what the next start shows.
void keep_job_error(const std::filesystem::path& install, const std::optional<UserError>& error);

// The kept reason; none when there is no record or it cannot be read, and none (logged) when
// another account could have written it: a record or state folder that is not this user's, or
// that other accounts may write.
std::optional<UserError> read_job_error(const std::filesystem::path& install);

}  // namespace tarvo::launcher
