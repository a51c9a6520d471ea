// Reading RFC 3339 date-times written by other programs.
#include <gtest/gtest.h>

#include "tarvo/core/rfc3339.hpp"

namespace tarvo::core {
namespace {

TEST(Rfc3339, ReadsTheForms) {
  struct Case {
    std::string_view text;
    std::int64_t seconds;
    // Fraction of the second; a tenth digit is dropped rather than rounded, so .1234567891 is
    // expected as 123456789.
    std::uint32_t nanos;
  };
  // Offsets are subtracted to reach UTC, so 11:30+02:00 and 04:00-05:30 both give 09:30Z; a leap
  // second :60 reads as the :59 before it.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2026-12-12T09:30:00Z", 1797067800, 0},
      {"2026-12-12t09:30:00z", 1797067800, 0},
      {"2026-12-12 09:30:00Z", 1797067800, 0},
      {"2026-12-12T11:30:00+02:00", 1797067800, 0},
      {"2026-12-12T04:00:00-05:30", 1797067800, 0},
      {"2026-12-12T09:30:00.5Z", 1797067800, 500'000'000},
      {"2026-12-12T09:30:00.1234567891Z", 1797067800, 123'456'789},
      {"2024-02-29T00:00:00Z", 1709164800, 0},
      {"2016-12-31T23:59:60Z", 1483228799, 0},
      {"1969-12-31T23:59:59Z", -1, 0},
  };
  for (const auto& c : cases) {
    const auto got = parse_rfc3339_instant(c.text);
    // ASSERT ends the test here, since got is dereferenced on the next lines.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->seconds, c.seconds) << c.text;
    EXPECT_EQ(got->nanoseconds, c.nanos) << c.text;
  }
  // The seconds-only form truncates too: .9 still gives 1797067800.
  EXPECT_EQ(parse_rfc3339("2026-12-12T09:30:00.9Z"), 1797067800);
}

TEST(Rfc3339, RefusesWhatIsNotADateTime) {
  // Refused: 2026-02-29 in a non-leap year, offsets like +2:00, +0200 or +24:00, and any stray
  // leading or trailing character.
  for (const std::string_view text : {
           "", "2026-12-12", "2026-12-12T09:30:00", "2026-12-12T09:30Z", "2026-12-12X09:30:00Z",
           "2026-12-12T09:30:00 Z", "2026-12-12T09:30:00.Z", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
           "2026-12-12T24:00:00Z", "2026-12-12T09:60:00Z", "2026-12-12T09:30:61Z", "2026-12-12T09:30:00+2:00",
           "2026-12-12T09:30:00+0200", "2026-12-12T09:30:00+24:00", "2026-12-12T09:30:00Zx", " 2026-12-12T09:30:00Z",
           "2026-12-12T09:30:00ZZ", "2026-1a-12T09:30:00Z", "2026-12-12  09:30:00Z"}) {
    EXPECT_FALSE(parse_rfc3339_instant(text)) << text;
  }
}

}  // namespace
}  // namespace tarvo::core
