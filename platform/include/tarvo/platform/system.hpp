#pragma once
// Clock, random source and identity of the machine the launcher runs on.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::platform {

// Wall-clock time in UTC at the finest resolution the system offers.
struct SystemTime {
  std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z
  std::uint32_t nanoseconds = 0;  // 0 .. 999'999'999
};
SystemTime now_utc();

// Fills `out` from the kernel's cryptographic random source. Blocks only until the
// source is seeded at boot; any thread may call it.
std::expected<void, OsError> fill_random(std::span<std::byte> out);

// The platform word of server paths and manifests for the machine we run on.
std::string_view platform_word();

// The operating system the launcher tells the report web API and the support team it runs on.
std::string_view os_name();

}  // namespace tarvo::platform
