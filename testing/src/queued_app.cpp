/*
 * An application handle whose desktop work runs on its own thread, standing in for a UI thread.
 * Calls from other threads are posted as tasks to a queue that this one thread runs in order, and
 * calls that need an answer wait up to kAnswerWait for it. Window state, delivered events and
 * counters live under mutex_. Every change bumps version_ and wakes changed_, which drain and
 * wait_until watch. A test can hold the queue to let tasks pile up, release it later, and watch
 * waiting() to see callers blocked on an answer.
 */
#include "tarvo/testing/queued_app.hpp"

#include <future>
#include <memory>
#include <utility>

namespace tarvo::launcher {

namespace {

const std::string kWindowGone = "the window is gone";
// The answer when the UI thread does not answer within kAnswerWait, for example while the queue is
// held.
const std::string kNotAnswered = "the desktop did not answer in time";

// Handed to posted webview tasks: it writes into the caller's local copy of the window's webview
// visibility, which is stored back after the task returns.
class Controller final : public WebViewController {
 public:
  explicit Controller(std::optional<bool>& visible) : visible_(visible) {}
  AppResult put_is_visible(bool visible) override {
    visible_ = visible;
    return {};
  }

 private:
  std::optional<bool>& visible_;
};

}  // namespace

class QueuedApp::Window final : public AppWindow {
 public:
  // The shared_ptr keeps the app alive for as long as this window object exists.
  Window(std::shared_ptr<QueuedApp> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  bool is_visible() override {
    return app_->ask<bool>([app = app_.get(), label = label_] { return app->window_visible(label); }, false);
  }
  bool is_minimized() override {
    return app_->ask<bool>([app = app_.get(), label = label_] { return app->window_minimized(label); }, false);
  }
  AppResult minimize() override {
    // Every state change runs on the UI thread through change, and fails with kWindowGone when no
    // window has this label.
    return app_->change(label_, [](WindowState& w) { w.minimized = true; });
  }
  AppResult unminimize() override {
    return app_->change(label_, [](WindowState& w) { w.minimized = false; });
  }
  AppResult show() override {
    return app_->change(label_, [](WindowState& w) { w.visible = true; });
  }
  AppResult hide() override {
    return app_->change(label_, [](WindowState& w) { w.visible = false; });
  }
  AppResult set_focus() override {
    // Focus changes no state, but it still checks on the UI thread that the window exists.
    return app_->change(label_, [](WindowState&) {});
  }
  AppResult post_to_webview(std::function<void(WebViewController&)> task) override {
    // The task holds its own copy of app_, so the app stays alive until the queued task has run.
    const bool posted = app_->post([app = app_, label = label_, task = std::move(task)] {
      std::optional<bool> visible;
      {
        std::lock_guard lock(app->mutex_);
        const auto it = app->windows_.find(label);
        // When the window is gone, the task is dropped without being run.
        if (it == app->windows_.end()) return;
        visible = it->second.webview_visible;
      }
      // The lock is released before the task runs, so the task may call the handle's locking
      // functions without deadlocking.
      Controller controller(visible);
      task(controller);
      std::lock_guard lock(app->mutex_);
      // The value is written back only if the window still exists after the task.
      if (const auto it = app->windows_.find(label); it != app->windows_.end()) it->second.webview_visible = visible;
    });
    if (!posted) return std::unexpected(std::string("the event loop has ended"));
    return {};
  }

 private:
  std::shared_ptr<QueuedApp> app_;
  std::string label_;
};

QueuedApp::QueuedApp() {
  thread_ = std::thread([this] { run(); });
  ui_thread_id_ = thread_.get_id();
}

QueuedApp::~QueuedApp() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // held_ is cleared so the thread can drain the queue. run returns only when the queue is
    // empty, so every task posted before stopping_ was set runs before join returns.
    held_ = false;
  }
  wake_.notify_all();
  thread_.join();
}

void QueuedApp::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The thread wakes to run a task when not held, or to return once stopping with nothing
    // queued.
    wake_.wait(lock, [&] { return (!held_ && !queue_.empty()) || (stopping_ && queue_.empty()); });
    if (queue_.empty()) return;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    // mutex_ is unlocked while the task runs, because tasks lock it themselves, for example
    // through post or window lookups.
    lock.unlock();
    task();
    lock.lock();
    ++tasks_run_;
    touch_locked();
  }
}

