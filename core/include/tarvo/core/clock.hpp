#pragma once
// Monotonic time, UTC wall-clock time and sleeping behind one small interface, so retry
// schedules, back-offs, rate limits and recorded times can be tested with a fake clock instead
// of waiting.

#include <chrono>

#include "tarvo/platform/system.hpp"

namespace tarvo::core {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // A cheaper reading for hot paths that only ask whether a deadline may have come: never later
  // than now(), and behind it by no more than about coarse_lag(). By default now() itself.
  virtual time_point now_coarse() const { return now(); }
  virtual duration coarse_lag() const { return duration::zero(); }
  // The current wall-clock time in UTC. Every time the launcher records or shows comes from
  // here, never from the system directly.
  virtual platform::SystemTime now_utc() const { return platform::now_utc(); }
  // Blocks the calling thread for `d` (a fake clock advances instead).
  virtual void sleep_for(duration d) = 0;

  // The process-wide real clock; lives for the whole process.
  static Clock& system();
};

}  // namespace tarvo::core
