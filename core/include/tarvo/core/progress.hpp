#pragma once
// Progress of one update: counters fed from every thread that does the work (hashing pool,
// apply workers, download sources), the phase, and snapshots with a percentage for the whole
// phase, a speed over the last five seconds and the seconds left, handed to an observer at every
// phase change and otherwise at most once per 100 ms.
//
// One ProgressState lives for one update and is shared by reference among its threads. Adding
// to a counter costs an atomic add and a coarse clock reading; a thread that finds another one
// notifying skips the notification instead of waiting. The observer is never called under a
// lock, and two calls may overlap, so it must be safe to call concurrently.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "tarvo/core/clock.hpp"
#include "tarvo/core/json.hpp"

namespace tarvo::core {

// The kind of job an update runs for; copied into every snapshot.
enum class JobKind : std::uint8_t { Install = 0, Update = 1, Repair = 2, Move = 3 };

enum class ProgressPhase : std::uint8_t {
  Preparing = 0,    // set by the update at its start
  Verifying = 1,    // the planner or the apply pass hashing files
  Downloading = 2,  // the apply pass, when some chunk must be downloaded
  Applying = 3,     // the apply pass, when every chunk comes from local files
  Finalizing = 4,   // the commit
  Done = 5,         // the update, after the commit
  // Set by the launcher, not the update: a copying move's end carrying the player's own files
  // into the new folder and removing the old copy, which takes long with a large replay folder.
  Carrying = 6,
};

// The counters of an update. DownloadDone is signed: bytes of a failed attempt or a rejected
// object are given back and it may dip below 0 for a moment.
enum class ProgressCounter : std::uint8_t {
  DownloadDone,   // stored (compressed) bytes received from the download source
  DownloadTotal,  // stored sizes of all chunks to download
  LocalDone,      // decoded bytes copied from local files and verified
  LocalTotal,     // decoded sizes of all chunks reused from local files
  CheckDone,      // bytes read and hashed in the current verifying phase
  CheckTotal,     // bytes to hash in the current verifying phase
  FilesDone,      // files finished (staged, or found complete)
  FilesTotal,     // files to build
  // What an earlier run of the job staged before it was paused, stopped or killed: the stored
  // sizes of the chunks it downloaded and the decoded sizes of those it reused. A snapshot counts
  // them as done and in the totals, so a job's figures keep one meaning across resumes: the
  // bytes of the whole job, whether this run or an earlier one moved them.
  DownloadEarlier,
  LocalEarlier,
};
inline constexpr std::size_t kProgressCounterCount = 10;

// A plain value computed on demand; the launcher forwards it to the front-end under these keys.
struct ProgressSnapshot {
  JobKind job = JobKind::Install;
  ProgressPhase phase = ProgressPhase::Preparing;
  double percent = 0;              // 0 to 100 for the whole phase
  std::uint64_t done_bytes = 0;    // the counter the phase is measured by
  std::uint64_t total_bytes = 0;   // and its total
  // The job's bytes: what earlier runs of the same job staged counts as done and in the totals.
  std::uint64_t download_done = 0; // never below 0 here
  std::uint64_t download_total = 0;
  std::uint64_t local_done = 0;
  std::uint64_t local_total = 0;
  std::uint64_t check_done = 0;
  std::uint64_t check_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  double bytes_per_second = 0;              // over the last 5 s of the phase; 0 when unknown
  std::optional<std::uint64_t> eta_seconds; // none when unknown
  friend bool operator==(const ProgressSnapshot&, const ProgressSnapshot&) = default;
};

// Receives snapshots; may be called from any thread that updates progress, concurrently.
using ProgressObserver = std::function<void(const ProgressSnapshot&)>;

class ProgressState {
 public:
  // `observer` may be empty: then no snapshot is ever computed for notification. The first
  // throttled notification passes at once.
  explicit ProgressState(ProgressObserver observer, JobKind job, Clock& clock = Clock::system());
  ProgressState(const ProgressState&) = delete;
  ProgressState& operator=(const ProgressState&) = delete;

  JobKind job() const { return job_; }

 private:
  friend void progress_add(ProgressState&, ProgressCounter, std::int64_t);
  friend void progress_store(ProgressState&, ProgressCounter, std::uint64_t);
  friend std::uint64_t progress_value(const ProgressState&, ProgressCounter);
  friend void progress_set_phase(ProgressState&, ProgressPhase);
  friend ProgressSnapshot progress_snapshot(ProgressState&);

