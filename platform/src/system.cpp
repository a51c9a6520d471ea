/*
 * Thin wrappers over Linux for wall-clock time, random bytes and the names of the operating system
 * and processor, the latter fixed at compile time.
 */
#include "tarvo/platform/system.hpp"

#include <sys/random.h>

#include <cerrno>
#include <ctime>

namespace tarvo::platform {

SystemTime now_utc() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return SystemTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::expected<void, OsError> fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues from where the last call
    // stopped.
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError::last());
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

std::string_view platform_word() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "unsupported processor"
#endif
}

std::string_view os_name() { return "linux"; }

}  // namespace tarvo::platform
