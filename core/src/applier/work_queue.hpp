#pragma once
// An unbounded queue that any number of threads send into and take from. Taking blocks while
// the queue is empty and some sender is still alive; once the last sender is gone and the queue
// is drained, every taker gets none and can end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tarvo::core::applier_detail {

template <class T>
class WorkQueue {
 public:
  // One sending end; the queue counts the live ones. Movable, not copyable.
  class Sender {
   public:
    explicit Sender(WorkQueue& queue) : queue_(&queue) { queue_->add_sender(); }
    Sender(Sender&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    ~Sender() { reset(); }

    void send(T item) const { queue_->push(std::move(item)); }
    // Gives this end up now.
    void reset() {
      if (queue_ != nullptr) std::exchange(queue_, nullptr)->drop_sender();
    }

   private:
    WorkQueue* queue_;
  };

  Sender sender() { return Sender(*this); }

  // The next item, or none once the queue is empty and has no sender left.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty() || senders_ == 0; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    bool closed;
    {
      std::lock_guard lock(mutex_);
      closed = --senders_ == 0;
    }
    if (closed) ready_.notify_all();
  }
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  std::size_t senders_ = 0;
};

}  // namespace tarvo::core::applier_detail