  std::atomic<std::uint64_t>& counter(ProgressCounter c) { return counters_[static_cast<std::size_t>(c)].value; }
  const std::atomic<std::uint64_t>& counter(ProgressCounter c) const {
    return counters_[static_cast<std::size_t>(c)].value;
  }
  void notify_throttled();
  ProgressSnapshot snapshot();

  // Each counter on its own cache line, so threads feeding different counters do not slow each
  // other down.
  struct alignas(64) Counter {
    std::atomic<std::uint64_t> value{0};
  };

  struct Sample {
    Clock::time_point at;
    std::uint64_t done_bytes;
  };

  ProgressObserver observer_;
  const JobKind job_;
  Clock& clock_;
  const Clock::duration coarse_lag_;
  std::array<Counter, kProgressCounterCount> counters_;

  mutable std::mutex phase_lock_;
  ProgressPhase phase_ = ProgressPhase::Preparing;

  std::mutex samples_lock_;
  std::deque<Sample> samples_;

  std::mutex notify_lock_;
  // When the observer was last called, in clock ticks. Written under the notify lock; also read
  // without it so that adds between notifications need not touch the lock at all.
  alignas(64) std::atomic<Clock::duration::rep> last_notify_;
};

// Adds `delta` to a counter (wrapping; negative deltas give bytes back) and then notifies the
// observer if at least 100 ms passed since it was last called and no other thread is notifying
// right now. Any thread.
void progress_add(ProgressState& state, ProgressCounter counter, std::int64_t delta);

// Stores a total (or CheckDone = 0 before a verifying phase) without notifying. Callers store
// totals before progress_set_phase, so the phase's first snapshot already carries them.
void progress_store(ProgressState& state, ProgressCounter counter, std::uint64_t value);

// The counter's current value (DownloadDone as its two's-complement bits).
std::uint64_t progress_value(const ProgressState& state, ProgressCounter counter);

// Sets the phase, restarts the speed window and notifies the observer at once (waiting for a
// notification in progress to release its lock), even when the phase did not change.
void progress_set_phase(ProgressState& state, ProgressPhase phase);

// Sets percent, done_bytes and total_bytes of `s` from its phase and byte counters: the rule of
// every snapshot, where a copied byte weighs one eighth of a downloaded one. Called for each
// snapshot and for the paused view of a job found staged, so both tell one figure. Any thread.
void measure_progress(ProgressSnapshot& s);

// Computes a snapshot now. Adds one sample to the speed window, so it is meant for
// notifications (and tests), not for polling.
ProgressSnapshot progress_snapshot(ProgressState& state);

}  // namespace tarvo::core

namespace tarvo::core::json {

template <>
struct EnumNames<JobKind> {
  static constexpr std::array names = {std::pair{JobKind::Install, "install"}, std::pair{JobKind::Update, "update"},
                                       std::pair{JobKind::Repair, "repair"}, std::pair{JobKind::Move, "move"}};
};

template <>
struct EnumNames<ProgressPhase> {
  static constexpr std::array names = {
      std::pair{ProgressPhase::Preparing, "preparing"},     std::pair{ProgressPhase::Verifying, "verifying"},
      std::pair{ProgressPhase::Downloading, "downloading"}, std::pair{ProgressPhase::Applying, "applying"},
      std::pair{ProgressPhase::Finalizing, "finalizing"},   std::pair{ProgressPhase::Done, "done"},
      std::pair{ProgressPhase::Carrying, "carrying"}};
};

template <>
struct Record<ProgressSnapshot> {
  static constexpr std::string_view name = "ProgressSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("job", &ProgressSnapshot::job), field("phase", &ProgressSnapshot::phase),
      field("percent", &ProgressSnapshot::percent), field("doneBytes", &ProgressSnapshot::done_bytes),
      field("totalBytes", &ProgressSnapshot::total_bytes), field("downloadDone", &ProgressSnapshot::download_done),
      field("downloadTotal", &ProgressSnapshot::download_total), field("localDone", &ProgressSnapshot::local_done),
      field("localTotal", &ProgressSnapshot::local_total), field("checkDone", &ProgressSnapshot::check_done),
      field("checkTotal", &ProgressSnapshot::check_total), field("filesDone", &ProgressSnapshot::files_done),
      field("filesTotal", &ProgressSnapshot::files_total),
      field("bytesPerSecond", &ProgressSnapshot::bytes_per_second),
      field("etaSeconds", &ProgressSnapshot::eta_seconds));
};

}  // namespace tarvo::core::json
