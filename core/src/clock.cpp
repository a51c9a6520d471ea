#include "tarvo/core/clock.hpp"

#include <time.h>

#include <thread>

namespace tarvo::core {

namespace {
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  // The coarse clock counts on the same timeline as steady_clock (CLOCK_MONOTONIC) but is read
  // without asking the hardware, and lags by up to one timer tick.
  time_point now_coarse() const override {
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return now();
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
  duration coarse_lag() const override { return lag_; }
  void sleep_for(duration d) override {
    if (d > duration::zero()) std::this_thread::sleep_for(d);
  }

 private:
  static duration tick() {
    timespec res{};
    if (::clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return std::chrono::milliseconds(10);
    // Twice the tick leaves room for a tick that comes late.
    return 2 * (std::chrono::seconds(res.tv_sec) + std::chrono::nanoseconds(res.tv_nsec));
  }
  duration lag_ = tick();
};
}  // namespace

Clock& Clock::system() {
  static SystemClock* clock = new SystemClock;
  return *clock;
}

}  // namespace tarvo::core
