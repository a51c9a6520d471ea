#pragma once
// Where every remote byte comes from: download sources (HTTP mirrors or a local folder),
// the shared cancel flag of a transfer and the download rate limit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/clock.hpp"
#include "tarvo/core/error.hpp"

namespace tarvo::core {

// The cancel flag of one job or one fetching operation. Set by the launcher (pause or cancel)
// or by the apply pass for its own workers; never cleared. Read without locks anywhere.
class TransferControl {
 public:
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  void cancel() { cancelled_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> cancelled_{false};
};
using TransferControlPtr = std::shared_ptr<TransferControl>;

// A token bucket that caps the rate at which one download source receives body bytes.
// The bucket (tokens, last refill) runs on for the source's whole life, across jobs; only the
// rate changes from outside. Shared by the launcher and the source; any thread may use it.
class BandwidthLimiter {
 public:
  // `bytes_per_second` 0 means no limit. The bucket starts empty, refilled from this moment.
  explicit BandwidthLimiter(std::uint64_t bytes_per_second = 0, Clock& clock = Clock::system());

  // The launcher's settings code stores the user's limit here (KiB/s times 1024) whenever it may
  // have changed; the next received block is throttled with it. Lock-free, any thread.
  void set_rate(std::uint64_t bytes_per_second) { rate_.store(bytes_per_second, std::memory_order_relaxed); }
  std::uint64_t rate() const { return rate_.load(std::memory_order_relaxed); }

  // Bytes that may still be received without waiting; negative while a debt stands.
  double tokens() const;

 private:
  friend Result<void> throttle_bandwidth(BandwidthLimiter& limiter, std::uint64_t bytes,
                                         const TransferControl& control);
  Clock& clock_;
  mutable std::mutex bucket_;
  double tokens_ = 0.0;
  Clock::time_point last_refill_;
  std::atomic<std::uint64_t> rate_;
};
using BandwidthLimiterPtr = std::shared_ptr<BandwidthLimiter>;

// Called by the HTTP fetch on the fetching thread after each received body block, before the
// block is kept: takes `bytes` from the bucket and sleeps (in slices of at most 100 ms) until
// the debt is paid. Cancelled when `control` is set during that wait or on entry. With no limit
// it returns at once and never looks at `control`.
Result<void> throttle_bandwidth(BandwidthLimiter& limiter, std::uint64_t bytes, const TransferControl& control);

// Receives signed byte deltas on the fetching thread, before fetch returns. A successful fetch's
// deltas add up to the length of its bytes; a failed fetch's add up to 0.
using ProgressDelta = std::function<void(std::int64_t)>;

using Bytes = std::vector<std::uint8_t>;

// A fetch whose caller knows no size in advance: only the source's own body limit applies.
inline constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max();

class DownloadSource {
 public:
  virtual ~DownloadSource() = default;

  // Fetches one server file by its '/'-separated path. Blocks the calling thread; any number of
  // threads may fetch at once. `no_cache` asks caches on the way to be bypassed. `at_most` is
  // the largest file the caller can use (a chunk's stored size, a manifest's signed size): a
  // file announced or found longer fails at once with Integrity "{} is larger than the expected
  // {} bytes", and no more of it is read or kept.
  virtual Result<Bytes> fetch(std::string_view path, bool no_cache, const TransferControl& control,
                              const ProgressDelta& progress, std::uint64_t at_most = kAnySize) = 0;

