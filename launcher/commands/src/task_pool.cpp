#include "tarvo/launcher/commands/task_pool.hpp"

#include "tarvo/platform/threads.hpp"

namespace tarvo::launcher::commands {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TaskPool::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // Every queued task beyond the idle threads gets a thread of its own while the limit allows,
  // so tasks that arrive together run together.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    // Room first, so that a started thread always finds its place.
    threads_.reserve(threads_.size() + 1);
    if (auto thread = platform::start_named_thread("commands", [this] { work(); })) {
      threads_.push_back(std::move(*thread));
      return;
    }
    // No thread now: the task waits for one of the running threads.
  }
  lock.unlock();
  wake_.notify_one();
}

std::size_t TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace tarvo::launcher::commands
