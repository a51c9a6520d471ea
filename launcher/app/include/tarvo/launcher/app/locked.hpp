#pragma once
// A value that is reached only under its own mutex, so no code can read it unlocked.

#include <mutex>
#include <utility>

namespace tarvo::launcher {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `f` with the value while holding the lock and returns what `f` returns. `f` must not
  // throw, must not call the application handle, and takes no other launcher lock except where
  // the lock rules allow it (the look cache's content lock inside the runtime lock).
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tarvo::launcher
