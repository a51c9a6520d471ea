#pragma once
// An application handle whose desktop lives on a UI thread of its own and delivers as the Qt
// shell does: events go through the UI thread's queue (send_to_pages), window questions and
// changes run there while the caller waits (within bounds), web-view visibility is posted there.
// Its owner can hold the UI thread at a gate (as a long piece of work on it would), queue work
// there as a command that runs on the UI thread, and read what the pages received in the order
// they received it. No tray icon, no folder picker, no pet windows; the opener does nothing.
// Owned through a shared pointer (std::make_shared): its windows keep it alive.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvo/launcher/app/app_handle.hpp"
#include "tarvo/launcher/app/ui_queue.hpp"
#include "tarvo/testing/no_pet_windows.hpp"

namespace tarvo::launcher {

class QueuedApp final : public AppHandle, public UiQueue, public std::enable_shared_from_this<QueuedApp> {
 public:
  // How long a caller waits for the UI thread to answer before it takes the fallback answer, as
  // the Qt shell's callers do after their own bound; long enough for any gate a test holds.
  static constexpr std::chrono::seconds kAnswerWait{60};

  struct Event {
    std::string event;
    std::string payload;
  };

  // Starts the UI thread.
  QueuedApp();
  // Runs what is queued, then ends the UI thread (a held gate is let go).
  ~QueuedApp() override;
  QueuedApp(const QueuedApp&) = delete;
  QueuedApp& operator=(const QueuedApp&) = delete;

  // --- scripting (any thread) ------------------------------------------------------------
  // Makes a window with this label exist, shown or hidden, not minimised.
  void add_window(const std::string& label, bool visible);
  // The UI thread stops before its next task until release().
  void hold();
  void release();
  // Waits until the UI thread's queue is empty and no task runs there, tasks queued by tasks
  // included; false when that took kAnswerWait (a held gate, or work queued without end).
  bool drain();
  // Waits until `ready` holds, checking it whenever anything on this handle changes (a task
  // queued or run, an event sent, a caller starting or ending a wait); false after `limit`.
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(30));

  // --- what happened ---------------------------------------------------------------------
  // The events as the pages received them, in that order.
  std::vector<Event> delivered() const;
  // How many times `event` was sent (emit_all called), delivered or not.
  std::size_t sent(std::string_view event) const;
  // Threads waiting now for the UI thread to answer a window question or change.
  int waiting() const;
  bool window_visible(const std::string& label) const;
  bool window_minimized(const std::string& label) const;
  // What was last posted to the window's web view; none before the first post ran.
  std::optional<bool> webview_visible(const std::string& label) const;

  // --- UiQueue ---------------------------------------------------------------------------
  bool on_ui_thread() const override;
  bool post(std::function<void()> task) override;

  // --- AppHandle -------------------------------------------------------------------------
  AppResult emit_all(std::string_view event, std::string_view payload_json) override;
  TrayIconPtr tray_by_id(std::string_view) override { return nullptr; }
  AppWindowPtr window(std::string_view label) override;
  PetWindowOps& pet_windows() override { return pet_windows_; }
  void request_exit(int) override {}
  std::optional<std::string> pick_folder_blocking(const std::optional<std::string>&) override { return std::nullopt; }

 protected:
  AppResult opener_open_url(const std::string&) override { return {}; }
  AppResult opener_open_folder(const std::string&) override { return {}; }
  AppResult opener_show_file(const std::string&) override { return {}; }

 private:
  class Window;
  struct WindowState {
    bool visible = false;
    bool minimized = false;
    std::optional<bool> webview_visible;
  };

  void run();
  // Runs `work` on the UI thread and answers its result: at once there, else queued and waited
  // for within kAnswerWait, answering `fallback` when it is not run by then.
  template <class T>
  T ask(std::function<T()> work, T fallback);
  // Changes the window's state on the UI thread; fails when there is no such window.
  AppResult change(const std::string& label, const std::function<void(WindowState&)>& apply);
  // Counts a change and wakes wait_until and drain. Holds mutex_.
  void touch_locked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the UI thread: work, or the gate opened
  std::condition_variable changed_;  // wait_until and drain
  std::deque<std::function<void()>> queue_;
  bool held_ = false;
  bool stopping_ = false;
  std::uint64_t tasks_run_ = 0;
  std::uint64_t tasks_posted_ = 0;
  std::uint64_t version_ = 0;
  int waiting_ = 0;
  std::vector<Event> delivered_;
  std::map<std::string, std::size_t, std::less<>> sent_;
  std::map<std::string, WindowState, std::less<>> windows_;
  NoPetWindows pet_windows_;
  std::thread thread_;
  std::thread::id ui_thread_id_;
};

}  // namespace tarvo::launcher
