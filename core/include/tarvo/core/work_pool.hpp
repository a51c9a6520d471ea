#pragma once
// A small data-parallel pool: a fixed set of worker threads that run the items of one batch at
// a time, handed out through a shared index. The planner hashes files on one; the apply pass
// re-checks staged files on another. A pool lives for one call of its owner.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tarvo/core/error.hpp"

namespace tarvo::core {

class WorkPool {
 public:
  // Starts max(threads, 1) workers. InvalidData "thread pool: {}" when a thread cannot be
  // started (the ones already started are stopped and joined first).
  static Result<std::unique_ptr<WorkPool>> create(std::size_t threads);

  // Stops and joins the workers; a running batch is finished first.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs job(i) once for every i in [0, count) on the workers, items taken in ascending order,
  // and blocks the calling thread until all have returned. Jobs run concurrently and must not
  // throw; a job that wants the rest skipped checks a flag of its own.
  void run(std::size_t count, const std::function<void(std::size_t)>& job);

  std::size_t size() const { return workers_.size(); }

 private:
  WorkPool() = default;
  void work();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a batch was posted, or the pool is stopping
  std::condition_variable done_;  // the last busy worker finished the batch
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t busy_ = 0;
  std::uint64_t batch_ = 0;
  bool stopping_ = false;
};

}  // namespace tarvo::core
