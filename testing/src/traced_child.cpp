/*
 * Runs test code in a forked child under ptrace and hands each system call the child enters to a
 * callback. The callback's answer lets the call go, kills the child, makes the call fail with EIO,
 * ENOSPC or EMFILE, or, in the threaded variant, holds threads at the call and releases them
 * later. A Watchdog thread kills the child when a deadline passes, and ReapOnUnwind kills and
 * reaps it if the tracer leaves by an exception. The remaining helpers build a
 * kill-at-the-nth-call callback and read strings and descriptor paths out of a traced process.
 */
#include "tarvo/testing/traced_child.hpp"

#include <linux/futex.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#if defined(__aarch64__)
#include <elf.h>
#include <asm/ptrace.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarvo::test {

namespace {

// The message ends with the raw errno number.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::to_string(errno));
}

// __WALL also waits for clone-made threads, and EINTR is retried.
int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, __WALL) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  return status;
}

// Kills the child when the deadline passes first; tells afterwards whether it did.
class Watchdog {
 public:
  // The thread sleeps until stop sets done_ or the deadline passes. wait_for with a predicate
  // returns false only when the deadline passed with done_ still false.
  Watchdog(pid_t pid, std::chrono::seconds deadline)
      : thread_([this, pid, deadline] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, deadline, [this] { return done_; })) {
            fired_ = true;
            ::kill(pid, SIGKILL);
          }
        }) {}
  ~Watchdog() { stop(); }
  bool stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    // fired_ is read after the join, so it is final.
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Kills and reaps the traced child when the tracer leaves by an exception (the test's callback
// threw, or the machinery failed): left stopped under its tracer, the child would keep what it
// inherited (the ends of the test's pipes to its other processes) until the test program ends,
// and the test, waiting for one of those processes to see the pipe close, would wait for ever.
class ReapOnUnwind {
 public:
  explicit ReapOnUnwind(pid_t pid) : pid_(pid) {}
  ~ReapOnUnwind() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, __WALL) < 0 && errno == EINTR) {
    }
  }
  ReapOnUnwind(const ReapOnUnwind&) = delete;
  ReapOnUnwind& operator=(const ReapOnUnwind&) = delete;
  // The child ended and was reaped by the tracer.
  void ended() { pid_ = -1; }

 private:
  pid_t pid_;
};

// A child that stops for its tracer before it runs `body`, whose answer is its exit status.
pid_t fork_traced(const std::function<int()>& body, bool own_group) {
  const pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    if (own_group) ::setpgid(0, 0);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(98);
    ::raise(SIGSTOP);
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return child;
}

// The stopped child's call at its entry is skipped, and its answer at the exit is -error: the
// call fails as the system would have failed it. Signals that arrive meanwhile are passed on.
void fail_call(pid_t pid, int error) {
#if defined(__x86_64__)
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) fail("PTRACE_GETREGS");
  // An orig_rax of -1 names no system call, so the kernel skips the call.
  regs.orig_rax = static_cast<unsigned long long>(-1);
  if (::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) fail("PTRACE_SETREGS");
#elif defined(__aarch64__)
  int skipped = -1;
  iovec number{&skipped, sizeof(skipped)};
  if (::ptrace(PTRACE_SETREGSET, pid, NT_ARM_SYSTEM_CALL, &number) != 0) fail("PTRACE_SETREGSET");
#else
#error "no way to fail a traced call on this architecture"
#endif
  // Resumes to the matching exit stop. A signal that stops the child meanwhile is handed back on
  // the next resume rather than lost.
  int signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0) fail("PTRACE_SYSCALL");
    signal = 0;
    const int status = wait_child(pid);
    if (WIFEXITED(status) || WIFSIGNALED(status)) fail("the traced child ended inside a failed call");
    if (!WIFSTOPPED(status)) continue;
    // With PTRACE_O_TRACESYSGOOD set, a system-call stop reports SIGTRAP with bit 0x80 set, which
    // tells it apart from a real SIGTRAP.
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) break;
    signal = WSTOPSIG(status);
  }
#if defined(__x86_64__)
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) fail("PTRACE_GETREGS");
  // The return register gets -error; for EIO (5) it becomes -5, which libc turns into -1 with
  // errno 5.
  regs.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
  if (::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) fail("PTRACE_SETREGS");
