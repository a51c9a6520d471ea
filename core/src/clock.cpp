#include "tarvo/core/clock.hpp"

#include <thread>

namespace tarvo::core {

namespace {
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override {
    if (d > duration::zero()) std::this_thread::sleep_for(d);
  }
};
}  // namespace

Clock& Clock::system() {
  static SystemClock* clock = new SystemClock;
  return *clock;
}

}  // namespace tarvo::core
