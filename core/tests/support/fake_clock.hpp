#pragma once
// A clock for tests: time moves only when someone sleeps on it or the test advances it. Its UTC
// reading starts at 1970-01-01T00:00:00Z (or where set_utc put it) and moves with it.

#include <cstdint>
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
  platform::SystemTime now_utc() const override {
    std::lock_guard lock(mutex_);
    const auto since_set = std::chrono::duration_cast<std::chrono::nanoseconds>(now_ - utc_set_at_).count();
    const std::int64_t total = utc_.seconds * 1'000'000'000 + utc_.nanoseconds + since_set;
    const std::int64_t seconds = total >= 0 ? total / 1'000'000'000 : (total - 999'999'999) / 1'000'000'000;
    return platform::SystemTime{seconds, static_cast<std::uint32_t>(total - seconds * 1'000'000'000)};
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
  // The UTC reading from now on, moving on as the clock advances.
  void set_utc(platform::SystemTime at) {
    std::lock_guard lock(mutex_);
    utc_ = at;
    utc_set_at_ = now_;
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
  platform::SystemTime utc_{};
  time_point utc_set_at_{};
  std::vector<duration> sleeps_;
};

}  // namespace tarvo::test