#elif defined(__aarch64__)
  user_pt_regs regs{};
  iovec all{&regs, sizeof(regs)};
  if (::ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &all) != 0) fail("PTRACE_GETREGSET");
  regs.regs[0] = static_cast<__u64>(-static_cast<long long>(error));
  if (::ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &all) != 0) fail("PTRACE_SETREGSET");
#endif
}

}  // namespace

TracedEnd run_traced_child(const std::function<int()>& body, const std::function<AtCall(const SystemCall&)>& at_call,
                           std::chrono::seconds deadline) {
  const pid_t child = fork_traced(body, false);

  Watchdog watchdog(child, deadline);
  ReapOnUnwind reaper(child);
  TracedEnd end;
  int status = wait_child(child);
  if (!WIFSTOPPED(status)) fail("the traced child did not stop at its start");
  // PTRACE_O_EXITKILL kills the child if the tracer itself dies.
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    ::kill(child, SIGKILL);
    wait_child(child);
    fail("PTRACE_SETOPTIONS");
  }
  int pass_signal = 0;
  for (;;) {
    // ESRCH is tolerated because the child may already be gone, for example killed by the
    // watchdog; the next wait reports its end.
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, pass_signal) != 0 && errno != ESRCH) fail("PTRACE_SYSCALL");
    pass_signal = 0;
    status = wait_child(child);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof(info), &info) <= 0) fail("PTRACE_GET_SYSCALL_INFO");
    // Entry and exit stops alternate, and the callback sees only entries.
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    SystemCall call;
    call.pid = child;
    call.number = static_cast<long>(info.entry.nr);
    std::copy(std::begin(info.entry.args), std::end(info.entry.args), call.args.begin());
    const AtCall answer = at_call(call);
    if (answer == AtCall::Kill) {
      ::kill(child, SIGKILL);
      status = wait_child(child);
      end.killed = true;
      break;
    }
    // Any other answer, Hold included, lets the call run. After fail_call the child sits at the
    // call's exit stop, and the loop's next PTRACE_SYSCALL resumes it.
    if (answer == AtCall::FailIo || answer == AtCall::FailNoSpace || answer == AtCall::FailTooManyFiles) {
      fail_call(child, answer == AtCall::FailIo ? EIO : answer == AtCall::FailNoSpace ? ENOSPC : EMFILE);
    }
  }
  reaper.ended();
  // The child is reaped either way, but ending by the deadline throws instead of returning.
  if (watchdog.stop()) throw std::runtime_error("the traced child did not end within its deadline; it was killed");
  // exit_status is set only for a normal exit that was not a Kill; death by a signal leaves it as
  // TracedEnd's default.
  if (!end.killed && WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  return end;
}

