#include "tarvo/platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace tarvo::platform {

std::string OsError::text() const {
  if (code == 0) return message;
  return message + " (os error " + std::to_string(code) + ")";
}

OsError OsError::from_errno(int code) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* msg = strerror_r(code, buffer, sizeof buffer);
  return OsError{code, msg};
}

OsError OsError::last() { return from_errno(errno); }

OsError OsError::without_code(std::string message) { return OsError{0, std::move(message)}; }

}  // namespace tarvo::platform
