// Feeding the counters and deciding when the observer hears about them.
#include "tarvo/core/progress.hpp"

namespace tarvo::core {

namespace {
constexpr Clock::duration kNotifyInterval = std::chrono::milliseconds(100);
}  // namespace

ProgressState::ProgressState(ProgressObserver observer, JobKind job, Clock& clock)
    : observer_(std::move(observer)),
      job_(job),
      clock_(clock),
      coarse_lag_(clock.coarse_lag()),
      last_notify_((clock.now() - kNotifyInterval).time_since_epoch().count()) {}

void ProgressState::notify_throttled() {
  if (!observer_) return;
  // Most adds land between notifications; they only read the cheap clock and a shared value.
  // The coarse reading plus its lag is never earlier than the exact time, so no notification
  // that is due gets skipped here.
  const Clock::time_point latest_now = clock_.now_coarse() + coarse_lag_;
  if (latest_now.time_since_epoch().count() - last_notify_.load(std::memory_order_relaxed) <
      kNotifyInterval.count()) {
    return;
  }
  std::unique_lock lock(notify_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is notifying right now
  const Clock::duration::rep now = clock_.now().time_since_epoch().count();
  if (now - last_notify_.load(std::memory_order_relaxed) < kNotifyInterval.count()) return;
  last_notify_.store(now, std::memory_order_relaxed);
  lock.unlock();
  observer_(snapshot());
}

void progress_add(ProgressState& state, ProgressCounter counter, std::int64_t delta) {
  state.counter(counter).fetch_add(static_cast<std::uint64_t>(delta), std::memory_order_relaxed);
  state.notify_throttled();
}

void progress_store(ProgressState& state, ProgressCounter counter, std::uint64_t value) {
  state.counter(counter).store(value, std::memory_order_relaxed);
}

std::uint64_t progress_value(const ProgressState& state, ProgressCounter counter) {
  return state.counter(counter).load(std::memory_order_relaxed);
}

void progress_set_phase(ProgressState& state, ProgressPhase phase) {
  {
    std::lock_guard lock(state.phase_lock_);
    state.phase_ = phase;
  }
  {
    // The speed of one phase says nothing about the next.
    std::lock_guard lock(state.samples_lock_);
    state.samples_.clear();
  }
  if (!state.observer_) return;
  {
    std::lock_guard lock(state.notify_lock_);
    state.last_notify_.store(state.clock_.now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  state.observer_(state.snapshot());
}

ProgressSnapshot progress_snapshot(ProgressState& state) { return state.snapshot(); }

}  // namespace tarvo::core
