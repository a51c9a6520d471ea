// How reports are named: categories, report numbers, new ids and archive file names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "../src/archive/report_identity.hpp"
#include "tarvo/core/util.hpp"

namespace tarvo::launcher {
namespace {

core::Result<std::string> failing_random(std::size_t) {
  return std::unexpected(core::CoreError::invalid_data("no secure random source: OS Error: 38"));
}

TEST(ReportIdentity, CategoryTableIsExactAndEverythingElseIsOther) {
  EXPECT_EQ(report_category("wont-open"), (ReportCategory{"wont-open", "The game won't open"}));
  EXPECT_EQ(report_category("stuck-loading"), (ReportCategory{"stuck-loading", "Stuck on a loading screen"}));
  EXPECT_EQ(report_category("stuck-home"), (ReportCategory{"stuck-home", "Stuck on the home or login screen"}));
  EXPECT_EQ(report_category("stuck-ingame"), (ReportCategory{"stuck-ingame", "Stuck somewhere in the game"}));
  EXPECT_EQ(report_category("crash"), (ReportCategory{"crash", "The game crashed or froze"}));
  EXPECT_EQ(report_category("download"), (ReportCategory{"download", "Download or update problem"}));
  for (const char* other : {"other", "Crash", "", "crash ", "x"}) {
    EXPECT_EQ(report_category(other), (ReportCategory{"other", "Something else"})) << other;
  }
}

TEST(ReportIdentity, ReportNumbers) {
  for (const char* good : {"R-12ab34", "T1", "a.b_c-D", "9", "x."}) EXPECT_TRUE(is_report_number(good)) << good;
  for (const char* bad : {"", ".hidden", "..", "../x", "a/b", "a b", "é", "a\\b", "R:1"}) {
    EXPECT_FALSE(is_report_number(bad)) << bad;
  }
  EXPECT_TRUE(is_report_number(std::string(64, 'a')));
  EXPECT_FALSE(is_report_number(std::string(65, 'a')));
}

TEST(ReportIdentity, NewIdsAreRandomAndAnswerIdsAreChecked) {
  const auto made = make_report_id(std::nullopt, core::random_hex);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(std::regex_match(*made, std::regex("R-[0-9a-f]{6}"))) << *made;
  const auto failed = make_report_id(std::nullopt, failing_random);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "invalid data: no secure random source: OS Error: 38");
  EXPECT_EQ(make_report_id("T1", failing_random).value_or(""), "T1");
  const auto refused = make_report_id("../x", core::random_hex);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "not a report number");
}

TEST(ReportIdentity, ArchiveNameInLocalTime) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "CET-1", 1);
  // 2026-03-01 13:05:30 UTC is 14:05 at UTC+1.
  const std::int64_t at = 1'772'370'330;
  EXPECT_EQ(report_archive_name(at, "T1", true), "Tarvo problem report 2026-03-01 1405 T1 answer.zip");
  EXPECT_EQ(report_archive_name(at, "R-12ab34", false), "Tarvo problem report 2026-03-01 1405 R-12ab34.zip");
  ::setenv("TZ", "UTC0", 1);
  EXPECT_EQ(report_archive_name(at, "T1", false), "Tarvo problem report 2026-03-01 1305 T1.zip");
  if (saved) ::setenv("TZ", saved->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace tarvo::launcher
