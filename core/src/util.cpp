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
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string now_rfc3339() { return rfc3339_from_unix(platform::now_utc().seconds); }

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
