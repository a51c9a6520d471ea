#pragma once
// The update driver: the one entry point that brings a game folder to a target build, for every
// job the launcher runs (install, update, repair, move). A run that stops for any reason (pause,
// cancel, crash, power cut) leaves its state on disk, and the next run with the same arguments
// carries on from there.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/core/commit.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/planner.hpp"
#include "tarvo/core/progress.hpp"
#include "tarvo/core/remote.hpp"

namespace tarvo::core {

// What the launcher's job asks of one run.
struct UpdateOptions {
  std::string channel;                     // written into the journal and the install state
  std::vector<ReuseFolder> reuse_folders;  // other installs of the game that may supply chunks
  std::uint64_t download_workers = 1;      // download-and-write workers of the apply pass
  std::uint64_t threads = 4;               // hashing and re-check pools, reuse workers
  std::uint64_t disk_margin = 67108864;    // bytes added to the disk-space need
  JobKind kind = JobKind::Install;         // a repair does not trust the stamps
  // Where the names a commit an earlier run left set aside go as soon as this run finished that
  // commit, so that a run failing afterwards still has them to tell; none: only the report has
  // them. Written by the run's thread before it plans.
  std::vector<SetAside>* finished_set_aside = nullptr;
};

// The result of a run, as the launcher forwards it under these keys.
struct UpdateReport {
  std::string build_id;
  std::string version;
  std::uint64_t downloaded_bytes = 0;       // received in this run (failed attempts given back)
  std::uint64_t planned_download_bytes = 0; // the plan's stored sizes to download
  std::uint64_t reused_bytes = 0;           // the plan's decoded sizes taken from local files
  std::uint64_t files_rebuilt = 0;
  std::uint64_t files_deleted = 0;
  std::uint64_t files_intact = 0;
  double seconds = 0;                       // the run's length on the monotonic clock
  std::vector<SetAside> set_aside;          // the player's other names of replaced files, kept
  friend bool operator==(const UpdateReport&, const UpdateReport&) = default;
};

// Brings `install` (which need not exist) to `manifest`: creates the folder, finishes a commit
// an earlier run left, plans, checks free space (the bytes still to stage plus the margin,
// before any byte is staged in this run), stages the files to rebuild, checks that no launch
// executable is running, commits, and reports. Progress snapshots go to `observer` (any thread,
// possibly concurrently). Setting `stop` pauses or cancels: the run ends with Cancelled and
// leaves everything staged for the next run.
// Errors: Io "create folder" for the folder, DiskSpace (also when the disk fills up while the
// run stages or commits: then with the room the next run's check asks for), InUse (a launch executable is running;
// everything stays staged, so the next run only commits), Cancelled, and every error of the
// steps, unchanged. Runs on the launcher's job thread and blocks it; the worker threads it
// starts are joined before it returns.
Result<UpdateReport> run_update(const std::filesystem::path& install, DownloadSource& source,
                                ManifestPtr manifest, std::shared_ptr<const std::vector<std::uint8_t>> manifest_bytes,
                                const UpdateOptions& options, const TransferControlPtr& stop,
                                ProgressObserver observer);

// The full path (display text) of a launch executable of the folder that a process is running:
// the target build's, then the installed build's (when its manifest can be read). Missing files
// are skipped. Called by run_update before it commits.
std::optional<std::string> find_exe_in_use(const std::filesystem::path& install, const Manifest& manifest);

}  // namespace tarvo::core

namespace tarvo::core::json {

template <>
struct Record<UpdateReport> {
  static constexpr std::string_view name = "UpdateReport";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &UpdateReport::build_id), field("version", &UpdateReport::version),
      field("downloadedBytes", &UpdateReport::downloaded_bytes),
      field("plannedDownloadBytes", &UpdateReport::planned_download_bytes),
      field("reusedBytes", &UpdateReport::reused_bytes), field("filesRebuilt", &UpdateReport::files_rebuilt),
      field("filesDeleted", &UpdateReport::files_deleted), field("filesIntact", &UpdateReport::files_intact),
      field("seconds", &UpdateReport::seconds), field_omit_default("setAside", &UpdateReport::set_aside));
};

}  // namespace tarvo::core::json
