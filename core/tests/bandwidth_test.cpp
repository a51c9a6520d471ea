// The download rate limit: a token bucket paid off in waits of at most 100 ms.

#include <gtest/gtest.h>

#include <functional>

#include "fake_clock.hpp"
#include "tarvo/core/remote.hpp"

namespace tarvo::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using test::FakeClock;

constexpr std::uint64_t kOneMiBps = 1'048'576;

// A fake clock that runs a hook after each sleep (to cancel in the middle of a wait).
class HookedClock final : public Clock {
 public:
  time_point now() const override { return inner.now(); }
  void sleep_for(duration d) override {
    inner.sleep_for(d);
    if (after_sleep) after_sleep(inner.sleeps().size());
  }
  FakeClock inner;
  std::function<void(std::size_t)> after_sleep;
};

TEST(Bandwidth, NoLimitNeverWaitsNorLooksAtTheFlag) {
  FakeClock clock;
  BandwidthLimiter limiter(0, clock);
  TransferControl control;
  control.cancel();
  for (const std::uint64_t n : {0ull, 1ull, 1ull << 40}) EXPECT_TRUE(throttle_bandwidth(limiter, n, control));
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(limiter.tokens(), 0.0);
}

TEST(Bandwidth, BurstAfterIdlingIsCappedAndTheDebtIsSleptInSlices) {
  FakeClock clock;
  BandwidthLimiter limiter(kOneMiBps, clock);
  TransferControl control;

  clock.advance(seconds(1));
  ASSERT_TRUE(throttle_bandwidth(limiter, 16'384, control));
  EXPECT_EQ(limiter.tokens(), 245'760.0);  // a quarter second of rate, minus the block
  EXPECT_TRUE(clock.sleeps().empty());

  ASSERT_TRUE(throttle_bandwidth(limiter, 524'288, control));
  EXPECT_EQ(limiter.tokens(), -278'528.0);
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::duration>{milliseconds(100), milliseconds(100), nanoseconds(65'625'000)}));
}

TEST(Bandwidth, CancelDuringAWaitIsSeenAfterOneSliceAndTheDebtStays) {
  HookedClock clock;
  BandwidthLimiter limiter(kOneMiBps, clock);
  TransferControl control;
  clock.inner.advance(seconds(1));
  ASSERT_TRUE(throttle_bandwidth(limiter, 16'384, control));

  clock.after_sleep = [&](std::size_t count) {
    if (count == 1) control.cancel();
  };
  const auto r = throttle_bandwidth(limiter, 524'288, control);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(clock.inner.sleeps().size(), 1u);
  EXPECT_EQ(limiter.tokens(), -278'528.0);
}

TEST(Bandwidth, FlagIsCheckedBeforeTheDeadlineEvenWithNoWait) {
  FakeClock clock;
  BandwidthLimiter limiter(kOneMiBps, clock);
  clock.advance(seconds(1));
  TransferControl control;
  control.cancel();
  const auto r = throttle_bandwidth(limiter, 1, control);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(Bandwidth, LimitSetLaterStartsFromTheUntouchedBucket) {
  FakeClock clock;
  BandwidthLimiter limiter(0, clock);
  TransferControl control;
  // Unlimited blocks leave the bucket (empty, filled from creation) alone.
  clock.advance(milliseconds(100));
  ASSERT_TRUE(throttle_bandwidth(limiter, 1'000'000, control));
  clock.advance(milliseconds(100));

  limiter.set_rate(1'000);
  EXPECT_EQ(limiter.rate(), 1'000u);
  // 0.2 s since creation at 1000 B/s = 200 tokens (under the 250 cap); 700 bytes leave -500,
  // half a second of waiting.
  ASSERT_TRUE(throttle_bandwidth(limiter, 700, control));
  EXPECT_EQ(limiter.tokens(), -500.0);
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::duration>(5, milliseconds(100))));
}

TEST(Bandwidth, DebtIsKeptAndPaidByTheNextBlocks) {
  FakeClock clock;
  BandwidthLimiter limiter(1'000, clock);
  TransferControl control;
  ASSERT_TRUE(throttle_bandwidth(limiter, 100, control));
  EXPECT_EQ(clock.elapsed(), milliseconds(100));
  // The first wait refilled 100 tokens; the second block of 300 leaves 0 - 300.
  ASSERT_TRUE(throttle_bandwidth(limiter, 300, control));
  EXPECT_EQ(limiter.tokens(), -300.0);
  EXPECT_EQ(clock.elapsed(), milliseconds(400));
}

}  // namespace
}  // namespace tarvo::core
