#include "tarvo/platform/private_files.hpp"

#include <sys/stat.h>

#include <atomic>

namespace tarvo::platform {

namespace {

// The umask the process was started with; -1 while it was not changed. Read between a fork and
// an exec, so only a lock-free atomic.
std::atomic<int> given_umask{-1};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void keep_new_files_private() {
  const mode_t given = ::umask(077);
  ::umask(given | 077);
  given_umask.store(static_cast<int>(given), std::memory_order_relaxed);
}

void restore_given_umask() {
  const int given = given_umask.load(std::memory_order_relaxed);
  if (given >= 0) ::umask(static_cast<mode_t>(given));
}

}  // namespace tarvo::platform
