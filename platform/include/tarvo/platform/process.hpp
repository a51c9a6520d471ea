#pragma once
// Starting, waiting for, ending and looking at processes: the game, the copies of it that run
// without the launcher's knowledge, and the diagnostic script of a problem report.
//
// Processes are started with an argument vector given to the program directly, never through a
// shell, and are held by a pidfd from the moment they start, so waiting and signalling can never
// hit another process that later got the same id.

#include <sys/types.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {

using ProcessId = std::uint32_t;

// A path and the file or folder it must still lead to when a child starts: the one open at `fd`
// (O_PATH is enough).
struct HeldPath {
  std::filesystem::path path;
  int fd = -1;
};

// What to start and how. Only `argv` is required.
struct SpawnRequest {
  // argv[0] is the program's path, run as it stands: no search of PATH, no shell. A script's
  // interpreter is given that path, as it would be by hand.
  std::vector<std::string> argv;
  // The child's working folder; none keeps the launcher's own.
  std::optional<std::filesystem::path> working_dir;
  // The working folder open at this descriptor, in place of `working_dir`.
  std::optional<int> working_dir_fd;
  // Checked in the child last before the exec, each path looked up as the exec looks up the
  // program (links followed, from the new working folder): one that leads to another file than
  // its descriptor's ends the start with "{path} changed after it was checked" and nothing runs.
  // Between that look and the exec only who can change the path's folders can change what runs.
  // The descriptors are not passed on to the program.
  std::vector<HeldPath> held_paths;
  // Added to the inherited environment; a name that is already set takes the value given here.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard input and standard error read from and write to /dev/null.
  bool null_stdin = false;
  bool null_stderr = false;
  // Standard output goes into a pipe whose reading end `SpawnedProcess::stdout_pipe` holds.
  bool pipe_stdout = false;
  // The program file open at this descriptor is what runs (execveat with AT_EMPTY_PATH), however
  // argv[0] is looked up by then; argv[0] is still handed to it as its name. Only for a program
  // the system runs itself (an ELF file): a script's interpreter would be given a /dev/fd path
  // that the exec closes. O_PATH is enough; close-on-exec or not, it does not reach the program.
  std::optional<int> program_fd;
  // Every descriptor above standard error is closed in the child, even one without close-on-exec,
  // after the working folder was changed (its descriptor may be one of them).
  bool close_other_fds = false;
  // The child leads a process group of its own (group id = its pid), so `kill_group` ends it
  // together with everything it started.
  bool own_process_group = false;
};

// A started child. The pidfd is what waiting and signalling go through; dropping it neither
// waits for nor ends the child.
struct SpawnedProcess {
  ProcessId pid = 0;
  UniqueFd pidfd;
  // The reading end of the child's standard output when `pipe_stdout` was asked for.
  UniqueFd stdout_pipe;
};

// One entry of the process list: the process id and the text of its /proc/<pid>/exe link (the
// image path as the kernel shows it, " (deleted)" appended when the file was removed).
struct ProcessImage {
  ProcessId pid = 0;
  std::string exe;
};

// A file's identity on this machine.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// Whether `wait_exit` reaps the ended child or leaves it as it is, so its /proc entry (processor
// time, start time) can still be read and a later wait still gets the exit code.
enum class Reap { yes, no };

// The seam through which the launcher reaches processes. `ProcessOps::system()` is the real one;
// tests derive from `LinuxProcessOps` to replace only what they cannot make real (a process that
// is a minute old, a failed process list).
class ProcessOps {
 public:
  virtual ~ProcessOps() = default;

  // Starts `request.argv` and opens its pidfd at once. The failure of any step (the program
  // missing or not executable, the working folder missing, a held path changed) comes back with
  // the system's error; nothing is left running then. Signals the launcher blocked, ignored or
  // handles are reset in the child. Any thread.
  virtual std::expected<SpawnedProcess, OsError> spawn(const SpawnRequest& request) = 0;

