// What a snapshot says: the phase's percentage and byte pair, the speed and the time left.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvo/core/progress.hpp"

namespace tarvo::core {

namespace {

// Samples older than this are dropped before the speed is measured.
constexpr Clock::duration kSpeedWindow = std::chrono::seconds(5);
// Below this age the window is too short for a speed worth showing.
constexpr double kMinimumWindowSeconds = 0.5;
// Bytes of a reused chunk weigh one eighth of a downloaded byte: copying is that much faster.
constexpr double kLocalWeight = 0.125;

std::uint64_t seconds_left(double remaining_bytes, double bytes_per_second) {
  // Rounds up: 1000 bytes left at 300 bytes per second gives 3.33, reported as 4 seconds.
  const double seconds = std::ceil(remaining_bytes / bytes_per_second);
  // 2^64: every double from here on is beyond the range.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace

// Fills in the percentage and the done/total byte pair for the snapshot's phase. Phases with
// nothing to measure report 0 bytes, and their percentage is fixed at 0 or 100.
void measure_progress(ProgressSnapshot& s) {
  switch (s.phase) {
    case ProgressPhase::Preparing:
      s.percent = 0;
      s.done_bytes = s.total_bytes = 0;
      return;
    case ProgressPhase::Verifying:
      s.done_bytes = s.check_done;
      s.total_bytes = s.check_total;
      s.percent = s.check_total == 0
                      ? 0
                      : std::min(100.0, static_cast<double>(s.check_done) / static_cast<double>(s.check_total) * 100.0);
      return;
    case ProgressPhase::Downloading:
    case ProgressPhase::Applying: {
      const double downloaded = static_cast<double>(s.download_done);
      // Example: 800 bytes to download and 1600 to copy give a weighted total of 800 + 200 = 1000.
      // With 400 downloaded and 800 copied, the percentage is (400 + 100) / 1000 = 50.
      const double total =
          static_cast<double>(s.download_total) + kLocalWeight * static_cast<double>(s.local_total);
      s.percent = total > 0
                      ? std::min(100.0, (downloaded + kLocalWeight * static_cast<double>(s.local_done)) / total * 100.0)
                      : 0;
      // The byte pair shows downloads whenever there are any, and local copying only when nothing
      // is downloaded.
      if (s.download_total != 0) {
        s.done_bytes = s.download_done;
        s.total_bytes = s.download_total;
      } else {
        s.done_bytes = s.local_done;
        s.total_bytes = s.local_total;
      }
      return;
    }
    case ProgressPhase::Finalizing:
    case ProgressPhase::Done:
    case ProgressPhase::Carrying:
      s.percent = 100;
      s.done_bytes = s.total_bytes = 0;
      return;
  }
}

ProgressSnapshot ProgressState::snapshot() {
  ProgressSnapshot s;
  s.job = job_;
  {
    std::lock_guard lock(phase_lock_);
    s.phase = phase_;
  }
  // Work carried over from earlier is added to both done and total, so it counts as already
  // finished.
  const std::uint64_t download_earlier = counter(ProgressCounter::DownloadEarlier).load(std::memory_order_relaxed);
  const std::uint64_t local_earlier = counter(ProgressCounter::LocalEarlier).load(std::memory_order_relaxed);
  // DownloadDone is read as signed so that a value driven below zero by negative deltas shows as 0
  // instead of a huge number.
  const auto download_done =
      static_cast<std::int64_t>(counter(ProgressCounter::DownloadDone).load(std::memory_order_relaxed)) +
      static_cast<std::int64_t>(download_earlier);
  s.download_done = static_cast<std::uint64_t>(std::max<std::int64_t>(0, download_done));
  s.download_total = counter(ProgressCounter::DownloadTotal).load(std::memory_order_relaxed) + download_earlier;
  s.local_done = counter(ProgressCounter::LocalDone).load(std::memory_order_relaxed) + local_earlier;
  s.local_total = counter(ProgressCounter::LocalTotal).load(std::memory_order_relaxed) + local_earlier;
  s.check_done = counter(ProgressCounter::CheckDone).load(std::memory_order_relaxed);
  s.check_total = counter(ProgressCounter::CheckTotal).load(std::memory_order_relaxed);
  s.files_done = counter(ProgressCounter::FilesDone).load(std::memory_order_relaxed);
  s.files_total = counter(ProgressCounter::FilesTotal).load(std::memory_order_relaxed);
  measure_progress(s);

  std::lock_guard lock(samples_lock_);
  const Clock::time_point now = clock_.now();
  // Every call adds a sample, so speed is measured between snapshots, not between counter updates.
  samples_.push_back(Sample{now, s.done_bytes});
  while (samples_.size() > 2 && now - samples_.front().at > kSpeedWindow) samples_.pop_front();
  const Sample& oldest = samples_.front();
  const double age = std::max(0.0, std::chrono::duration<double>(now - oldest.at).count());
  // With a window of half a second or less, bytes_per_second and eta_seconds keep their default
  // values.
  if (age > kMinimumWindowSeconds) {
    const std::uint64_t gained = s.done_bytes > oldest.done_bytes ? s.done_bytes - oldest.done_bytes : 0;
    s.bytes_per_second = static_cast<double>(gained) / age;
    // A time left is given only when bytes remain and the speed exceeds 1 byte per second, which
    // keeps the division in seconds_left from blowing up.
    if (s.total_bytes > s.done_bytes && s.bytes_per_second > 1.0) {
      s.eta_seconds = seconds_left(static_cast<double>(s.total_bytes - s.done_bytes), s.bytes_per_second);
    }
  }
  return s;
}

}  // namespace tarvo::core
