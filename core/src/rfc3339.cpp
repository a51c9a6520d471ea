/*
 * Parses RFC 3339 timestamps into seconds since the Unix epoch plus nanoseconds. Fixed positions
 * are read as digits and separators, and the calendar date is checked with std::chrono. An
 * optional fraction follows, then a required Z or ±HH:MM zone. The zone offset is subtracted from
 * local time to give UTC.
 */
#include "tarvo/core/rfc3339.hpp"

#include <chrono>

namespace tarvo::core {

namespace {

// Reads exactly `n` digits at `pos`; none when any of them is not a digit.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // A field running past the end yields none, so a short string is never read out of bounds.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool expect(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

}  // namespace

std::optional<Rfc3339Instant> parse_rfc3339_instant(std::string_view s) {
  // YYYY-MM-DD?HH:MM:SS is 19 bytes; the zone needs at least one more.
  if (s.size() < 20) return std::nullopt;
  const auto year = digits(s, 0, 4);
  const auto month = digits(s, 5, 2);
  const auto day = digits(s, 8, 2);
  const auto hour = digits(s, 11, 2);
  const auto minute = digits(s, 14, 2);
  const auto second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!expect(s, 4, '-') || !expect(s, 7, '-') || !expect(s, 13, ':') || !expect(s, 16, ':')) return std::nullopt;
  // The date-time separator may be T, t or a space.
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;

  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                           std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() rejects impossible dates such as February 30 or month 13.
  if (!ymd.ok()) return std::nullopt;
  // A second of 60 is accepted as a leap second.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (expect(s, pos, '.')) {
    ++pos;
    const std::size_t first = pos;
    // Each fraction digit weighs a tenth of the one before: .5 gives 500000000 ns. After nine
    // digits scale reaches 0, so further digits are consumed but add nothing.
    std::uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }

  std::int64_t offset_seconds = 0;
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const auto oh = digits(s, pos + 1, 2);
    const auto om = digits(s, pos + 4, 2);
    if (!oh || !om || !expect(s, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    // +05:30 gives 19800 seconds; subtracting it at the end turns local time into UTC.
    offset_seconds = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Any byte after the zone rejects the whole string.
  if (pos != s.size()) return std::nullopt;

  const std::int64_t days_since_epoch = sys_days{ymd}.time_since_epoch().count();
  // A leap second counts as the last second of its minute.
  const int sec = *second == 60 ? 59 : *second;
  const std::int64_t local = days_since_epoch * 86'400 + *hour * 3600 + *minute * 60 + sec;
  return Rfc3339Instant{local - offset_seconds, nanos};
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  const auto instant = parse_rfc3339_instant(text);
  if (!instant) return std::nullopt;
  // Drops the fraction, keeping whole seconds.
  return instant->seconds;
}

}  // namespace tarvo::core
