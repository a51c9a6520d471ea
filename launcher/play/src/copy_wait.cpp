/*
 * Waits for a copy's end in two steps, first without reaping so its final processor time can still
 * be read, then reaping it; also formats the end for a log line and counts a run's whole seconds.
 */
#include "copy_wait.hpp"

#include <fmt/format.h>

namespace tarvo::launcher {

std::expected<int, platform::OsError> wait_for_copy_end(platform::ProcessOps& processes,
                                                        const platform::SpawnedProcess& child, CopyExit& exit) {
  auto waited = processes.wait_exit(child.pidfd.get(), std::nullopt, platform::Reap::no);
  if (waited) {
    const auto cpu = processes.cpu_time(child.pid);
    // Read between the two waits, while the ended process is not yet reaped; -1 when unavailable.
    exit.final_cpu_ms.store(cpu ? cpu->count() : -1, std::memory_order_relaxed);
    (void)processes.wait_exit(child.pidfd.get(), std::chrono::milliseconds::zero(), platform::Reap::yes);
  }
  exit.exited.store(true, std::memory_order_release);
  if (!waited) return std::unexpected(std::move(waited.error()));
  // Without a time-out the wait only returns once the process ended.
  return waited->value_or(-1);
}

std::string copy_end_text(const std::expected<int, platform::OsError>& end) {
  return end ? fmt::format("exit status {}", *end) : end.error().text();
}

std::uint64_t whole_seconds_since(core::Clock::time_point started, core::Clock::time_point now) {
  // A clock that stood still or went back gives 0 instead of wrapping the unsigned result.
  if (now <= started) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - started).count());
}

}  // namespace tarvo::launcher
