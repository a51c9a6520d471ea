#pragma once
// A test body run in a forked child under this process's ptrace: the tracer sees every system
// call the child's thread enters and may kill the child right there, before the call runs, as
// kill -9 would stop it at that instant. Tests of what a new start makes of an operation cut
// short use it, with no hook in the product. The child is a copy of the test process: the body
// sees the test's objects as they were at the fork, and only its effects on the disk outlive it.
// Throws on a failure of the machinery (fork, ptrace, wait) or when the child outlives the
// deadline (it is killed then); never on the child's own failures.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::test {

// One system call as the child's thread enters it.
struct SystemCall {
  pid_t pid = 0;
  long number = 0;
  std::array<std::uint64_t, 6> args{};
};

// Hold and Release are for run_traced_threads; run_traced_child takes them as Go. The failures
// are for run_traced_child: the call does not run and answers the child as a system that failed
// it would (-1 with that errno), which a seccomp filter cannot do for one call among many alike.
enum class AtCall {
  Go,
  Kill,
  Hold,     // the thread stays stopped at this call, until a Release
  Release,  // this thread goes on, and so does every thread held
  HoldAndRelease,  // this thread stays stopped at this call, and every thread held before goes on
  FailIo,       // EIO
  FailNoSpace,  // ENOSPC
  FailTooManyFiles,  // EMFILE: the process's limit of open files reached at this very call
};

struct TracedEnd {
  bool killed = false;     // the tracer killed it at a call
  int exit_status = -1;    // the body's answer when it ran to its end
};

// Forks, runs `body` (its answer is the child's exit status; an exception is 99) in the traced
// child and asks `at_call` at each system call entry of the child's first thread (threads the
// body starts run untraced). Waits at most `deadline` for the child to end.
TracedEnd run_traced_child(const std::function<int()>& body, const std::function<AtCall(const SystemCall&)>& at_call,
                           std::chrono::seconds deadline = std::chrono::seconds(120));

// As run_traced_child, with every thread the body starts traced too (call.pid is the thread's
// id; the body's own thread has the child's id), so that `at_call` may hold a thread at a call
// and let it go when another thread gets somewhere: the order of two threads' steps is then the
// test's, not the scheduler's. A thread held when the body ends ends with it.
TracedEnd run_traced_threads(const std::function<int()>& body, const std::function<AtCall(const SystemCall&)>& at_call,
                             std::chrono::seconds deadline = std::chrono::seconds(120));

// Kills at the `nth` (from 1) entry into any of the system calls `numbers`.
std::function<AtCall(const SystemCall&)> kill_at_nth_call(std::vector<long> numbers, int nth);

// The system calls that rename a file or folder (rename, renameat, renameat2).
std::vector<long> rename_calls();

// Whether `call` makes its thread wait on a futex (a lock another thread holds, a condition).
bool futex_waits(const SystemCall& call);

// The text (up to its NUL, at most 4096 bytes) at `address` in the stopped child's memory: a
// path argument of a call. Empty when it cannot be read.
std::string child_text(pid_t pid, std::uint64_t address);

// The path an open descriptor of the stopped child names (/proc/<pid>/fd/<fd>); empty when
// it names none.
std::string descriptor_path(pid_t pid, std::uint64_t fd);

}  // namespace tarvo::test
