/*
 * Names a problem report. It maps a category id to its label, checks a report number, and makes a
 * report id either from a number being answered or from random hex. It also builds the archive's
 * file name from a local-time stamp and that id.
 */
#include "report_identity.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <utility>

namespace tarvo::launcher {

namespace {

// "other" must stay last: report_category falls back to kCategories.back() for any unknown id.
constexpr std::array<ReportCategory, 7> kCategories = {{
    {"wont-open", "The game won't open"},
    {"stuck-loading", "Stuck on a loading screen"},
    {"stuck-home", "Stuck on the home or login screen"},
    {"stuck-ingame", "Stuck somewhere in the game"},
    {"crash", "The game crashed or froze"},
    {"download", "Download or update problem"},
    {"other", "Something else"},
}};

constexpr std::size_t kLongestReportNumber = 64;

}  // namespace

ReportCategory report_category(std::string_view id) {
  for (const ReportCategory& category : kCategories) {
    if (category.id == id) return category;
  }
  return kCategories.back();
}

bool is_report_number(std::string_view id) {
  // A leading dot rules out ".", ".." and hidden file names; every other byte must be a letter, a
  // digit, '.', '_' or '-'.
  if (id.empty() || id.size() > kLongestReportNumber || id.front() == '.') return false;
  for (const char c : id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::expected<std::string, std::string> make_report_id(const std::optional<std::string>& answer_to,
                                                       const RandomHex& random) {
  if (answer_to) {
    if (!is_report_number(*answer_to)) return std::unexpected(std::string(kNotAReportNumber));
    return *answer_to;
  }
  // Three random bytes give six hex digits, for example "R-3fa01c".
  auto hex = random(3);
  if (!hex) return std::unexpected(hex.error().display());
  return "R-" + *hex;
}

std::string report_archive_name(std::int64_t unix_seconds, std::string_view id, bool answer) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // localtime_r alone may keep a time zone read before TZ changed.
  ::tzset();
  ::localtime_r(&t, &local);
  char stamp[32];
  // "%Y-%m-%d %H%M" takes 15 characters with a four-digit year, well inside the 32.
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M", &local);
  return fmt::format("Tarvo problem report {} {}{}.zip", std::string_view(stamp, n), id, answer ? " answer" : "");
}

}  // namespace tarvo::launcher
