// The watch thread of a started copy of the game.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "launcher_state.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/play/copies.hpp"
#include "tarvo/launcher/play/hang_capture.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/play/watch.hpp"

namespace tarvo::launcher {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Instant = core::Clock::time_point;

constexpr std::string_view kTarget = "tarvo_launcher::watch::win";

constexpr seconds kWindowWait{20};
constexpr milliseconds kWindowWaitStep{100};
constexpr milliseconds kSampleEvery{1000};
constexpr seconds kSearchEvery{2};
constexpr seconds kHangRecordedAfter{15};
// Over this much processor time while hung, the game is working, not frozen.
constexpr milliseconds kBusyOver{1499};
constexpr milliseconds kPingTimeout{2000};
// How long the end's processor time may take to be handed over: 5 s in 10 ms steps.
constexpr int kHandOverWaits = 500;
constexpr milliseconds kHandOverStep{10};

std::uint64_t whole_seconds(core::Clock::duration d) {
  return d > core::Clock::duration::zero() ? static_cast<std::uint64_t>(duration_cast<seconds>(d).count()) : 0;
}

// A hang of the game window that is running now.
struct RunningHang {
  Instant since;
  std::string at;
  milliseconds cpu_at_start{0};
  bool recorded = false;
};

class Watch {
 public:
  Watch(std::shared_ptr<Launcher> launcher, std::string run_id, platform::ProcessId pid, bool hide_for_tray,
        CopyExitPtr exit)
      : launcher_(std::move(launcher)),
        clock_(launcher_->clock),
        processes_(*launcher_state(*launcher_).services.processes),
        run_id_(std::move(run_id)),
        pid_(pid),
        hide_for_tray_(hide_for_tray),
        exit_(std::move(exit)) {}

  void run() {
    // Held for the whole watch: the waits go through it, and it keeps the answers about this
    // very process.
    auto handle = processes_.open_process(pid_);
    if (!handle) {
      hide_launcher_for_game(hide_for_tray_, exit_, *launcher_);
      return;
    }
    pidfd_ = std::move(*handle);
    windows_ = launcher_state(*launcher_).services.open_windows();
    if (!windows_) windows_ = std::make_unique<platform::NullWindowSystem>();

    watch_start_ = clock_.now();
    std::optional<platform::WindowId> window;
    for (;;) {
      if (clock_.now() - watch_start_ >= kWindowWait) break;
      window = find_main_window(*windows_, pid_);
      last_search_ = clock_.now();
      if (window) break;
      // Ended before it showed a window: nothing to record, nobody to hide from.
      if (wait_for_end(kWindowWaitStep)) return;
    }

    std::optional<std::uint64_t> first_window_ms;
    std::optional<bool> in_front;
    if (window) {
      const auto found_after = last_search_ - watch_start_;
      // Only a launcher that has the player's attention hands it on; the game must not take
      // the front from another program.
      if (const auto front = windows_->foreground_window();
          front && windows_->window_process(*front) == static_cast<platform::ProcessId>(::getpid())) {
        (void)windows_->bring_to_front(*window);
      }
      first_window_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration_cast<milliseconds>(found_after).count()));
      const auto front = windows_->foreground_window();
      in_front = front && windows_->window_process(*front) == pid_;
    }
    hide_launcher_for_game(hide_for_tray_, exit_, *launcher_);
    change_run(launcher_->runs_dir, run_id_, [&](RunRecord& run) {
      run.first_window_ms = first_window_ms;
      run.in_front = in_front;
    });
    if (!window) core::log::warn(kTarget, "run {}: no game window after 20 s", run_id_);

