#pragma once
// The system summary (`system.txt`) and the diagnostic survey (`diagnostics.txt`) of a problem
// report: the two constant /bin/sh scripts that produce them, the runs that start and watch
// them, and the archive texts built from their output.
//
// The report builder calls all of this on its worker thread, one run after the other.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvo/platform/process.hpp"

namespace tarvo::launcher {

// The time limits of the two runs, in whole seconds.
inline constexpr std::uint64_t kSystemQueryLimitSeconds = 20;
inline constexpr std::uint64_t kDiagnosticScriptLimitSeconds = 90;

// The two scripts, constant texts of the launcher. Outside values reach the survey only through
// the environment variables TARVO_EXE_NAME and TARVO_INSTALL_DIR; nothing is ever spliced
// into a script's text.
std::string_view system_query_script();
std::string_view diagnostic_script();

// A prepared process start: the argument vector (the program's path first, run as it stands,
// never searched for or given to a shell) and variables added to the inherited environment.
struct DiagnosticCommand {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> extra_env;
};

// ["/bin/sh", "-c", system_query_script()] with no extra variables.
DiagnosticCommand system_query_command();
// ["/bin/sh", "-c", diagnostic_script()] with TARVO_EXE_NAME = `exe_name` (the game's exe file
// name) and TARVO_INSTALL_DIR = `install_dir` (empty when the game has no folder).
DiagnosticCommand diagnostic_script_command(std::string_view exe_name, std::string_view install_dir);

// Starts `command` (standard input and error from and to /dev/null, standard output into a
// pipe, no other descriptor inherited, in a process group of its own) and returns what it
// printed, always ending with a line feed; invalid UTF-8 comes back as U+FFFD. A reader thread
// drains the pipe while the child is polled every 100 ms. When `limit_seconds` whole seconds
// pass on the monotonic clock, the child's whole group is killed and the text is exactly
// "(took too long)\n". When the child exits, what is left of its group is killed too, and its
// output is awaited only until the same deadline, so a background process that keeps the pipe
// open cannot hold up the report. A start failure gives "(" + the system's text + ")\n".
// Never fails. Blocks the calling thread (the report builder's worker thread).
std::string run_diagnostic_script(const DiagnosticCommand& command, std::uint64_t limit_seconds,
                                  platform::ProcessOps& ops = platform::ProcessOps::system());

// Reads `fd` to its end (interrupted reads retried, a broken pipe counting as the end; after a
// read error, what was read before it) and decodes it as UTF-8 with bad bytes replaced. The
// body of the runner's reader thread.
std::string read_child_output(int fd);

// The date of both headers: local time "%Y-%m-%d %H:%M", a blank, and the offset from UTC with a
// colon ("+01:00"). The builder takes it just before each run. Any thread.
std::string report_date_text(std::time_t when);

// "Collected by the Tarvo Launcher on {date} (x86_64).\n\n" + output, not scrubbed.
std::string system_entry_text(std::string_view date, std::string_view output);
// "Collected by the Tarvo Launcher on {date} for {exe_name}.\n" + output, scrubbed as a whole.
std::string diagnostics_entry_text(std::string_view date, std::string_view exe_name, std::string_view output);

// The report's OS text from the system query's output: the rest of the first line that begins
// with exactly "Windows: ", trimmed; else "{ProductName} {ProductVersion} ({BuildVersion})",
// or "{ProductName} {ProductVersion}" without a build; else the empty text.
std::string pick_os_version(std::string_view output);

// The first line of `text` (split at LF, a CR before it dropped) that, trimmed, starts with
// `key`: the rest after the key, trimmed. None when no line does.
std::optional<std::string> find_line_value(std::string_view text, std::string_view key);

}  // namespace tarvo::launcher
