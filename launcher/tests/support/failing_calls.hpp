#pragma once
// Real failed system calls for a test: `in_child_with_failing_calls` forks, makes every later
// call of the given system calls fail in the child with the given error (a seccomp filter, which
// the child can never drop again, so the test process itself stays whole) and runs the body
// there. Only the body's effects on the disk and its answer outlive the child. Works for an
// ordinary user too (the filter needs no privilege once the child may gain none). The test's
// thread; no other thread may hold a lock at the fork (drop the launcher first).
//
//   const int answer = test::in_child_with_failing_calls({SYS_unlink, SYS_unlinkat}, EIO, [&] {
//     return choose(...) ? 0 : 1;
//   });

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <thread>
#include <vector>

namespace tarvo::test {

// What the child answered: the body's answer, kFilterRefused when the filter could not be set,
// kChildDied when it ended otherwise (a signal, or it outlived the limit and was killed).
inline constexpr int kFilterRefused = 98;

// Stands in the list of calls for unlinkat with AT_REMOVEDIR only: a folder's removal made the
// way the engine makes it, beside files that must still go.
inline constexpr long kUnlinkatRemoveDir = -1;
// Stands for openat asked for an unnamed file (O_TMPFILE) only: a file system without them.
inline constexpr long kOpenatUnnamed = -2;
// Stands for openat of a folder (O_DIRECTORY) only: the flush of a folder after a file was
// replaced in it, which opens the folder, fails while the replace itself goes through.
inline constexpr long kOpenatFolder = -3;
inline constexpr int kChildDied = -1;

// Makes every later call of `calls` in this process fail with `error`, for good; false when the
// filter could not be set. For a child of the test's own (a traced one), never the test process.
inline bool fail_calls_from_now_on(std::initializer_list<long> calls, int error) {
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
#if defined(__x86_64__)
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
#elif defined(__aarch64__)
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_AARCH64, 1, 0));
#endif
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const long call : calls) {
    if (call == kUnlinkatRemoveDir || call == kOpenatUnnamed || call == kOpenatFolder) {
      const bool unlink = call == kUnlinkatRemoveDir;
      // O_TMPFILE is its own bit with O_DIRECTORY, which plain folder opens carry too.
      const __u32 flag = unlink ? AT_REMOVEDIR : call == kOpenatUnnamed ? 020000000 : O_DIRECTORY;
      program.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(unlink ? SYS_unlinkat : SYS_openat), 0, 3));
      // The low half of the flags argument (both architectures are little-endian).
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(__u64)));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 0, 1));
      program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA)));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
      continue;
    }
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Makes the kernel kill this process at its next write or pwrite, for good: a writer stopped
// part-way, wherever it writes. For a child of the test's own, never the test process.
inline bool killed_at_next_write() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

inline int in_child_with_failing_calls(std::initializer_list<long> calls, int error, const std::function<int()>& body,
                                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const pid_t child = ::fork();
  if (child < 0) return kChildDied;
  if (child == 0) {
    if (!fail_calls_from_now_on(calls, error)) std::_Exit(kFilterRefused);
    int answer = 99;
    try {
      answer = body();
    } catch (...) {
    }
    std::_Exit(answer);
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 || std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return kChildDied;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kChildDied;
}

}  // namespace tarvo::test
