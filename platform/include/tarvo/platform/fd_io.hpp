#pragma once
// Whole reads and writes on a file descriptor: the loops that go on after a signal (EINTR)
// and after a short transfer, written once. Any thread; the descriptor is the caller's and
// stays open.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::platform {

// Writes all of `bytes` at the descriptor's position. A socket is written with MSG_NOSIGNAL,
// so a peer that has gone answers EPIPE instead of ending the process. The error is the
// system's for the failing call (a time-out set on a socket reads as EAGAIN); what was
// written before it stays written.
std::expected<void, OsError> write_all(int fd, std::string_view bytes);
std::expected<void, OsError> write_all(int fd, std::span<const std::uint8_t> bytes);

// Reads from the descriptor's position to its end and appends what it read to `out`. On a
// failure `out` keeps what was read before it.
std::expected<void, OsError> read_all(int fd, std::string& out);

}  // namespace tarvo::platform
