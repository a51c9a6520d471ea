#pragma once
// How a problem report is named: its category, its number, and its archive's file name.
// Any thread may call these.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarvo/core/error.hpp"

namespace tarvo::launcher {

// A category id and the label the player saw.
struct ReportCategory {
  std::string_view id;
  std::string_view label;
  bool operator==(const ReportCategory&) const = default;
};

// The category of `id` (compared exactly); any id not in the table, the empty one included, is
// "other" / "Something else".
ReportCategory report_category(std::string_view id);

// Whether `id` may stand in a file name and a form as a report number: 1 to 64 bytes of
// A-Z a-z 0-9 . _ -, not starting with ".". Numbers come from the server, the front-end and
// the editable ticket file, so they are checked before any use.
bool is_report_number(std::string_view id);

// The builder's error for an answer-to id that fails is_report_number.
inline constexpr std::string_view kNotAReportNumber = "not a report number";

// A source of random hex text (core::random_hex in the product; tests make it fail).
using RandomHex = std::function<core::Result<std::string>(std::size_t bytes)>;

// The report's id: `answer_to` unchanged when given (kNotAReportNumber when it is not a report
// number), else "R-" and 6 random lower-case hex digits (the random failure's display text
// when the source fails).
std::expected<std::string, std::string> make_report_id(const std::optional<std::string>& answer_to,
                                                       const RandomHex& random);

// "Tarvo problem report {local %Y-%m-%d %H%M} {id}.zip", with " answer" before ".zip" for an
// answer; `unix_seconds` is shown in the local time zone (TZ).
std::string report_archive_name(std::int64_t unix_seconds, std::string_view id, bool answer);

}  // namespace tarvo::launcher
