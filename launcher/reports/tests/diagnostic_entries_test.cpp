// The archive texts built from the two scripts' output, and the OS text picked from the system
// summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tarvo/launcher/reports/diagnostics.hpp"

namespace tarvo::launcher {
namespace {

// Sets TZ for the test's lifetime.
class FixedZone {
 public:
  // Remembers the earlier TZ so the destructor can restore it, or unset it when there was none;
  // tzset makes the C library take the new value at once.
  explicit FixedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~FixedZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2026-12-12T08:30:00Z
constexpr std::time_t kInstant = 1797064200;

TEST(DiagnosticEntries, DateShowsTheOffsetWithAColon) {
  struct Case {
    const char* tz;
    const char* text;
  };
  // POSIX zone strings give the offset west of UTC, so "CET-1" is one hour ahead and "EST5" five
  // behind; "IST-5:30" checks a half-hour offset.
  for (const Case& c : {Case{"CET-1", "2026-12-12 09:30 +01:00"}, Case{"IST-5:30", "2026-12-12 14:00 +05:30"},
                        Case{"EST5", "2026-12-12 03:30 -05:00"}, Case{"UTC0", "2026-12-12 08:30 +00:00"}}) {
    // The zone is restored at the end of each loop pass, before the next case sets its own.
    FixedZone zone(c.tz);
    EXPECT_EQ(report_date_text(kInstant), c.text) << c.tz;
  }
}

TEST(DiagnosticEntries, HeadersAndScrubbing) {
  const std::string output = "password=hunter2\nok\n";
  // The system entry keeps the output as it is, with a blank line after its header. The
  // diagnostics entry replaces the value after password= and adds no blank line of its own.
  EXPECT_EQ(system_entry_text("2026-12-12 09:30 +01:00", output),
            "Collected by the Tarvo Launcher on 2026-12-12 09:30 +01:00 (x86_64).\n\npassword=hunter2\nok\n");
  EXPECT_EQ(diagnostics_entry_text("2026-12-12 09:30 +01:00", "Game.exe", output),
            "Collected by the Tarvo Launcher on 2026-12-12 09:30 +01:00 for Game.exe.\npassword=[removed]\nok\n");
  // The header is scrubbed with the output (a dot does not end a value).
  EXPECT_EQ(diagnostics_entry_text("d", "token=x", "\n"), "Collected by the Tarvo Launcher on d for token=[removed]\n\n");
}

TEST(DiagnosticEntries, PickOsVersion) {
  struct Case {
    const char* name;
    std::string_view output;
    std::string_view os;
  };
  const Case cases[] = {
      {"a Windows line", "Memory: 1 GB\r\nWindows: Microsoft Windows 10 Home 10.0.19045 (64-bit)\r\n",
       "Microsoft Windows 10 Home 10.0.19045 (64-bit)"},
      {"blanks before Windows: do not count", "  Windows: X\nProductName: A\nProductVersion: 1\n", "A 1"},
      {"Windows: needs its blank", "Windows:X\n", ""},
      {"all three keys", "ProductName: A\nProductVersion: 1\nBuildVersion: 2\n", "A 1 (2)"},
      {"keys in any order, trimmed", "  BuildVersion:  6.1.0-18-amd64 \n ProductName: Debian GNU/Linux\nProductVersion:12",
       "Debian GNU/Linux 12 (6.1.0-18-amd64)"},
      {"only the first two", "ProductName: A\nProductVersion: 1\n", "A 1"},
      {"name and build only", "ProductName: A\nBuildVersion: 2\n", ""},
      {"none", "Memory: 1 GB\n", ""},
      {"empty", "", ""},
  };
  // Each failure carries its case name, so one failing case can be told from the others.
  for (const auto& c : cases) EXPECT_EQ(pick_os_version(c.output), c.os) << c.name;
}

TEST(DiagnosticEntries, FindLineValueTakesTheFirstTrimmedMatch) {
  // The value is trimmed of surrounding blanks, like the tab before the key, and only the first
  // matching line counts.
  EXPECT_EQ(find_line_value("a: 1\n\tkey:  v 1 \nkey: v2\n", "key:"), "v 1");
  // A key with nothing after it gives an empty string, while an absent key gives nullopt.
  EXPECT_EQ(find_line_value("key:", "key:"), "");
  EXPECT_EQ(find_line_value("other\n", "key:"), std::nullopt);
}

}  // namespace
}  // namespace tarvo::launcher
