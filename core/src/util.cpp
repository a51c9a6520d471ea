/*
 * Small shared helpers. They format Unix seconds as an RFC 3339 UTC string, check whether bytes
 * are valid UTF-8, give the current time in that format, and draw random bytes as lowercase hex.
 */
#include "tarvo/core/util.hpp"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "tarvo/core/digest.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::core {

std::string rfc3339_from_unix(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds{seconds}};
  // floor keeps times before the epoch on the right day: -1 gives 1969-12-31T23:59:59Z.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// Uses the same byte ranges as utf8_lossy, but returns false at the first bad sequence instead of
// replacing it.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut short by the end of the string is invalid.
    if (i + len > s.size()) return false;
    if (at(i + 1) < lo || at(i + 1) > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      // Every later byte must have the 10xxxxxx continuation form.
      if ((at(i + k) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

std::string now_rfc3339() { return rfc3339_from_unix(platform::now_utc().seconds); }

// n counts random bytes, so the text is 2n characters long. An n of 0 returns an empty string
// without touching the random source.
Result<std::string> random_hex(std::size_t n) {
  if (n == 0) return std::string();
  std::vector<std::uint8_t> buf(n);
  auto filled = platform::fill_random(std::as_writable_bytes(std::span(buf)));
  if (!filled) {
    return std::unexpected(
        CoreError::invalid_data(fmt::format("no secure random source: OS Error: {}", filled.error().code)));
  }
  return hex_lower(buf);
}

}  // namespace tarvo::core
