#pragma once
// The publisher: the one road of a game's changes to the pages and the tray.
//
// A change of a game's status (a job started or ended, a check done, a copy started) is
// published at once by the thread that made it: the game's view is handed to the desktop as
// "game-changed" before publish returns, so whatever that thread sends next reaches the pages
// after it (the desktop delivers events in the order they were sent, ui_queue.hpp). A job's
// progress is not: the engine's worker only marks the game and wakes the publisher's own thread
// ("publisher"), which sends at most once per kProgressInterval however often the engine
// reports: the small "game-progress" ({"gameId", "progress"}) when the game's view differs from
// the last "game-changed" sent for it in the progress alone (still working on the same job, or
// paused), else the whole view as "game-changed". A "game-progress" never follows a later
// "game-changed" of its game: both are sent under one lock, in the order of the states they
// show. The tray follows the published views on the publisher's thread only, one
// menu or tooltip per shown state, percent-only changes folded into the latest; so no engine
// worker and no caller of publish ever makes a tray call, and whatever the desktop does with
// them (the Qt shell posts them to its UI thread) never holds a job.
//
// One Publisher per Launcher, built with it; its thread starts on the first work it gets and
// is joined when the Launcher goes (tests; the program never tears it down).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "tarvo/launcher/app/locked.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/views/publish.hpp"

namespace tarvo::launcher {

class Launcher;

class Publisher {
 public:
  // At most one progress view per this interval on the launcher's clock; the engine reports up
  // to ten a second and whenever a phase changes.
  static constexpr std::chrono::milliseconds kProgressInterval{100};

  explicit Publisher(Launcher& launcher);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Builds the game's view and sends it as "game-changed" now; a progress view of the game
  // still waiting is dropped, as this one is newer. For the first configured game the tray's
  // update is queued for the publisher's thread. Any thread, no launcher lock held.
  void publish(std::string_view game);

  // The game's progress changed: marks it and wakes the publisher's thread. Never builds a view
  // and never calls the desktop. The engine's workers, no launcher lock held.
  void progress(std::string_view game);

  // Waits until every progress view and tray update queued before the call has been handed to
  // the desktop, cutting a pending interval short. Not from the publisher's own thread (a tray
  // call that publishes); tests and tools that print what reached the desktop.
  void flush();

 private:
  void run();
  // Starts the thread unless it runs; false when the system cannot start one (the caller then
  // does the work itself). `lock` holds mutex_.
  bool ensure_thread(std::unique_lock<std::mutex>& lock);
  // Sends the game's view, or only its progress when `tick` and nothing else changed since the
  // last view sent; for the first game queues the tray's update. Holds send_mutex_.
  void send(std::string_view game, bool tick);
  void queue_tray(TrayWanted wanted);
  bool configured(std::string_view game) const;

  Launcher& launcher_;
  // Held across building and sending one view, so views reach the pages in the order of the
  // states they show. Taken before mutex_ where both are held.
  std::mutex send_mutex_;
  // The last view sent as "game-changed" of each configured game, its progress left out. Under
  // send_mutex_.
  std::map<std::string, GameView, std::less<>> sent_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::set<std::string, std::less<>> progressed_;
  std::deque<TrayWanted> tray_queue_;
  std::uint64_t flushes_ = 0;  // flush calls waiting
  bool busy_ = false;          // the thread works outside mutex_
  bool stop_ = false;
  bool thread_failed_ = false;
  std::thread thread_;

  // What the tray shows. Written by the publisher's thread, or by callers when it has none.
  Locked<TrayState> shown_;
};

}  // namespace tarvo::launcher
