/*
 * Builds request URLs and reads the wall clock in milliseconds.
 */
#include <fmt/format.h>

#include "http_transfer.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::core::remote_detail {

std::string request_url(std::string_view base, std::string_view path, const std::uint64_t* no_cache_ms) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url;
  // Leaves room for every path byte escaped to three characters, plus the query suffix.
  url.reserve(base.size() + 1 + path.size() * 3 + 24);
  url += base;
  url += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // Unreserved characters and '/' pass through, so path separators stay. Every other byte
    // becomes %XX in uppercase hex: a space becomes %20.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  if (no_cache_ms != nullptr) url += fmt::format("?t={}", *no_cache_ms);
  return url;
}

std::uint64_t wall_clock_ms() {
  const platform::SystemTime now = platform::now_utc();
  // A time before the epoch gives 0 instead of wrapping the unsigned result.
  if (now.seconds < 0) return 0;
  return static_cast<std::uint64_t>(now.seconds) * 1000 + now.nanoseconds / 1'000'000;
}

}  // namespace tarvo::core::remote_detail
