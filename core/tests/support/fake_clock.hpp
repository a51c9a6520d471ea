#pragma once
// A clock for tests: time moves only when someone sleeps on it or the test advances it.

#include <mutex>
#include <vector>

#include "tarvo/core/clock.hpp"

namespace tarvo::test {

class FakeClock final : public core::Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(duration d) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
    if (d > duration::zero()) now_ += d;
  }
  void advance(duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  // Every sleep asked for, in order.
  std::vector<duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Time since the clock was made.
  duration elapsed() const { return now() - time_point{}; }

 private:
  mutable std::mutex mutex_;
  time_point now_{};
  std::vector<duration> sleeps_;
};

}  // namespace tarvo::test
