#include "tarvo/core/work_pool.hpp"

#include <system_error>

namespace tarvo::core {

Result<std::unique_ptr<WorkPool>> WorkPool::create(std::size_t threads) {
  std::unique_ptr<WorkPool> pool(new WorkPool());
  const std::size_t n = threads == 0 ? 1 : threads;
  pool->workers_.reserve(n);
  try {
    for (std::size_t i = 0; i < n; ++i) pool->workers_.emplace_back([p = pool.get()] { p->work(); });
  } catch (const std::system_error& e) {
    // The destructor stops and joins the workers that did start.
    return std::unexpected(thread_pool_error(e.what()));
  }
  return pool;
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  std::unique_lock lock(mutex_);
  job_ = &job;
  count_ = count;
  next_ = 0;
  ++batch_;
  wake_.notify_all();
  done_.wait(lock, [&] { return next_ >= count_ && busy_ == 0; });
  job_ = nullptr;
}

void WorkPool::work() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
    if (batch_ == seen) return;  // stopping, with no batch left to join
    seen = batch_;
    ++busy_;
    // A worker that wakes after its batch ended finds nothing left and never touches job_.
    while (next_ < count_) {
      const std::size_t i = next_++;
      const auto* job = job_;
      lock.unlock();
      (*job)(i);
      lock.lock();
    }
    if (--busy_ == 0) done_.notify_all();
  }
}

}  // namespace tarvo::core
