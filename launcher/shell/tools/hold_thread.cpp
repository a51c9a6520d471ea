// tarvo-hold-thread TID MILLISECONDS: stops one thread of another process from outside (ptrace
// seize and interrupt; the process's other threads run on), prints "held" once it is stopped,
// lets it go when a line (or the end) comes on standard input, at the latest after
// MILLISECONDS, and prints "released". The end-to-end tests hold the launcher's UI thread with
// it, as a long piece of work on that thread would, without a hook in the product. Exit codes:
// 0 done, 1 the thread could not be held (no such thread, no permission, no stop within 10 s),
// 2 usage.
#include <signal.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void on_alarm(int) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarvo-hold-thread TID MILLISECONDS\n");
    return 2;
  }
  char* end = nullptr;
  const long tid_value = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || tid_value <= 0) {
    std::fprintf(stderr, "tarvo-hold-thread: not a thread id: %s\n", argv[1]);
    return 2;
  }
  const long long hold_ms = std::strtoll(argv[2], &end, 10);
  if (*end != '\0' || hold_ms < 0) {
    std::fprintf(stderr, "tarvo-hold-thread: not a number of milliseconds: %s\n", argv[2]);
    return 2;
  }
  const auto tid = static_cast<pid_t>(tid_value);

  if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "tarvo-hold-thread: cannot trace %d: %s\n", tid, std::strerror(errno));
    return 1;
  }
  if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "tarvo-hold-thread: cannot stop %d: %s\n", tid, std::strerror(errno));
    return 1;
  }
  // The stop is waited for within bounds: an alarm without restart ends a wait that never comes.
  struct sigaction alarm_action {};
  alarm_action.sa_handler = on_alarm;
  ::sigaction(SIGALRM, &alarm_action, nullptr);
  ::alarm(10);
  int status = 0;
  const pid_t waited = ::waitpid(tid, &status, __WALL);
  ::alarm(0);
  if (waited != tid || !WIFSTOPPED(status)) {
    std::fprintf(stderr, "tarvo-hold-thread: %d did not stop\n", tid);
    return 1;
  }
  // A signal that reached the thread first stopped it instead of the interrupt: it is handed
  // back on release.
  const int pending = (status >> 16) == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);

  std::printf("held\n");
  std::fflush(stdout);
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long gone = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000L;
    if (gone >= hold_ms) break;
    pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&input, 1, static_cast<int>(hold_ms - gone));
    if (ready < 0 && errno == EINTR) continue;
    // A line, the end of the input, or no input to wait on: let go now.
    if (ready != 0) break;
  }
  if (::ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(pending))) != 0) {
    std::fprintf(stderr, "tarvo-hold-thread: cannot let %d go: %s\n", tid, std::strerror(errno));
    return 1;
  }
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}
