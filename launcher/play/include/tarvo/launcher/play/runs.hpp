#pragma once
// The record of the last game runs: "runs.json" in the runs folder of the data folder, newest
// start first, at most ten records for all games together, and beside it one run folder per
// run (the player log copy and the hang capture) for the five newest only.
//
// Nothing keeps the records in memory: every operation reads the file, and every change is one
// read-change-write under the process-wide run-records lock, so the threads that fill in a run
// (start, watch, exit) never overwrite each other's fields.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::launcher {

// One hang of the game window that lasted long enough to be recorded.
struct Hang {
  std::string at;  // when the window was first seen hung, UTC RFC 3339
  std::uint64_t after_seconds = 0;                // from the start of watching to the hang
  std::optional<std::uint64_t> lasted_seconds;    // none while it lasts or when the game ended in it
  std::uint64_t cpu_ms = 0;                       // processor time used while hung, until recorded
  bool busy = false;                              // the game kept working: no capture, not "hung" at exit
  bool operator==(const Hang&) const = default;
};

// One started copy of the game (the main window or an extra one).
struct RunRecord {
  std::string id;  // the run id; also the name of the run folder
  std::string game_id;
  std::uint32_t window = 0;  // 1 for the copy of Play, 2 to 4 for extra windows
  std::string build_id;
  std::string version;
  std::string started_at;  // UTC RFC 3339, whole seconds
  std::uint32_t pid = 0;
  std::string previous_copy;  // the note of stuck copies ended before this start, or "none"
  std::optional<std::uint64_t> first_window_ms;
  std::optional<bool> in_front;
  std::vector<Hang> hangs;
  std::optional<std::uint64_t> peak_private_mb;
  std::optional<double> cpu_seconds;
  std::optional<std::string> ended_at;
  std::optional<std::uint64_t> seconds;
  std::optional<std::int32_t> exit_code;
  bool log_copied = false;
  bool captured = false;
  bool operator==(const RunRecord&) const = default;
};

// The whole of runs.json.
struct Store {
  std::vector<RunRecord> runs;
  bool operator==(const Store&) const = default;
};

// The lock around every read-change-write of runs.json, shared by all games and threads; no
// other lock of the launcher is taken while it is held. Lives for the whole process.
std::mutex& run_records_lock();

// The records of `runs_dir`/runs.json in file order. A file that is missing, cannot be read or
// is malformed in any way (a wrong type, a value out of range, a missing required key, a key
// given twice, a byte-order mark, text after the value) reads as an empty list; every case but
// a missing file logs the warning "{path} unreadable ({reason}), starting a new one" under
// tarvo_launcher::watch. Takes no lock: callers that write back hold `run_records_lock()`. Any thread.
std::vector<RunRecord> load_runs(const std::filesystem::path& runs_dir);

// As load_runs, for a caller that writes a new list next: a file that is there but could not be
// used is kept aside first (keep_damaged_file, runs.json.damaged), so its history is not lost.
// Called by record_run_start with `run_records_lock()` held.
std::vector<RunRecord> load_runs_to_replace(const std::filesystem::path& runs_dir);

// Writes `runs` as runs.json, making the runs folder first; a text longer than load_runs reads
// (kRecordFileLimit) is not written and the old file stays. A failure is logged ("runs.json not
// saved: {}") and the change is lost. Takes no lock: callers hold `run_records_lock()`.
void save_runs(const std::filesystem::path& runs_dir, const std::vector<RunRecord>& runs);

// The records of one game (exact id), newest first. Takes the run-records lock for the read.
// Called by the exit-waiting thread and the problem report.
std::vector<RunRecord> runs_of_game(const std::filesystem::path& runs_dir, std::string_view game_id);

// Changes the first record whose id is `run_id` with `edit` and writes the list back, all under
// the run-records lock. When no record has that id (it dropped out, or the file was unreadable)
// nothing is written and the answer is false. `edit` must not take a lock or throw. Called by
// the watch thread and the exit-waiting thread.
bool change_run(const std::filesystem::path& runs_dir, std::string_view run_id, const std::function<void(RunRecord&)>& edit);

// Records a start: removes records with the same id, puts `record` first, keeps ten, writes the
// file, then removes every run folder whose name is not the id of one of the first five records
// (files and links in the runs folder are left alone). All under the run-records lock. Called by
// Play and by extra game windows right after the process started.
void record_run_start(const std::filesystem::path& runs_dir, RunRecord record);

}  // namespace tarvo::launcher