TracedEnd run_traced_threads(const std::function<int()>& body, const std::function<AtCall(const SystemCall&)>& at_call,
                             std::chrono::seconds deadline) {
  // A process group of its own: the tracer waits for its threads, never for the test's other
  // children.
  const pid_t child = fork_traced(body, true);
  ::setpgid(child, child);

  Watchdog watchdog(child, deadline);
  ReapOnUnwind reaper(child);
  TracedEnd end;
  int status = wait_child(child);
  if (!WIFSTOPPED(status)) fail("the traced child did not stop at its start");
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE) !=
      0) {
    ::kill(child, SIGKILL);
    wait_child(child);
    fail("PTRACE_SETOPTIONS");
  }
  const auto resume = [](pid_t tid, int signal) {
    if (::ptrace(PTRACE_SYSCALL, tid, nullptr, signal) != 0 && errno != ESRCH) fail("PTRACE_SYSCALL");
  };
  // Thread ids whose first stop was already seen; a later SIGSTOP from them is a real signal.
  std::vector<pid_t> started{child};
  std::vector<pid_t> held;
  resume(child, 0);
  for (;;) {
    // Waits for any traced thread in the child's process group.
    const pid_t tid = ::waitpid(-child, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      fail("waitpid");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == child) break;
      // A thread that ended is dropped from held so a release does not resume it.
      std::erase(held, tid);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int signal = WSTOPSIG(status);
    // The event code sits above the stop signal in the status. A clone event is resumed, and the
    // new thread reports its own first stop.
    if ((status >> 16) == PTRACE_EVENT_CLONE) {
      resume(tid, 0);
      continue;
    }
    // A new thread's first stop.
    if (signal == SIGSTOP && std::find(started.begin(), started.end(), tid) == started.end()) {
      started.push_back(tid);
      resume(tid, 0);
      continue;
    }
    if (signal != (SIGTRAP | 0x80)) {
      resume(tid, signal);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof(info), &info) <= 0) fail("PTRACE_GET_SYSCALL_INFO");
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) {
      resume(tid, 0);
      continue;
    }
    SystemCall call;
    call.pid = tid;
    call.number = static_cast<long>(info.entry.nr);
    std::copy(std::begin(info.entry.args), std::end(info.entry.args), call.args.begin());
    const AtCall answer = at_call(call);
    if (answer == AtCall::Kill) {
      ::kill(child, SIGKILL);
      for (;;) {
        const pid_t ended = ::waitpid(-child, &status, __WALL);
        if (ended == child && (WIFEXITED(status) || WIFSIGNALED(status))) break;
        if (ended < 0 && errno != EINTR) break;
      }
      end.killed = true;
      break;
    }
    // The thread stays stopped at its call entry until a later Release or HoldAndRelease.
    if (answer == AtCall::Hold) {
      held.push_back(tid);
      continue;
    }
    // For example, A answers Hold, then B answers HoldAndRelease: A resumes and B is held.
    if (answer == AtCall::Release || answer == AtCall::HoldAndRelease) {
      for (const pid_t waiting : held) resume(waiting, 0);
      held.clear();
    }
    if (answer == AtCall::HoldAndRelease) {
      held.push_back(tid);
      continue;
    }
    resume(tid, 0);
  }
  reaper.ended();
  if (watchdog.stop()) throw std::runtime_error("the traced child did not end within its deadline; it was killed");
  if (!end.killed && WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  return end;
}

// Counts only calls whose number is listed, from 1. With one listed number and nth 2, the first
// such call goes and the second kills. nth of 0 or less never kills. Each copy of the returned
// function keeps its own count.
std::function<AtCall(const SystemCall&)> kill_at_nth_call(std::vector<long> numbers, int nth) {
  return [numbers = std::move(numbers), nth, seen = 0](const SystemCall& call) mutable {
    if (std::find(numbers.begin(), numbers.end(), call.number) == numbers.end()) return AtCall::Go;
    return ++seen == nth ? AtCall::Kill : AtCall::Go;
  };
}

// Covers the rename calls the architecture has; SYS_rename exists only on some.
std::vector<long> rename_calls() {
  std::vector<long> calls = {SYS_renameat, SYS_renameat2};
#ifdef SYS_rename
  calls.push_back(SYS_rename);
#endif
  return calls;
}

bool futex_waits(const SystemCall& call) {
  if (call.number != SYS_futex) return false;
  // args[1] is the futex operation. The private and realtime flags are masked off so that, for
  // example, FUTEX_WAIT with the private flag still counts as a wait.
  const std::uint64_t command = call.args[1] & ~static_cast<std::uint64_t>(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME);
  return command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET || command == FUTEX_LOCK_PI ||
         command == FUTEX_WAIT_REQUEUE_PI;
}

// Reads a NUL-terminated string from the traced process. Each read ends at a page boundary; for
// example, an address 4000 bytes into a page reads 96 bytes first, then whole pages. A failed read
// gives an empty string. Gathering stops once 4096 bytes or more are held, which are returned
// without a terminator.
std::string child_text(pid_t pid, std::uint64_t address) {
  constexpr std::uint64_t kPage = 4096;
  std::string text;
  // Page by page: the text may end just before a page that is not mapped.
  while (text.size() < kPage) {
    char block[kPage];
    iovec local{block, kPage - address % kPage};
    iovec remote{reinterpret_cast<void*>(address), local.iov_len};
    const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) return {};
    const std::string_view read(block, static_cast<std::size_t>(got));
    if (const std::size_t end = read.find('\0'); end != std::string_view::npos) return text.append(read.substr(0, end));
    text.append(read);
    address += static_cast<std::uint64_t>(got);
  }
  return text;
}

// Empty when the link cannot be read, such as for a closed descriptor.
std::string descriptor_path(pid_t pid, std::uint64_t fd) {
  std::error_code ec;
  const auto target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : target.string();
}

}  // namespace tarvo::test
