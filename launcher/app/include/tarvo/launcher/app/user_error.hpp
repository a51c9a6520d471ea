#pragma once
// What the player is told about a failed check or job: a sentence, a code for the front-end,
// whether trying again can help, and whether the download server was out of reach.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tarvo/core/error.hpp"
#include "tarvo/core/progress.hpp"

namespace tarvo::launcher {

struct UserError {
  // One of: io, network, http, integrity, signature, invalid, diskSpace, fileInUse, cancelled,
  // notPublished.
  std::string code;
  std::string message;
  bool retryable = false;
  // The server could not be reached or failed on its side; the view shows the game offline.
  bool offline = false;
  // The job this stopped, which trying again resumes; none for a check's failure and for what
  // the launcher tells outside a job.
  std::optional<core::JobKind> job;
  bool operator==(const UserError&) const = default;
};

// The player's record of a core failure. Pure but for a failure for lack of open files, told by
// the process's limit on them now (too_many_open_files_text); any thread. The job thread stores
// it as the game's job error, the update check as its check error.
UserError error_user_text(const core::CoreError& error);

// Below this many open files at once the launcher cannot be sure to work: the limit every desktop
// gives its programs unless told otherwise, far above what an install holds.
inline constexpr std::uint64_t kEnoughOpenFiles = 1024;

// What the player is told when the launcher ran out of open files (EMFILE), by the process's soft
// and hard limit on them: when the soft one is up at the hard one and that is below
// kEnoughOpenFiles, the account's limit is too low, and how to raise it (a start again gets no
// more); otherwise something held too many, and a start again lets them go. Pure; any thread.
std::string too_many_open_files_text(std::uint64_t soft, std::uint64_t hard);

// What a job knew when it failed: the game's folder and the bytes its download still had to
// fetch (none when no progress was known).
struct JobErrorFacts {
  std::filesystem::path folder;
  std::optional<std::uint64_t> download_left;
};

// As error_user_text, for a failed install, update, repair or move: a disk that filled up, a
// folder that became read-only or out of bounds, and a folder that vanished (its disk
// unplugged, say) are told as what happened to the game's folder and what the player can do
// before Retry; the rest as error_user_text. Looks at the disk (does the folder still exist);
// called by the job thread when the job has ended.
UserError job_error_user_text(const core::CoreError& error, const JobErrorFacts& facts);

// As error_user_text, for a channel document that could not be loaded: a 404 there means the
// channel has not been published yet, which is no fault of the server. Used by the update check.
UserError channel_error_user_text(const core::CoreError& error);

// A byte count for the player in units of 1000 with one decimal, rounded up: "512 B",
// "1.6 kB", "2.0 GB"; TB is the largest unit. For what is needed or freed. Pure; any thread.
std::string format_size(std::uint64_t bytes);

// As format_size, rounded down: the free space of a disk, never more than is there ("67.1 MB"
// for 64 MiB). Pure; any thread.
std::string format_free_size(std::uint64_t bytes);

}  // namespace tarvo::launcher