  // Waits until the process behind `pidfd` ends or `timeout` passes (none: no time-out; zero:
  // a look without waiting). Answers the exit code once it ended: the code the process passed
  // to exit (0 to 255), or 128 + the signal number when a signal ended it; none when the
  // time-out came first. Only a child of this process can be waited for; a waiting failure
  // (another process's child, a pidfd already reaped) is an error. With `Reap::no` the ended
  // child stays unreaped. Blocks the calling thread; any thread.
  virtual std::expected<std::optional<int>, OsError> wait_exit(int pidfd, std::optional<std::chrono::milliseconds> timeout,
                                                              Reap reap) = 0;

  // A pidfd for a process the launcher did not start (a running copy), to watch or end it.
  virtual std::expected<UniqueFd, OsError> open_process(ProcessId pid) = 0;

  // Sends SIGKILL to the process behind `pidfd`; a process that already ended is no error.
  virtual std::expected<void, OsError> kill(int pidfd) = 0;

  // Sends SIGKILL to every process of the group `group` (a child started with
  // `own_process_group`; the group id is its pid). A group with no process left is no error.
  // Call it before that child is reaped, so the group id cannot have been given to others.
  virtual std::expected<void, OsError> kill_group(ProcessId group) = 0;

  // Every process whose image can be read, in ascending process id order. Processes of other
  // users and kernel threads are skipped; an error only when /proc itself cannot be listed.
  virtual std::expected<std::vector<ProcessImage>, OsError> processes() = 0;

  // Device and inode of the file a process runs (its /proc/<pid>/exe followed); none when it
  // cannot be read.
  virtual std::optional<FileId> image_file(ProcessId pid) = 0;

  // Processor time the process has used so far, user and system together. Readable until the
  // process is reaped, so also right after it ended (see `Reap::no`).
  virtual std::optional<std::chrono::milliseconds> cpu_time(ProcessId pid) = 0;

  // When the process started, on the monotonic clock of `std::chrono::steady_clock` (the one
  // `core::Clock::system()` reads), to the kernel's tick.
  virtual std::optional<std::chrono::steady_clock::time_point> start_time(ProcessId pid) = 0;

  // Memory that is the process's own: resident anonymous memory plus what of it was swapped
  // out, in bytes. None for an ended process.
  virtual std::optional<std::uint64_t> private_bytes(ProcessId pid) = 0;

  // The real processes of this machine; lives for the whole process.
  static ProcessOps& system();
};

// The Linux implementation, open for tests to override single operations.
// Field `number` (counted from 1, as proc(5) does) of the text of /proc/<pid>/stat, when it is a
// decimal number. The command name (field 2) may hold spaces and parentheses, so counting
// starts after its last ')'. Pure; any thread.
std::optional<std::uint64_t> proc_stat_field(std::string_view stat, int number);

// The value of the "Name:   1234 kB" line `key` of the text of /proc/<pid>/status, in bytes;
// none when the line is missing or has another form. Pure; any thread.
std::optional<std::uint64_t> proc_status_bytes(std::string_view status, std::string_view key);

class LinuxProcessOps : public ProcessOps {
 public:
  std::expected<SpawnedProcess, OsError> spawn(const SpawnRequest& request) override;
  std::expected<std::optional<int>, OsError> wait_exit(int pidfd, std::optional<std::chrono::milliseconds> timeout,
                                                      Reap reap) override;
  std::expected<UniqueFd, OsError> open_process(ProcessId pid) override;
  std::expected<void, OsError> kill(int pidfd) override;
  std::expected<void, OsError> kill_group(ProcessId group) override;
  std::expected<std::vector<ProcessImage>, OsError> processes() override;
  std::optional<FileId> image_file(ProcessId pid) override;
  std::optional<std::chrono::milliseconds> cpu_time(ProcessId pid) override;
  std::optional<std::chrono::steady_clock::time_point> start_time(ProcessId pid) override;
  std::optional<std::uint64_t> private_bytes(ProcessId pid) override;
};

// The one walk over /proc behind `LinuxProcessOps::processes` and `is_running_executable`.
std::expected<std::vector<ProcessImage>, OsError> list_processes();

// Device and inode of the file `pid` runs, read through /proc/<pid>/exe.
std::optional<FileId> process_image_file(ProcessId pid);

}  // namespace tarvo::platform
