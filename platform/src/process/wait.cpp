/*
 * Waits for, and signals, processes held by pidfd. wait_exit first polls the pidfd until it turns
 * readable or the time-out passes, then collects the exit with waitid, either reaping the process
 * or, with Reap::no, leaving it waitable for a later call. open_process makes the pidfd that the
 * other calls take.
 */
#include <poll.h>
#include <signal.h>
#include "process/pidfd.hpp"
#include <sys/wait.h>

#include <cerrno>
#include <climits>

#include "tarvo/platform/process.hpp"

namespace tarvo::platform {

namespace {

// Waits for the pidfd to become readable (the process ended). True when it did, false when the
// time-out passed first.
std::expected<bool, OsError> poll_ended(int pidfd, std::optional<std::chrono::milliseconds> timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = timeout ? clock::now() + *timeout : clock::time_point::max();
  for (;;) {
    int wait_ms = -1;
    if (timeout) {
      // Rounded up so that 0.3 ms left waits 1 ms rather than spinning with a 0 wait; after an
      // EINTR the loop recomputes what remains.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      wait_ms = left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    pollfd entry{pidfd, POLLIN, 0};
    const int rc = ::poll(&entry, 1, wait_ms);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return std::unexpected(OsError::last());
  }
}

int exit_code_of(const siginfo_t& info) {
  // A process ended by a signal reports 128 plus the signal's number, as shells do: killed by
  // signal 9 gives 137.
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
  return info.si_status;
}

}  // namespace

std::expected<std::optional<int>, OsError> LinuxProcessOps::wait_exit(int pidfd, std::optional<std::chrono::milliseconds> timeout,
                                                                      Reap reap) {
  auto ended = poll_ended(pidfd, timeout);
  if (!ended) return std::unexpected(ended.error());
  // Time-out: an empty value, unlike an error.
  if (!*ended) return std::optional<int>{};
  siginfo_t info{};
  const int options = WEXITED | (reap == Reap::no ? WNOWAIT : 0);
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, options) != 0) {
    if (errno != EINTR) return std::unexpected(OsError::last());
  }
  return std::optional<int>{exit_code_of(info)};
}

std::expected<UniqueFd, OsError> LinuxProcessOps::open_process(ProcessId pid) {
  // pid_t is an int, so ids above INT_MAX cannot name a process, and 0 is refused as no process.
  if (pid == 0 || pid > static_cast<ProcessId>(INT_MAX)) return std::unexpected(OsError::from_errno(ESRCH));
  const int fd = detail::pidfd_open(static_cast<pid_t>(pid));
  if (fd < 0) return std::unexpected(OsError::last());
  return UniqueFd(fd);
}

std::expected<void, OsError> LinuxProcessOps::kill(int pidfd) {
  // ESRCH means the process already ended, which counts as done.
  if (detail::pidfd_send_signal(pidfd, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(OsError::last());
  return {};
}

std::expected<void, OsError> LinuxProcessOps::kill_group(ProcessId group) {
  // kill(-1) and kill(0) would reach every process of the user or the launcher's own group.
  if (group <= 1 || group > static_cast<ProcessId>(INT_MAX)) return std::unexpected(OsError::from_errno(EINVAL));
  if (::kill(-static_cast<pid_t>(group), SIGKILL) != 0 && errno != ESRCH) return std::unexpected(OsError::last());
  return {};
}

}  // namespace tarvo::platform
