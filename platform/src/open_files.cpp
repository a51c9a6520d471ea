#include "tarvo/platform/open_files.hpp"

#include <sys/resource.h>

#include <atomic>

namespace tarvo::platform {

namespace {

// The soft limit the process was given; RLIM_INFINITY until it was raised. Read between a
// fork and an exec, so a lock-free atomic rather than anything that may lock.
std::atomic<rlim_t> given_soft{RLIM_INFINITY};
static_assert(std::atomic<rlim_t>::is_always_lock_free);

}  // namespace

std::expected<void, OsError> raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(OsError::last());
  if (limit.rlim_cur == limit.rlim_max) return {};
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(OsError::last());
  given_soft.store(soft, std::memory_order_relaxed);
  return {};
}

void restore_open_file_limit() {
  const rlim_t soft = given_soft.load(std::memory_order_relaxed);
  if (soft == RLIM_INFINITY) return;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = soft < limit.rlim_max ? soft : limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace tarvo::platform
