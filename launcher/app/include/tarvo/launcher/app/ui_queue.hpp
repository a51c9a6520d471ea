#pragma once
// The UI thread of a desktop as a queue of tasks (the Qt shell's event loop; the queued handle
// of the tests), and the one road of the pages' events through it.
//
// Events reach the pages on the UI thread. Threads other than the UI thread can only queue
// them; so an event sent at once on the UI thread (by a command that runs there) would overtake
// the events other threads queued before it: a page would see a newer view first and then an
// older progress or view that was still waiting, and keep the older one. Every event therefore
// goes through the queue, also from the UI thread, and leaves in the order it was sent.

#include <functional>

#include "tarvo/launcher/app/app_handle.hpp"

namespace tarvo::launcher {

class UiQueue {
 public:
  virtual ~UiQueue() = default;
  // Whether the calling thread is the UI thread.
  virtual bool on_ui_thread() const = 0;
  // Queues `task` to run on the UI thread after every task queued before it, from any thread,
  // the UI thread included. False when no event loop runs to take it (the task is dropped).
  virtual bool post(std::function<void()> task) = 0;
};

// Hands one event to the pages: `deliver` runs later on the UI thread, in the order of the
// calls, whichever thread calls. Fails with "the event loop has ended" when it cannot be queued.
// Any thread.
AppResult send_to_pages(UiQueue& ui, std::function<void()> deliver);

}  // namespace tarvo::launcher
