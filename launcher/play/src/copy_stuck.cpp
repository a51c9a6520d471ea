#include "tarvo/launcher/play/copies.hpp"

namespace tarvo::launcher {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kPingTimeout{2000};
constexpr seconds kIdleSample{2};
constexpr milliseconds kIdleBelow{100};
constexpr seconds kStuckAge{60};

}  // namespace

bool is_copy_stuck(platform::ProcessOps& processes, platform::WindowSystem& windows, core::Clock& clock,
                   platform::ProcessId pid) {
  // Held open while the copy is looked at, as the answers are about this very process.
  const auto handle = processes.open_process(pid);
  if (!handle) return false;

  if (const auto window = find_main_window(windows, pid)) {
    // The ping blocks; a window the system does not report hung is not asked at all.
    return windows.is_hung(*window) && !windows.ping(*window, kPingTimeout);
  }

  const auto started = processes.start_time(pid);
  if (!started) return false;
  const auto now = clock.now();
  const auto age = now > *started ? now - *started : core::Clock::duration::zero();

  const milliseconds before = processes.cpu_time(pid).value_or(milliseconds::zero());
  clock.sleep_for(kIdleSample);
  const auto after = processes.cpu_time(pid);
  const bool idle = !after || *after - before < kIdleBelow;
  return age >= kStuckAge && idle;
}

}  // namespace tarvo::launcher
