/*
 * Fetches a file from a list of HTTP mirrors with retries. Each fetch borrows a pooled
 * HttpTransfer and makes up to attempts_ attempts. Each attempt goes to the mirror asked least
 * often in this fetch, preferring one not recently marked slow, and issues one GET. A retryable
 * failure takes back that attempt's reported progress and then sleeps a doubling, jittered backoff
 * that a cancel can cut short. Slow marks outlive a single fetch: they are shared under
 * slow_mutex_ and expire after slow_mark_life.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "http_transfer.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/web_transport.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::core {

using remote_detail::HttpTransfer;

namespace {

constexpr std::string_view kLogTarget = "tarvo_core::remote";
constexpr Clock::duration kWaitSlice = std::chrono::milliseconds(100);
// Handles kept for reuse between fetches; more fetches at once make more, then drop them.
constexpr std::size_t kKeptTransfers = 32;

// Packs four random bytes into one number, first byte highest. If the system source fails, it
// falls back to the wall clock's milliseconds modulo 250. backoff_delay keeps only the remainder
// modulo 250 either way.
std::uint32_t system_jitter() {
  std::array<std::byte, 4> raw{};
  if (platform::fill_random(raw)) {
    std::uint32_t v = 0;
    for (const std::byte b : raw) v = (v << 8) | static_cast<std::uint32_t>(b);
    return v;
  }
  return static_cast<std::uint32_t>(remote_detail::wall_clock_ms() % 250);
}

// Retried: transport failures, server errors, 408 and 429, and a 404 while a mirror not yet
// asked in this fetch remains.
bool is_retryable(const CoreError& e, std::uint32_t attempt, std::size_t mirror_count) {
  // Download covers transport failures, time-outs, a body of the wrong length and a too-slow
  // transfer, and all of them are retried.
  if (e.is(ErrorKind::Download)) return true;
  if (!e.is(ErrorKind::HttpStatus)) return false;
  const std::uint16_t s = e.status();
  if (s >= 500 || s == 408 || s == 429) return true;
  // Because next_mirror picks the least-asked mirror, the first mirror_count attempts reach
  // distinct mirrors. With 3 mirrors, a 404 on attempt 0 or 1 is retried, but a 404 on attempt 2
  // is final.
  return s == 404 && attempt + 1 < mirror_count;
}

// 400 ms doubling per attempt up to 8 s, plus up to 249 ms of jitter.
Clock::duration backoff_delay(std::uint32_t attempt, std::uint32_t jitter) {
  // The shift is capped at 5, so any attempt number is safe to shift. Attempts 0 to 4 give 400,
  // 800, 1600, 3200 and 6400 ms, and attempt 5 onward gives 12800, capped to 8000.
  const std::uint64_t base = std::min<std::uint64_t>(400ULL << std::min<std::uint32_t>(attempt, 5), 8000);
  return std::chrono::milliseconds(base + jitter % 250);
}

}  // namespace

// A pool of idle handles under a mutex, taken last-in first-out. A new handle is made outside the
// lock, so a slow creation does not hold up other fetches.
struct MirrorSource::Transfers {
  std::mutex mutex;
  std::vector<std::unique_ptr<HttpTransfer>> idle;

  // A handle for one fetch: an idle one, or a new one (empty with `failure` set if that fails).
  std::unique_ptr<HttpTransfer> take(const MirrorOptions& options, std::string& failure) {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto t = std::move(idle.back());
        idle.pop_back();
        return t;
      }
    }
    return HttpTransfer::make(options, failure);
  }
  void give_back(std::unique_ptr<HttpTransfer> t) {
    std::lock_guard lock(mutex);
    // Past 32 idle handles, the returned one is dropped and destroyed here.
    if (idle.size() < kKeptTransfers) idle.push_back(std::move(t));
  }
};

// Attempts are clamped to at least 1. slow_since_ gets one unmarked entry per mirror.
MirrorSource::MirrorSource(std::vector<std::string> mirrors, BandwidthLimiterPtr limiter, std::uint32_t attempts,
                           MirrorOptions options, std::unique_ptr<Transfers> transfers)
    : mirrors_(std::move(mirrors)),
      limiter_(std::move(limiter)),
      attempts_(std::max<std::uint32_t>(attempts, 1)),
      options_(std::move(options)),
      transfers_(std::move(transfers)),
      slow_since_(mirrors_.size()) {}

MirrorSource::~MirrorSource() = default;

Result<std::shared_ptr<MirrorSource>> build_http_client(std::vector<std::string> mirrors, BandwidthLimiterPtr limiter,
                                                        std::uint32_t attempts, MirrorOptions options) {
  if (const CURLcode code = init_curl_library(); code != CURLE_OK) {
    return std::unexpected(CoreError::invalid_data(fmt::format("HTTP client: {}", curl_easy_strerror(code))));
  }
  if (mirrors.empty()) return std::unexpected(CoreError::invalid_data("HTTP client: no mirror given"));
  // A rate of 0 means no limit: throttle_bandwidth returns at once, and http_get uses the large
  // receive buffer.
  if (!limiter) limiter = std::make_shared<BandwidthLimiter>(0);
  auto transfers = std::make_unique<MirrorSource::Transfers>();
  // One handle up front, so a library that cannot work fails here and not in the first fetch.
  std::string failure;
  // The first handle goes into the pool, so the first fetch reuses it.
  auto first = HttpTransfer::make(options, failure);
  if (!first) return std::unexpected(CoreError::invalid_data(fmt::format("HTTP client: {}", failure)));
  transfers->give_back(std::move(first));
  return std::shared_ptr<MirrorSource>(
      new MirrorSource(std::move(mirrors), std::move(limiter), attempts, std::move(options), std::move(transfers)));
}

Clock& MirrorSource::clock() const { return options_.clock != nullptr ? *options_.clock : Clock::system(); }

// A mark expires: a slow spell of the player's own line marks whichever mirror was asked then,
// and must not leave the best mirror last for the rest of the launcher's life.
bool MirrorSource::marked_slow(std::size_t index, Clock::time_point now) const {
  const auto& since = slow_since_[index];
  // An entry that was never set counts as not slow.
  return since && now - *since < options_.slow_mark_life;
}

bool MirrorSource::slow(std::size_t index) const {
  const Clock::time_point now = clock().now();
  std::lock_guard lock(slow_mutex_);
  // An index past the mirror list reads as not slow.
  return index < slow_since_.size() && marked_slow(index, now);
}

std::size_t MirrorSource::next_mirror(const std::vector<std::uint32_t>& asked) const {
  const Clock::time_point now = clock().now();
  std::lock_guard lock(slow_mutex_);
  std::size_t best = 0;
  for (std::size_t k = 1; k < asked.size(); ++k) {
    // Compares the ask count first and then the slow flag, where unmarked sorts before marked. A
    // strict less-than keeps the lower index on ties. For example, with asked {1,0,0} and mirror 1
    // marked slow, mirror 2 is chosen.
    if (std::pair(asked[k], marked_slow(k, now)) < std::pair(asked[best], marked_slow(best, now))) best = k;
  }
  return best;
}

std::string MirrorSource::describe() const {
  std::string out;
  for (const std::string& m : mirrors_) {
    if (!out.empty()) out += ", ";
    out += remote_detail::without_user_info(m);
  }
  return out;
}

Result<Bytes> MirrorSource::fetch(std::string_view path, bool no_cache, const TransferControl& control,
                                  const ProgressDelta& progress, std::uint64_t at_most) {
  if (auto ok = check_remote_path(path); !ok) return std::unexpected(std::move(ok.error()));

  Clock& clock = this->clock();
  std::string failure;
  std::unique_ptr<HttpTransfer> transfer = transfers_->take(options_, failure);
  if (!transfer) return std::unexpected(CoreError::invalid_data(fmt::format("HTTP client: {}", failure)));
  // Returns the handle to the pool on every exit, whether success, failure or cancel.
  struct GiveBack {
    Transfers& pool;
    std::unique_ptr<HttpTransfer>& t;
    ~GiveBack() { pool.give_back(std::move(t)); }
  } give_back{*transfers_, transfer};

  const remote_detail::AttemptSettings settings{options_.connect_timeout,
                                                options_.stall_timeout,
                                                options_.least_speed,
                                                options_.speed_window,
                                                remote_detail::BodyLimits{at_most, options_.max_body},
                                                clock,
                                                limiter_.get()};
  const std::size_t mirror_count = mirrors_.size();
  // How often each mirror was asked in this fetch.
  std::vector<std::uint32_t> asked(mirror_count, 0);
  std::optional<CoreError> last_error;
  for (std::uint32_t i = 0; i < attempts_; ++i) {
    if (control.cancelled()) return std::unexpected(CoreError::cancelled());
    const std::size_t mirror = next_mirror(asked);
    ++asked[mirror];
    // The cache-busting stamp is read anew for every attempt.
    const std::uint64_t stamp = remote_detail::wall_clock_ms();
    // The stamp is passed only for no_cache fetches, so other requests carry no query.
    const std::string url = remote_detail::request_url(mirrors_[mirror], path, no_cache ? &stamp : nullptr);

    remote_detail::AttemptTally tally;
    auto body = remote_detail::http_get(*transfer, url, no_cache, control, progress, tally, settings);
    if (body) return body;
    // Takes back the failed attempt's bytes, so the caller's running total counts only a body that
    // was kept.
    if (tally.bytes != 0 && progress) progress(-tally.bytes);
    if (tally.too_slow) {
      std::lock_guard lock(slow_mutex_);
      // The mark time starts the slow_mark_life period after which marked_slow stops reporting the
      // mirror.
      slow_since_[mirror] = clock.now();
    }

    CoreError error = std::move(body.error());
    // A non-retryable error ends the fetch at once, without logging or backoff.
    if (!is_retryable(error, i, mirror_count)) return std::unexpected(std::move(error));
    log::warn(kLogTarget, "attempt {} for {} failed: {}", i + 1, path, error.display());
    last_error = std::move(error);

    // No backoff follows the last attempt.
    if (i + 1 < attempts_) {
      const std::uint32_t jitter = options_.jitter ? options_.jitter() : system_jitter();
      const Clock::time_point deadline = clock.now() + backoff_delay(i, jitter);
      for (;;) {
        if (control.cancelled()) return std::unexpected(CoreError::cancelled());
        const Clock::time_point now = clock.now();
        if (now >= deadline) break;
        clock.sleep_for(std::min<Clock::duration>(deadline - now, kWaitSlice));
      }
    }
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  return std::unexpected(CoreError::invalid_data("no download attempts made"));
}

}  // namespace tarvo::core
