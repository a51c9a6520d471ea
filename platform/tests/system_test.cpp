/*
 * Checks small platform services. An OS error's text is the system message followed by its code,
 * and a code-less error is its bare message. Random fill works on large and empty buffers. The
 * clock gives UTC wall time, and the platform word names this machine.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::platform {
namespace {

TEST(OsErrorText, CodeFollowsTheSystemMessage) {
  const OsError e = OsError::from_errno(ENOENT);
  EXPECT_EQ(e.text(), std::string(std::strerror(ENOENT)) + " (os error 2)");
  EXPECT_EQ(OsError::without_code("unexpected end of file").text(), "unexpected end of file");
}

TEST(Random, FillsLargeBuffersAndDiffersBetweenCalls) {
  std::vector<std::byte> a(1 << 20), b(1 << 20);
  ASSERT_TRUE(fill_random(a).has_value());
  ASSERT_TRUE(fill_random(b).has_value());
  // Two independent 1 MiB fills match only by negligible chance, so equal buffers mean the fill
  // wrote nothing or repeats itself.
  EXPECT_NE(a, b);
  EXPECT_TRUE(fill_random({}).has_value());
}

TEST(Clock, IsUtcWallClock) {
  const SystemTime t = now_utc();
  EXPECT_GT(t.seconds, 1'700'000'000);  // after 2023
  EXPECT_LT(t.nanoseconds, 1'000'000'000u);
}

TEST(PlatformWord, NamesThisMachine) { EXPECT_EQ(platform_word(), "linux-x86_64"); }

}  // namespace
}  // namespace tarvo::platform
