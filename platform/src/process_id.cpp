/*
 * Parses a process id from text and tells whether a process with that id exists.
 */
#include "tarvo/platform/process_id.hpp"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <limits>

namespace tarvo::platform {

std::optional<pid_t> process_id_spelled(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    // Digits only: from_chars alone would accept a leading '-'.
    if (c < '0' || c > '9') return std::nullopt;
  }
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // A number too large for pid_t is clamped to its maximum rather than refused.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<pid_t>::max();
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

bool process_runs(pid_t pid) {
  // 0 and negative ids would make kill address process groups.
  if (pid <= 0) return false;
  // Another account's process cannot be signalled, but it runs.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace tarvo::platform
