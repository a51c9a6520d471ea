#pragma once
// The shared body of the install, update and repair commands: one run of the update engine
// against a download source, with the channel document verified and the manifest checked
// against it, the way a launcher job does it.
//
//   --source LOCATION          a local folder or ","-separated http(s) mirrors
//   --key KID=BASE64PUBLIC     a trusted document key (repeatable, at least one)
//   --game G --channel C       what to install
//   [--platform P]             the server platform (default: this machine's)
//   --dir DIR                  the game folder
//   [--connections N]          download connections (1..32, default 8)
//   [--limit-kbps N]           download limit in KiB/s (0: none)
//   [--reuse DIR]              another install of the game to take chunks from (repeatable)
//
// Progress goes to standard error as one JSON line per snapshot, the report to standard output
// as one JSON line. SIGINT or SIGTERM pauses the run (it ends with "cancelled"; the next run
// carries on). Before anything is made, the game folder is judged as the launcher judges it
// where a job starts (a drive nothing may run from, a folder others can change, ...): a refusal
// prints the launcher's sentence and makes nothing. The game folder's lock is held for the
// whole run; while another process holds it the run is refused with the launcher's sentence for
// that case.

#include <span>
#include <string>
#include <string_view>

#include "tarvo/core/error.hpp"
#include "tarvo/core/progress.hpp"

namespace tarvo::headless {

// Exit status: 0 done, 1 the run failed (its display text on standard error), 2 bad arguments.
int run_update_job(std::span<const std::string> args, core::JobKind kind, std::string_view usage);

// Prints the player's text for a failure to take the game folder's lock (the launcher's sentence
// when another process holds it) and returns 1.
int lock_failed(const core::CoreError& error);

}  // namespace tarvo::headless
