/*
 * Reads a process's CPU time, start time and private memory from /proc/<pid>/stat and
 * /proc/<pid>/status. Each call reads the whole file afresh through read_proc_file, then picks a
 * value out with proc_stat_field by field number or proc_status_bytes by key. Any missing or
 * unparsable piece makes the whole result none. Tick counts are converted with the clock-tick
 * rate, read once from sysconf.
 */
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "tarvo/platform/process.hpp"

namespace tarvo::platform {

namespace {

// The whole of a small /proc file; none when it cannot be opened or read.
std::optional<std::string> read_proc_file(ProcessId pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::uint64_t> to_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as "12x", an empty token or a value beyond 64 bits all give none.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

long ticks_per_second() {
  static const long ticks = [] {
    const long value = ::sysconf(_SC_CLK_TCK);
    // Falls back to 100 ticks a second when sysconf gives no answer; the lambda runs once and its
    // result is reused.
    return value > 0 ? value : 100;
  }();
  return ticks;
}

}  // namespace

std::optional<std::uint64_t> proc_stat_field(std::string_view stat, int number) {
  // The command name in parentheses may itself hold spaces or ')', so counting starts after the
  // last ')', which ends field 2, and numbers below 3 are never found. With "12 (a b) S 1", field
  // 3 is "S" (not a number, so none) and field 4 is 1.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || number < 3) return std::nullopt;
  std::string_view rest = stat;
  rest.remove_prefix(close + 1);
  int field = 2;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto end = rest.find_first_of(" \n");
    const std::string_view token = rest.substr(0, end);
    if (token.empty()) break;
    if (++field == number) return to_number(token);
    rest.remove_prefix(token.size());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> proc_status_bytes(std::string_view status, std::string_view key) {
  std::size_t at = 0;
  while (at < status.size()) {
    auto end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    // The key must be followed directly by ':', so "Vm" does not match a "VmSwap:" line.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.ends_with(" kB")) return std::nullopt;
    line.remove_suffix(3);
    const auto kb = to_number(line);
    // Values are in kB: "RssAnon:  1234 kB" gives 1234 * 1024 = 1263616 bytes; a count that would
    // overflow when multiplied gives none.
    if (!kb || *kb > UINT64_MAX / 1024) return std::nullopt;
    return *kb * 1024;
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> LinuxProcessOps::cpu_time(ProcessId pid) {
  const auto stat = read_proc_file(pid, "stat");
  if (!stat) return std::nullopt;
  const auto user = proc_stat_field(*stat, 14);
  const auto system = proc_stat_field(*stat, 15);
  if (!user || !system) return std::nullopt;
  const auto ticks = *user + *system;
  // 250 ticks at 100 a second: 250 * 1000 / 100 = 2500 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(ticks * 1000 / static_cast<std::uint64_t>(ticks_per_second())));
}

std::optional<std::chrono::steady_clock::time_point> LinuxProcessOps::start_time(ProcessId pid) {
  const auto stat = read_proc_file(pid, "stat");
  if (!stat) return std::nullopt;
  const auto start_ticks = proc_stat_field(*stat, 22);
  if (!start_ticks) return std::nullopt;
  // The kernel counts the start from boot, suspended time included; the monotonic clock leaves
  // suspended time out. The process's age on the boot clock, taken back from now on the monotonic
  // one, gives its start there.
  timespec boot{};
  if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::nanoseconds since_boot = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
  const std::chrono::nanoseconds started =
      std::chrono::nanoseconds(static_cast<std::int64_t>(*start_ticks * (1'000'000'000 / static_cast<std::uint64_t>(ticks_per_second()))));
  // A start later than the boot clock's reading counts as age zero, so the result is never after
  // now.
  const auto age = started < since_boot ? since_boot - started : std::chrono::nanoseconds::zero();
  return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
}

std::optional<std::uint64_t> LinuxProcessOps::private_bytes(ProcessId pid) {
  const auto status = read_proc_file(pid, "status");
  if (!status) return std::nullopt;
  const auto anon = proc_status_bytes(*status, "RssAnon");
  const auto swap = proc_status_bytes(*status, "VmSwap");
  if (!anon || !swap) return std::nullopt;
  // Anonymous resident memory plus swapped-out memory; both lines must be present.
  return *anon + *swap;
}

}  // namespace tarvo::platform
