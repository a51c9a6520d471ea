#include "quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

namespace tarvo::launcher::shell {

namespace {

// The pipe's ends: [0] read by the UI thread, [1] written by the handler. Made once, never
// closed (the process ends with _exit).
int quit_pipe[2] = {-1, -1};
// Set by the first signal; lock-free, so the handler may use it.
std::atomic<bool> quit_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_quit_signal(int signal) {
  const int saved = errno;
  if (quit_asked.exchange(true)) {
    // The first request has not ended the process: this one ends it as the signal does by
    // default, once the handler returns (the signal stays blocked until then).
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    ::raise(signal);
  } else {
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a request; nothing else can go wrong that the handler could mend.
    (void)!::write(quit_pipe[1], &byte, 1);
  }
  errno = saved;
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "a signal";
  }
}

}  // namespace

bool catch_quit_signals() {
  if (quit_pipe[0] >= 0) return true;
  if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    quit_pipe[0] = quit_pipe[1] = -1;
    return false;
  }
  for (const int signal : {SIGTERM, SIGINT}) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)::sigaction(signal, &action, nullptr);
  }
  return true;
}

QuitSignals::QuitSignals(std::function<void(const char* name)> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
  if (quit_pipe[0] < 0) return;
  notifier_ = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

void QuitSignals::drain() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = ::read(quit_pipe[0], &byte, 1);
    if (got == 1) {
      quit_(signal_name(byte));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;  // empty (EAGAIN), or nothing more to read
  }
}

}  // namespace tarvo::launcher::shell