void QueuedApp::touch_locked() {
  ++version_;
  changed_.notify_all();
}

void QueuedApp::add_window(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  // An existing window with the label is replaced, which also resets minimized and
  // webview_visible.
  windows_[label] = WindowState{.visible = visible};
}

void QueuedApp::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void QueuedApp::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  wake_.notify_all();
}

bool QueuedApp::drain() {
  std::unique_lock lock(mutex_);
  // Counted, not captured at the call: a task may queue more (an event a command sends), and
  // those belong to what the caller waits for. A task is counted as run once it returned, so
  // equal counts also mean the UI thread is between tasks.
  return changed_.wait_for(lock, kAnswerWait, [&] { return tasks_run_ == tasks_posted_; });
}

bool QueuedApp::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // seen is read before ready() is asked, so a change landing between ready() and the wait still
    // differs from seen and sends the loop round again.
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = version_;
    }
    // `ready` reads this handle through its public functions, which lock: it runs unlocked.
    if (ready()) return true;
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return version_ != seen; })) {
      lock.unlock();
      // At the deadline, ready is asked one last time, so a change that came just in time still
      // counts.
      return ready();
    }
  }
}

std::vector<QueuedApp::Event> QueuedApp::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::size_t QueuedApp::sent(std::string_view event) const {
  std::lock_guard lock(mutex_);
  const auto it = sent_.find(event);
  return it == sent_.end() ? 0 : it->second;
}

int QueuedApp::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool QueuedApp::window_visible(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

bool QueuedApp::window_minimized(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  return it != windows_.end() && it->second.minimized;
}

std::optional<bool> QueuedApp::webview_visible(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  // The answer is none both for a missing window and for one whose webview visibility no task has
  // set yet.
  return it == windows_.end() ? std::nullopt : it->second.webview_visible;
}

bool QueuedApp::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_id_; }

bool QueuedApp::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // Once destruction has begun, nothing is queued. Callers get "the event loop has ended" or
    // ask's fallback.
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    ++tasks_posted_;
    touch_locked();
  }
  wake_.notify_all();
  return true;
}

AppResult QueuedApp::emit_all(std::string_view event, std::string_view payload_json) {
  {
    std::lock_guard lock(mutex_);
    // sent_ counts the call at once, on the calling thread. The event joins delivered_ only when
    // the task given to send_to_pages runs.
    ++sent_[std::string(event)];
    touch_locked();
  }
  return send_to_pages(*this, [this, e = Event{std::string(event), std::string(payload_json)}] {
    std::lock_guard lock(mutex_);
    delivered_.push_back(e);
    touch_locked();
  });
}

AppWindowPtr QueuedApp::window(std::string_view label) {
  const bool present = ask<bool>(
      [this, label = std::string(label)] {
        std::lock_guard lock(mutex_);
        return windows_.contains(label);
      },
      false);
  // The answer is null both when no window has the label and when the UI thread did not answer in
  // time.
  if (!present) return nullptr;
  return std::make_shared<Window>(shared_from_this(), std::string(label));
}

template <class T>
T QueuedApp::ask(std::function<T()> work, T fallback) {
  // On the UI thread the work runs directly, because posting and waiting there would block the
  // only thread that could answer.
  if (on_ui_thread()) return work();
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  // The promise is shared, so a task that runs after the caller gave up still has a live promise
  // to set.
  if (!post([promise, work = std::move(work)] { promise->set_value(work()); })) return fallback;
  {
    std::lock_guard lock(mutex_);
    // waiting_ counts the threads blocked here, so a test can wait until a caller is stuck before
    // releasing the queue.
    ++waiting_;
    touch_locked();
  }
  const bool ready = answer.wait_for(kAnswerWait) == std::future_status::ready;
  {
    std::lock_guard lock(mutex_);
    --waiting_;
    touch_locked();
  }
  // After a timeout the caller gets the fallback, but the posted work may still run later and
  // change state.
  return ready ? answer.get() : fallback;
}

AppResult QueuedApp::change(const std::string& label, const std::function<void(WindowState&)>& apply) {
  return ask<AppResult>(
      [this, label, apply]() -> AppResult {
        std::lock_guard lock(mutex_);
        const auto it = windows_.find(label);
        if (it == windows_.end()) return std::unexpected(kWindowGone);
        apply(it->second);
        return {};
      },
      std::unexpected(kNotAnswered));
}

}  // namespace tarvo::launcher
