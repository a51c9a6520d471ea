#pragma once
// The pool the async commands run on: it grows by one thread for each task that finds no idle
// thread, up to a limit (64), and queues later tasks in the order they came. Threads stay for
// the pool's life, so a burst of calls does not pay for new threads twice.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::launcher::commands {

inline constexpr std::size_t kCommandThreads = 64;

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads = kCommandThreads);
  // Runs what is queued, then joins the threads. The programs never destroy theirs (they end
  // with _exit while tasks may still run); tests do.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task` and returns at once. A task must not throw. Any thread.
  void post(std::function<void()> task);

  // Threads started so far.
  std::size_t threads() const;

 private:
  void work();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tarvo::launcher::commands
