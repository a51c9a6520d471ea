/*
 * Writes a whole byte range to a descriptor and reads one to its end, retrying after signals.
 */
#include "tarvo/platform/fd_io.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo::platform {

std::expected<void, OsError> write_all(int fd, std::string_view bytes) {
  struct stat st {};
  // Sockets go through send with MSG_NOSIGNAL, so a closed peer gives an EPIPE error instead of a
  // SIGPIPE; if fstat fails, plain write is used.
  const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  while (!bytes.empty()) {
    const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                             : ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError::last());
    }
    // Only a zero-length write may write nothing; anything else would loop for ever.
    if (n == 0) return std::unexpected(OsError::without_code("write returned 0 bytes"));
    // After a short write, say 100 of 300 bytes, the loop goes on with the last 200.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, OsError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<void, OsError> read_all(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Appends to out, so on a failure out keeps what was read before it.
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return {};
    } else if (errno != EINTR) {
      return std::unexpected(OsError::last());
    }
  }
}

}  // namespace tarvo::platform
