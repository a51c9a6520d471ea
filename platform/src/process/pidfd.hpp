#pragma once
// pidfd calls made directly: glibc 2.36's <sys/pidfd.h> lacks C linkage, so its functions cannot
// be called from C++.

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvo::platform::detail {

// A pidfd (close-on-exec) for `pid`, or -1 with errno set.
inline int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

// 0, or -1 with errno set (ESRCH once the process has ended).
inline int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace tarvo::platform::detail
