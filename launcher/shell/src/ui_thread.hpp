#pragma once
// Reaching the UI thread from the launcher core's threads: questions wait for their answer only
// within bounds, so a busy or ended event loop can never hang a job, watch or pet thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "tarvo/launcher/app/ui_queue.hpp"

namespace tarvo::launcher::shell {

// How long a core thread waits for the UI thread to answer a question or apply a change.
inline constexpr auto kUiAnswerWait = std::chrono::seconds(5);

inline const std::string kNotAnswered = "the desktop did not answer in time";
inline const std::string kWindowGone = "the window is gone";
inline const std::string kNoEventLoop = "the event loop has ended";

inline bool on_ui_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Queues `work` on the UI thread; false when there is no event loop to run it.
inline bool post(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  return QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// The event loop as the launcher core's UI queue (the pages' events go through it).
class QtUiQueue final : public UiQueue {
 public:
  bool on_ui_thread() const override { return shell::on_ui_thread(); }
  bool post(std::function<void()> task) override { return shell::post(std::move(task)); }
};

// Never deleted: threads the launcher leaves running may send events while the process ends.
inline UiQueue& ui_queue() {
  static QtUiQueue* const queue = new QtUiQueue;
  return *queue;
}

// Runs `work` on the UI thread and answers its result; from another thread it waits within
// bounds and answers `fallback` when the UI thread does not get to it.
template <class T>
T run_on_ui(std::function<T()> work, T fallback) {
  if (on_ui_thread()) return work();
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  if (!post([promise, work = std::move(work)] { promise->set_value(work()); })) return fallback;
  if (answer.wait_for(kUiAnswerWait) != std::future_status::ready) return fallback;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fallback;  // the loop ended and dropped the work
  }
}

}  // namespace tarvo::launcher::shell
