/*
 * TMPDIR when set to a non-empty value, otherwise /tmp.
 */
#include "tarvo/platform/temp_dir.hpp"

#include <cstdlib>

namespace tarvo::platform {

std::filesystem::path temp_dir() {
  const char* value = std::getenv("TMPDIR");
  if (value == nullptr || value[0] == '\0') return "/tmp";
  return value;
}

}  // namespace tarvo::platform
