// Publisher: status changes sent by their caller, progress and the tray by the publisher's thread.
#include "tarvo/launcher/views/publisher.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "tarvo/core/log.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/platform/threads.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::publisher";
constexpr const char* kThreadName = "publisher";

// Two tray states that differ in the percent only: the newer one stands for both.
bool percent_only(const TrayWanted& a, const TrayWanted& b) {
  return a.state.name == b.state.name && a.state.play_enabled == b.state.play_enabled &&
         a.state.job_state == b.state.job_state && a.label == b.label;
}

// The progress a working or paused state carries; null for the other states.
std::optional<ProgressView>* progress_of(GameState& state) {
  if (auto* working = std::get_if<state::Working>(&state)) return &working->progress;
  if (auto* paused = std::get_if<state::Paused>(&state)) return &paused->progress;
  return nullptr;
}

}  // namespace

Publisher::Publisher(Launcher& launcher) : launcher_(launcher) {}

Publisher::~Publisher() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Publisher::ensure_thread(std::unique_lock<std::mutex>&) {
  if (thread_.joinable()) return true;
  if (thread_failed_ || stop_) return false;
  auto started = platform::start_named_thread(kThreadName, [this] { run(); });
  if (!started) {
    thread_failed_ = true;
    core::log::warn(kTarget, "no publisher thread, publishing on the callers' threads: {}", started.error().text());
    return false;
  }
  thread_ = std::move(*started);
  return true;
}

void Publisher::publish(std::string_view game) {
  std::lock_guard sending(send_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (const auto it = progressed_.find(game); it != progressed_.end()) progressed_.erase(it);
  }
  send(game, false);
}

void Publisher::progress(std::string_view game) {
  {
    std::unique_lock lock(mutex_);
    if (ensure_thread(lock)) {
      if (progressed_.insert(std::string(game)).second) wake_.notify_one();
      return;
    }
  }
  publish(game);
}

void Publisher::flush() {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) return;
  ++flushes_;
  wake_.notify_all();
  idle_.wait(lock, [&] { return progressed_.empty() && tray_queue_.empty() && !busy_; });
  --flushes_;
}

bool Publisher::configured(std::string_view game) const {
  return std::ranges::any_of(launcher_.config.games, [&](const GameConfig& g) { return g.id == game; });
}

void Publisher::send(std::string_view game, bool tick) {
  GameView view = game_view(launcher_, game);
  const bool first_game = !launcher_.config.games.empty() && launcher_.config.games.front().id == game;
  std::optional<TrayWanted> tray;
  if (first_game) tray = tray_wanted(view);

  // The view is compared with the last one sent with its progress taken out, so any other change
  // (a new state, job, notice, look...) still sends the whole view.
  std::optional<ProgressView>* progress = progress_of(view.state);
  std::optional<ProgressView> taken;
  if (progress) taken = std::exchange(*progress, std::nullopt);
  const auto last = sent_.find(game);
  if (tick && taken && last != sent_.end() && last->second == view) {
    (void)launcher_.app->emit_all("game-progress", game_progress_json(GameProgressView{std::string(game), std::move(*taken)}));
  } else {
    if (progress) *progress = std::move(taken);
    (void)launcher_.app->emit_all("game-changed", game_view_json(view));
    if (progress) progress->reset();
    if (last != sent_.end()) {
      last->second = std::move(view);
    } else if (configured(game)) {
      // Only configured games run jobs; a page may publish any id, and those are not kept.
      sent_.emplace(std::string(game), std::move(view));
    }
  }
  if (tray) queue_tray(std::move(*tray));
}

void Publisher::queue_tray(TrayWanted wanted) {
  {
    std::unique_lock lock(mutex_);
    if (ensure_thread(lock)) {
      if (!tray_queue_.empty() && percent_only(tray_queue_.back(), wanted)) {
        tray_queue_.back() = std::move(wanted);
      } else {
        tray_queue_.push_back(std::move(wanted));
      }
      wake_.notify_one();
      return;
    }
  }
  show_on_tray(*launcher_.app, shown_, wanted);
}

void Publisher::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stop_ || !progressed_.empty() || !tray_queue_.empty(); });
    if (progressed_.empty() && tray_queue_.empty()) return;  // stopped with nothing left
    busy_ = true;
    std::deque<TrayWanted> tray = std::exchange(tray_queue_, {});
    lock.unlock();
    for (const TrayWanted& wanted : tray) show_on_tray(*launcher_.app, shown_, wanted);

    std::vector<std::string> games;
    {
      std::lock_guard sending(send_mutex_);
      lock.lock();
      games.assign(progressed_.begin(), progressed_.end());
      progressed_.clear();
      lock.unlock();
      // Under the send lock: a status change published meanwhile waits, and goes out after.
      for (const std::string& game : games) send(game, true);
    }

    lock.lock();
    busy_ = false;
    idle_.notify_all();
    // Progress reported during the interval waits for its end on the launcher's clock, and then
    // goes out once. The wait is cut into the time left, read again after every wake-up.
    if (!games.empty()) {
      const core::Clock::time_point due = launcher_.clock.now() + kProgressInterval;
      while (!stop_ && flushes_ == 0) {
        const core::Clock::time_point now = launcher_.clock.now();
        if (now >= due) break;
        wake_.wait_for(lock, due - now);
      }
    }
  }
}

}  // namespace tarvo::launcher