  // Where the source reads from, for logs and the player (no secrets).
  virtual std::string describe() const = 0;
};
using DownloadSourcePtr = std::shared_ptr<DownloadSource>;

// InvalidData "bad remote path '{}'" for an empty path, a leading '/', a backslash, or a
// "." or ".." component. The first step of every fetch.
Result<void> check_remote_path(std::string_view path);

// Largest body any fetch keeps; one byte more is InvalidData "{} is larger than {} bytes".
inline constexpr std::uint64_t kMaxBody = 536'870'912;

// The time bounds of every HTTP transfer: establishing a connection (name lookup, TCP, TLS), and
// how long a transfer may go on receiving nothing before it fails.
inline constexpr std::chrono::milliseconds kConnectTimeout{6'000};
inline constexpr std::chrono::milliseconds kStallTimeout{20'000};

// The least a mirror's transfer must deliver. A mirror that sends a byte now and then never goes
// silent for the stall time-out and would hold a download for good, while another mirror could
// serve it at once: an attempt fails (a retryable transport failure) when, over a window of
// kSpeedWindow from the moment its request is sent, it received less than kLeastSpeed bytes per
// second. Every attempt is held to the whole of it, however many run at once. Time spent waiting
// for the player's download limit does not count. A mirror that failed so is asked last for
// kSlowMarkLife, then judged afresh.
inline constexpr std::uint64_t kLeastSpeed = 1024;
inline constexpr std::chrono::milliseconds kSpeedWindow{30'000};
inline constexpr std::chrono::milliseconds kSlowMarkLife{600'000};

// A local folder that holds the server tree. Never throttled, never retried; a missing file
// reads as HTTP 404 with the local path as its URL. Only regular files are read (a device, a
// pipe or a folder is refused without blocking), in blocks, with the cancel flag checked
// between them, under the same size limits as a mirror.
class LocalFolderSource final : public DownloadSource {
 public:
  explicit LocalFolderSource(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<Bytes> fetch(std::string_view path, bool no_cache, const TransferControl& control,
                      const ProgressDelta& progress, std::uint64_t at_most = kAnySize) override;
  std::string describe() const override;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// Knobs of a mirror source. The defaults are the product's; tests shorten the time-outs, shrink
// the body limit and inject a clock and the back-off jitter so schedules run without waiting.
struct MirrorOptions {
  // Establishing a connection (name lookup, TCP, TLS).
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  // An attempt fails when nothing arrives for this long: from the request until the response
  // head, then between two body blocks.
  std::chrono::milliseconds stall_timeout = kStallTimeout;
  // The least speed over each window (see kLeastSpeed); 0 for either turns the rule off.
  std::uint64_t least_speed = kLeastSpeed;
  std::chrono::milliseconds speed_window = kSpeedWindow;
  // How long a mirror found slow is asked last.
  std::chrono::milliseconds slow_mark_life = kSlowMarkLife;
  // Largest body accepted; one byte more is InvalidData and not retried.
  std::uint64_t max_body = kMaxBody;
  // Back-off waits, the stall timer, the least-speed windows and the slow marks; null means
  // Clock::system().
  Clock* clock = nullptr;
  // Extra milliseconds added to each back-off (taken modulo 250); null means the system's
  // random source.
  std::function<std::uint32_t()> jitter;
};

// The source over one or more HTTP(S) mirrors of the download server. A fetch is a series of
// attempts, the mirrors taken in turn, with exponential back-off between retryable failures.
// A mirror found slower than the least speed is asked after every other one, in every fetch of
// the next kSlowMarkLife (a job, its pauses and resumes, and the jobs after it). The
// transfer runs on the calling thread, which checks its TransferControl at least every 100 ms.
// Connections are kept between fetches.
class MirrorSource final : public DownloadSource {
 public:
  ~MirrorSource() override;
  MirrorSource(const MirrorSource&) = delete;
  MirrorSource& operator=(const MirrorSource&) = delete;

  Result<Bytes> fetch(std::string_view path, bool no_cache, const TransferControl& control,
                      const ProgressDelta& progress, std::uint64_t at_most = kAnySize) override;
  // The mirrors as configured, joined by ", ", with any "user:password@" removed.
  std::string describe() const override;

  const std::vector<std::string>& mirrors() const { return mirrors_; }
  std::uint32_t attempts() const { return attempts_; }
  const BandwidthLimiterPtr& limiter() const { return limiter_; }
  // Whether the mirror at `index` of mirrors() was found slower than the least speed less than
  // slow_mark_life ago.
  bool slow(std::size_t index) const;

 private:
  struct Transfers;  // reusable HTTP handles, kept between fetches
  // The mirror of a fetch's next attempt: of those asked least often in this fetch, the first
  // that is not marked slow, else the first. With no slow mirror, the mirrors in turn.
  std::size_t next_mirror(const std::vector<std::uint32_t>& asked) const;
  bool marked_slow(std::size_t index, Clock::time_point now) const;  // under slow_mutex_
  Clock& clock() const;
  friend Result<std::shared_ptr<MirrorSource>> build_http_client(std::vector<std::string>, BandwidthLimiterPtr,
                                                                 std::uint32_t, MirrorOptions);
  MirrorSource(std::vector<std::string> mirrors, BandwidthLimiterPtr limiter, std::uint32_t attempts,
               MirrorOptions options, std::unique_ptr<Transfers> transfers);

  std::vector<std::string> mirrors_;
  BandwidthLimiterPtr limiter_;
  std::uint32_t attempts_;
  MirrorOptions options_;
  std::unique_ptr<Transfers> transfers_;
  mutable std::mutex slow_mutex_;
  // Per mirror: when it was last found slower than the least speed.
  std::vector<std::optional<Clock::time_point>> slow_since_;
};

// Makes a mirror source over `mirrors` (base URLs as configured, at least one) with
// max(attempts, 1) attempts per fetch; a null limiter means no limit. InvalidData
// "HTTP client: {}" when the HTTP library cannot be set up. Called by open_download_source and
// by tests.
Result<std::shared_ptr<MirrorSource>> build_http_client(std::vector<std::string> mirrors, BandwidthLimiterPtr limiter,
                                                        std::uint32_t attempts, MirrorOptions options = {});

// Opens the source named by a ","-separated location list: all http(s) URLs make a mirror
// source with `limiter` and max(attempts, 1) attempts; a single other piece is a local folder
// (a leading "file://" removed). InvalidData "no download location configured" or "mirrors must
// all be http(s) URLs". Called by the launcher at start-up.
Result<DownloadSourcePtr> open_download_source(std::string_view locations, BandwidthLimiterPtr limiter,
                                               std::uint32_t attempts);

}  // namespace tarvo::core
