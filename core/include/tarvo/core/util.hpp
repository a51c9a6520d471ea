#pragma once
// Time and random text shared by the engine and the launcher. Any thread may call them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvo/core/error.hpp"

namespace tarvo::core {

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (always 20 characters, fraction cut off).
std::string now_rfc3339();
// The same form for a given number of seconds since 1970.
std::string rfc3339_from_unix(std::int64_t seconds);

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

// `n` bytes from the system's secure random source as 2n lower-case hex digits.
// InvalidData "no secure random source: OS Error: {}" when the source fails.
Result<std::string> random_hex(std::size_t n);

}  // namespace tarvo::core