    main_window_ = window;
    while (!wait_for_end(kSampleEvery)) sample();
    finish();
  }

 private:
  // Whether the copy has ended: its exit-waiting thread says so, or its pidfd does.
  bool ended() {
    if (exit_ && exit_->exited.load(std::memory_order_acquire)) return true;
    const auto state = processes_.wait_exit(pidfd_.get(), milliseconds::zero(), platform::Reap::no);
    // A wait that fails means the copy was reaped already.
    return !state || state->has_value();
  }

  // Waits `d` on the clock unless the copy ends; true once it has ended.
  bool wait_for_end(core::Clock::duration d) {
    if (ended()) return true;
    clock_.sleep_for(d);
    return ended();
  }

  void sample() {
    cpu_ = processes_.cpu_time(pid_).value_or(milliseconds::zero());
    if (const auto bytes = processes_.private_bytes(pid_)) peak_mb_ = std::max(peak_mb_, *bytes >> 20);

    if (!main_window_ || !windows_->exists(*main_window_)) {
      if (clock_.now() - last_search_ >= kSearchEvery) {
        last_search_ = clock_.now();
        main_window_ = find_main_window(*windows_, pid_);
        if (!main_window_) {
          end_hang();
          return;
        }
      }
      // Within the 2 s the vanished window is still asked; a window that is gone is never
      // hung, so a running hang ends.
    }

    const bool hung = main_window_ && windows_->is_hung(*main_window_);
    if (!hung) {
      end_hang();
      return;
    }
    const Instant now = clock_.now();
    if (!hang_) {
      hang_ = RunningHang{now, core::rfc3339_from_unix(clock_.now_utc().seconds), cpu_, false};
      return;
    }
    const std::uint64_t hung_seconds = whole_seconds(now - hang_->since);
    if (hang_->recorded || hung_seconds < static_cast<std::uint64_t>(kHangRecordedAfter.count())) return;
    record_hang(now, hung_seconds);
  }

  void record_hang(Instant now, std::uint64_t hung_seconds) {
    const milliseconds used = cpu_ > hang_->cpu_at_start ? cpu_ - hang_->cpu_at_start : milliseconds::zero();
    // A game that keeps the processor busy is working through something long; one that is idle
    // may still answer when asked directly.
    const bool busy = used > kBusyOver || windows_->ping(*main_window_, kPingTimeout);
    core::log::warn(kTarget, "run {}: not responding for {} s ({} ms CPU){}", run_id_, hung_seconds, used.count(),
                    busy ? ", but busy" : ", capturing");
    const std::uint64_t since_start = whole_seconds(now - watch_start_);
    Hang entry{.at = hang_->at,
               .after_seconds = since_start > hung_seconds ? since_start - hung_seconds : 0,
               .lasted_seconds = std::nullopt,
               .cpu_ms = static_cast<std::uint64_t>(used.count()),
               .busy = busy};
    change_run(launcher_->runs_dir, run_id_, [&](RunRecord& run) { run.hangs.push_back(entry); });
    hang_->recorded = true;

    if (!busy && !capture_attempted_) {
      capture_attempted_ = true;
      const HangCaptureResult capture = write_hang_capture(launcher_->runs_dir, run_id_, pid_, clock_);
      change_run(launcher_->runs_dir, run_id_, [&](RunRecord& run) { run.captured = capture.captured; });
    }
  }

  void end_hang() {
    if (!hang_) return;
    if (hang_->recorded) {
      const std::uint64_t lasted = whole_seconds(clock_.now() - hang_->since);
      change_run(launcher_->runs_dir, run_id_, [&](RunRecord& run) {
        if (!run.hangs.empty()) run.hangs.back().lasted_seconds = lasted;
      });
    }
    hang_.reset();
  }

  // The copy's processor time at its end. Its exit-waiting thread reads it before it reaps the
  // copy and hands it over with the exit, right after the end; the copy's id may belong to
  // another process once it is reaped, so /proc is read only when no exit-waiting thread came.
  std::optional<milliseconds> final_cpu() {
    if (!exit_) return processes_.cpu_time(pid_);
    for (int waited = 0; waited < kHandOverWaits && !exit_->exited.load(std::memory_order_acquire); ++waited) {
      clock_.sleep_for(kHandOverStep);
    }
    if (!exit_->exited.load(std::memory_order_acquire)) return processes_.cpu_time(pid_);
    const std::int64_t ms = exit_->final_cpu_ms.load(std::memory_order_relaxed);
    if (ms < 0) return std::nullopt;
    return milliseconds(ms);
  }

  void finish() {
    const auto cpu = final_cpu();
    const std::optional<std::uint64_t> peak = peak_mb_ > 0 ? std::optional<std::uint64_t>(peak_mb_) : std::nullopt;
    const std::optional<double> cpu_seconds =
        cpu ? std::optional<double>(static_cast<double>(cpu->count()) / 1000.0) : std::nullopt;
    change_run(launcher_->runs_dir, run_id_, [&](RunRecord& run) {
      run.peak_private_mb = peak;
      run.cpu_seconds = cpu_seconds;
    });
  }

  std::shared_ptr<Launcher> launcher_;
  core::Clock& clock_;
  platform::ProcessOps& processes_;
  const std::string run_id_;
  const platform::ProcessId pid_;
  const bool hide_for_tray_;
  const CopyExitPtr exit_;

  platform::UniqueFd pidfd_;
  std::unique_ptr<platform::WindowSystem> windows_;
  Instant watch_start_{};
  Instant last_search_{};
  std::optional<platform::WindowId> main_window_;
  milliseconds cpu_{0};
  std::uint64_t peak_mb_ = 0;
  std::optional<RunningHang> hang_;
  bool capture_attempted_ = false;
};

}  // namespace

void watch_game_thread(std::shared_ptr<Launcher> launcher, std::string run_id, platform::ProcessId pid, bool hide_for_tray,
                       CopyExitPtr exit) {
  Watch(std::move(launcher), std::move(run_id), pid, hide_for_tray, std::move(exit)).run();
}

void spawn_watch_thread(std::shared_ptr<Launcher> launcher, std::string run_id, platform::ProcessId pid, bool hide_for_tray,
                        CopyExitPtr exit) {
  Launcher& self = *launcher;
  // The system shows 15 bytes of the name; start_thread cuts it.
  (void)launcher_state(self).services.start_thread(
      fmt::format("game-watch-{}", pid), [launcher = std::move(launcher), run_id = std::move(run_id), pid,
                                          hide_for_tray, exit = std::move(exit)]() mutable {
        watch_game_thread(std::move(launcher), std::move(run_id), pid, hide_for_tray, std::move(exit));
      });
}

}  // namespace tarvo::launcher
