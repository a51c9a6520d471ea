// The clock's UTC reading: the system's time by default, and in tests a time that moves only
// with the fake clock.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_clock.hpp"
#include "tarvo/core/clock.hpp"

namespace tarvo::core {
namespace {

TEST(ClockUtc, TheSystemClockReadsTheSystemTime) {
  const platform::SystemTime before = platform::now_utc();
  const platform::SystemTime now = Clock::system().now_utc();
  const platform::SystemTime after = platform::now_utc();
  EXPECT_GE(now.seconds, before.seconds);
  EXPECT_LE(now.seconds, after.seconds);
  EXPECT_LT(now.nanoseconds, 1'000'000'000u);
}

TEST(ClockUtc, TheFakeClocksTimeIsSetAndMovesWithIt) {
  test::FakeClock clock;
  EXPECT_EQ(clock.now_utc().seconds, 0);
  clock.advance(std::chrono::seconds(5));
  clock.set_utc({1'773'511'512, 900'000'000});
  EXPECT_EQ(clock.now_utc().seconds, 1'773'511'512);
  clock.advance(std::chrono::milliseconds(1'200));
  clock.sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(clock.now_utc().seconds, 1'773'511'516);
  EXPECT_EQ(clock.now_utc().nanoseconds, 100'000'000u);
}

}  // namespace
}  // namespace tarvo::core
