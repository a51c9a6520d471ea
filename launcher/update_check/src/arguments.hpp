#pragma once
// The optional text arguments of the channel and build commands.

#include <optional>
#include <string>

#include "tarvo/core/utf8.hpp"

namespace tarvo::launcher {

// `argument` as given, or none when it is absent, empty or only white space. A present value
// is kept unchanged (a build id is compared without trimming).
inline std::optional<std::string> given_argument(const std::optional<std::string>& argument) {
  if (!argument || core::trim_white_space(*argument).empty()) return std::nullopt;
  return argument;
}

}  // namespace tarvo::launcher
