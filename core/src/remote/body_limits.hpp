#pragma once
// The two size limits every source applies to a file it fetches, and their errors.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "tarvo/core/error.hpp"

namespace tarvo::core::remote_detail {

// A file longer than its caller expected: not the file that was asked for.
inline CoreError larger_than_expected(std::string_view where, std::uint64_t at_most) {
  return CoreError::integrity(fmt::format("{} is larger than the expected {} bytes", where, at_most));
}

// A file over the source's own limit, which bounds the memory of a fetch of unknown size.
inline CoreError larger_than_limit(std::string_view where, std::uint64_t max_body) {
  return CoreError::invalid_data(fmt::format("{} is larger than {} bytes", where, max_body));
}

// Both limits of one fetch. A body is refused as soon as it would pass either, before the
// bytes that pass it are kept.
struct BodyLimits {
  std::uint64_t at_most;   // the caller's expectation (kAnySize: none)
  std::uint64_t max_body;  // the source's own limit

  // The largest body that is kept.
  std::uint64_t largest() const { return std::min(at_most, max_body); }
  bool fits(std::uint64_t size) const { return size <= largest(); }
  // The refusal of a body of `size` bytes: the caller's expectation first, since a file longer
  // than that is not the file that was asked for.
  CoreError error(std::string_view where, std::uint64_t size) const {
    return size > at_most ? larger_than_expected(where, at_most) : larger_than_limit(where, max_body);
  }
};

}  // namespace tarvo::core::remote_detail
