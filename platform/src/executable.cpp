#include "tarvo/platform/executable.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarvo::platform {

std::expected<std::filesystem::path, OsError> current_executable() {
  // readlink does not say whether it truncated, so grow until the answer fits with room left.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(OsError::last());
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= (1u << 20)) return std::unexpected(OsError::from_errno(ENAMETOOLONG));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tarvo::platform
