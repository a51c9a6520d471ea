#pragma once
// Reading RFC 3339 date-times that other programs wrote: ticket times in tickets.json, dates in
// news documents. Every reader of such times in the system goes through this one routine.
//
// Accepted: "YYYY-MM-DD", then "T", "t" or one blank, then "HH:MM:SS", an optional fraction
// ("." and one or more digits), then "Z", "z" or an offset "+hh:mm" / "-hh:mm". Fields are
// range-checked (the day against its month, leap years included); a leap second (":60") counts
// as the second before it. Nothing may stand before or after. Any thread may call these.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::core {

// An instant named by an RFC 3339 text.
struct Rfc3339Instant {
  std::int64_t seconds = 0;       // whole seconds since 1970-01-01T00:00:00Z (floor)
  std::uint32_t nanoseconds = 0;  // the fraction, 0 .. 999'999'999 (digits past nine dropped)
  friend bool operator==(const Rfc3339Instant&, const Rfc3339Instant&) = default;
};

// The instant `text` names, or none when it is not such a date-time.
std::optional<Rfc3339Instant> parse_rfc3339_instant(std::string_view text);

// Whole seconds since 1970 UTC (the fraction dropped), or none.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace tarvo::core
