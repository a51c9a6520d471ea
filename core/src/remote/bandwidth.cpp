/*
 * Paces transfers with a token bucket. Each call to throttle_bandwidth refills the bucket by the
 * time since the previous call at the limiter's rate, charges its bytes, and then sleeps off any
 * debt. The bucket is updated under the limiter's lock, and the wait happens after that lock is
 * released, so other callers can charge meanwhile.
 */
#include <algorithm>
#include <chrono>

#include "tarvo/core/remote.hpp"

namespace tarvo::core {

namespace {
constexpr Clock::duration kWaitSlice = std::chrono::milliseconds(100);
}

BandwidthLimiter::BandwidthLimiter(std::uint64_t bytes_per_second, Clock& clock)
    : clock_(clock), last_refill_(clock.now()), rate_(bytes_per_second) {}

double BandwidthLimiter::tokens() const {
  std::lock_guard lock(bucket_);
  return tokens_;
}

Result<void> throttle_bandwidth(BandwidthLimiter& limiter, std::uint64_t bytes, const TransferControl& control) {
  const std::uint64_t rate = limiter.rate();
  if (rate == 0) return {};

  Clock::duration wait{};
  {
    std::lock_guard lock(limiter.bucket_);
    const Clock::time_point now = limiter.clock_.now();
    // A clock that stands still or steps back adds no tokens rather than taking any away.
    const double elapsed =
        now > limiter.last_refill_ ? std::chrono::duration<double>(now - limiter.last_refill_).count() : 0.0;
    limiter.last_refill_ = now;
    const double rate_f = static_cast<double>(rate);
    const double filled = limiter.tokens_ + elapsed * rate_f;
    const double capacity = 0.25 * rate_f;
    // A quarter second of the current rate at most, so a burst after idling stays short.
    limiter.tokens_ = filled > capacity ? capacity : filled;
    limiter.tokens_ -= static_cast<double>(bytes);
    if (limiter.tokens_ < 0) {
      // A negative balance stays as debt for the next caller. For example, at 1000 bytes per
      // second with 100 tokens left, charging 600 leaves -500 and a wait of 0.5 s.
      wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-limiter.tokens_ / rate_f));
    }
  }

  Clock& clock = limiter.clock_;
  const Clock::time_point deadline = clock.now() + wait;
  for (;;) {
    if (control.cancelled()) return std::unexpected(CoreError::cancelled());
    const Clock::time_point now = clock.now();
    if (now >= deadline) return {};
    // Sleeping in 100 ms slices lets a cancel end the wait within one slice.
    clock.sleep_for(std::min<Clock::duration>(deadline - now, kWaitSlice));
  }
}

}  // namespace tarvo::core
