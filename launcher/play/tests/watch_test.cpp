// The watch thread over a real copy of tarvo-fakegame: the window wait, bringing the game to
// the front, stepping the launcher aside, the hang records and the one capture of a run. The
// game's windows are files the test writes at moments of a scripted clock, which runs the 20 s
// and 15 s thresholds in no time.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "launcher_state.hpp"
#include "game_copy.hpp"
#include "launcher_fixture.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/testing/file_window_system.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/play/watch.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using namespace std::chrono_literals;
using test::GameCopy;

// 2026-12-12T08:30:00Z
constexpr std::int64_t kStartUtc = 1797064200;
constexpr std::string_view kMarker = "WATCH-MARKER-51c2e8";

// A clock whose time moves only by the sleeps of the thread under test; each sleep then runs
// the test's events that have come due, on that thread, in time order.
class TimelineClock final : public core::Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  platform::SystemTime now_utc() const override {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
    return platform::SystemTime{kStartUtc + since / 1'000'000'000, static_cast<std::uint32_t>(since % 1'000'000'000)};
  }
  void sleep_for(duration d) override {
    {
      std::lock_guard lock(mutex_);
      if (d > duration::zero()) now_ += d;
    }
    for (;;) {
      std::function<void()> due;
      {
        std::lock_guard lock(mutex_);
        if (events_.empty() || events_.begin()->first > now_) return;
        due = std::move(events_.begin()->second);
        events_.erase(events_.begin());
      }
      due();
    }
  }
  // Runs `event` with the first sleep that reaches `at` from the start.
  void at(duration at, std::function<void()> event) {
    std::lock_guard lock(mutex_);
    events_.emplace(time_point{} + at, std::move(event));
  }
  duration elapsed() const { return now() - time_point{}; }

 private:
  mutable std::mutex mutex_;
  time_point now_{};
  std::multimap<time_point, std::function<void()>> events_;
};

// The file-driven window system with the pings counted.
class CountedWindows final : public platform::WindowSystem {
 public:
  CountedWindows(fs::path folder, std::shared_ptr<std::atomic<int>> pings) : files_(std::move(folder)), pings_(std::move(pings)) {}
  std::vector<platform::WindowInfo> windows_of(platform::ProcessId pid) override { return files_.windows_of(pid); }
  std::optional<platform::WindowId> foreground_window() override { return files_.foreground_window(); }
  std::optional<platform::ProcessId> window_process(platform::WindowId w) override { return files_.window_process(w); }
  bool bring_to_front(platform::WindowId w) override { return files_.bring_to_front(w); }
  bool is_hung(platform::WindowId w) override { return files_.is_hung(w); }
  bool ping(platform::WindowId w, std::chrono::milliseconds timeout) override {
    ++*pings_;
    return files_.ping(w, timeout);
  }
  bool exists(platform::WindowId w) override { return files_.exists(w); }

 private:
  FileWindowSystem files_;
  std::shared_ptr<std::atomic<int>> pings_;
};

// A launcher over the scripted clock, the file-driven windows and one copy of the game.
class Watcher {
 public:
  // Starts the launcher over the scripted clock, and a copy of the game whose run "r-1" is
  // recorded as Play records it.
  void start(std::string_view game_json = R"({"exitAfterMs": 600000, "memoryMarker": "WATCH-MARKER-51c2e8"})") {
    auto made = Launcher::create(fixture.app, fixture.config, fixture.data(), clock);
    ASSERT_TRUE(made) << made.error();
    launcher = *made;
    launcher_state(*launcher).services.open_windows = [folder = windows_dir.path(), pings = pings] {
      return std::make_unique<CountedWindows>(folder, pings);
    };
    copy.emplace(windows_dir.path(), game_json);
    ASSERT_TRUE(copy->started());
    record_run_start(launcher->runs_dir, RunRecord{.id = "r-1", .game_id = "mirandel", .window = 1, .build_id = "b1",
                                                   .version = "1.0.0", .started_at = "2026-12-12T08:30:00Z",
                                                   .pid = copy->pid(), .previous_copy = "none"});
    before = run();
  }

  // The game's one window; `hung` and `answers` as the next sample should see them.
  void window_file(bool hung = false, bool answers = true) {
    test::write_file(windows_dir / (std::to_string(copy->pid()) + ".json"),
                     fmt::format(R"({{"windows":[{{"id":{},"visible":true,"owned":false,"rect":[0,0,800,600],"hung":{},"answersPing":{}}}]}})",
                                 copy->pid(), hung, answers));
  }
  void show_at(std::chrono::seconds at) {
    clock.at(at, [this] { window_file(); });
  }
  // The window is hung from `from` for `lasting`; a window that does not answer its ping is
  // frozen.
  void hang_at(std::chrono::seconds from, std::chrono::seconds lasting, bool answers = false) {
    clock.at(from, [this, answers] { window_file(true, answers); });
    clock.at(from + lasting, [this] { window_file(); });
  }
  void end_at(std::chrono::seconds at) {
    clock.at(at, [this] { copy->end(); });
  }

  // Runs the watch thread's body here until the copy ends.
  void watch(bool hide_for_tray = true) { watch_game_thread(launcher, "r-1", copy->pid(), hide_for_tray, copy->exit()); }

  RunRecord run() const {
    const auto runs = load_runs(launcher->runs_dir);
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? RunRecord{} : runs.front();
  }
  bool hidden_for_game() const {
    return launcher_state(*launcher).hidden_for_game.with([](const bool& hidden) { return hidden; });
  }

  test::LauncherFixture fixture;
  TimelineClock clock;
  test::TempDir windows_dir;
  std::shared_ptr<std::atomic<int>> pings = std::make_shared<std::atomic<int>>(0);
  LauncherPtr launcher;
  std::optional<GameCopy> copy;
  RunRecord before;
};

TEST(Watcher, AWindowAfter3sIsBroughtForwardAndTheLauncherStepsAside) {
  Watcher t;
  t.start();
  t.show_at(3s);
  bool visible_before_window = false;
  t.clock.at(2900ms, [&] { visible_before_window = t.fixture.app->window_visible("main"); });
  t.end_at(10s);
  t.watch();

  const RunRecord after = t.run();
  EXPECT_EQ(after.first_window_ms, 3000u);
  // The launcher had the front, so the game was given it.
  EXPECT_EQ(after.in_front, true);
  EXPECT_EQ(test::read_file(t.windows_dir / "foreground"), fmt::format("{} {}", t.copy->pid(), t.copy->pid()));
  EXPECT_TRUE(after.hangs.empty());
  EXPECT_FALSE(after.captured);
  ASSERT_TRUE(after.cpu_seconds.has_value());
  EXPECT_GE(*after.cpu_seconds, 0.0);
  EXPECT_EQ(after.ended_at, std::nullopt);  // the exit-waiting thread's part

  EXPECT_TRUE(visible_before_window);
  EXPECT_FALSE(t.fixture.app->window_visible("main"));
  EXPECT_TRUE(t.hidden_for_game());
  const auto calls = t.fixture.app->calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const AppCall& c) {
    return c.kind == AppCallKind::WebViewPut && c.window == "main" && !c.visible;
  }));
}

TEST(Watcher, AGameInFrontOfAnotherProgramIsNotBroughtForward) {
  Watcher t;
  t.start();
  // Another program's window has the front.
  test::write_file(t.windows_dir / "foreground", "1 77");
  t.show_at(1s);
  t.end_at(3s);
  t.watch(false);
  const RunRecord after = t.run();
  EXPECT_EQ(after.first_window_ms, 1000u);
  EXPECT_EQ(after.in_front, false);
  EXPECT_EQ(test::read_file(t.windows_dir / "foreground"), "1 77");
  EXPECT_TRUE(t.fixture.app->window_visible("main"));
  EXPECT_FALSE(t.hidden_for_game());
}

TEST(Watcher, NoWindowWithin20sIsWarnedAndTheLauncherHidesThen) {
  Watcher t;
  t.start();
  bool visible_at_19s = false;
  t.clock.at(19900ms, [&] { visible_at_19s = t.fixture.app->window_visible("main"); });
  t.end_at(25s);
  Capture log;
  t.watch();

  const RunRecord after = t.run();
  EXPECT_EQ(after.first_window_ms, std::nullopt);
  EXPECT_EQ(after.in_front, std::nullopt);
  EXPECT_TRUE(after.cpu_seconds.has_value());
  EXPECT_TRUE(visible_at_19s);
  EXPECT_FALSE(t.fixture.app->window_visible("main"));
  EXPECT_TRUE(t.hidden_for_game());
  EXPECT_EQ(log.messages(Level::Warn), std::vector<std::string>{"run r-1: no game window after 20 s"});
}

TEST(Watcher, AnExitDuringTheWindowWaitChangesNothing) {
  Watcher t;
  t.start();
  t.end_at(5s);
  Capture log;
  t.watch();
  EXPECT_EQ(t.run(), t.before);
  EXPECT_TRUE(t.fixture.app->window_visible("main"));
  EXPECT_FALSE(t.hidden_for_game());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_LT(t.clock.elapsed(), 5200ms);
}

TEST(Watcher, AMainWindowThePlayerHidHasNoHiddenForGame) {
  Watcher t;
  t.fixture.app->add_window("main", false);
  t.start();
  t.show_at(2s);
  t.end_at(4s);
  t.watch();
  EXPECT_FALSE(t.hidden_for_game());
  for (const auto& call : t.fixture.app->calls()) EXPECT_NE(call.kind, AppCallKind::Hide);
}

TEST(Watcher, AWindowAfter30sIsFoundBySearchesAndWatchedForHangs) {
  Watcher t;
  t.start();
  t.show_at(30s);
  t.hang_at(40s, 100s);  // frozen until the copy dies in it
  t.end_at(70s);
  Capture log;
  t.watch();

  const RunRecord after = t.run();
  EXPECT_EQ(after.first_window_ms, std::nullopt);
  EXPECT_EQ(after.in_front, std::nullopt);
  ASSERT_EQ(after.hangs.size(), 1u);
  const Hang& hang = after.hangs[0];
  EXPECT_EQ(hang.at, "2026-12-12T08:30:40Z");
  EXPECT_EQ(hang.after_seconds, 40u);
  EXPECT_EQ(hang.lasted_seconds, std::nullopt);
  EXPECT_FALSE(hang.busy);
  EXPECT_LT(hang.cpu_ms, 1500u);
  EXPECT_TRUE(after.captured);
  EXPECT_EQ(*t.pings, 1);
  const auto warnings = log.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "run r-1: no game window after 20 s");
  EXPECT_EQ(warnings[1], fmt::format("run r-1: not responding for 15 s ({} ms CPU), capturing", hang.cpu_ms));
}

// Hangs of a window shown at 1 s, one table row each: how it goes and what the record keeps.
TEST(Watcher, HangsAreRecordedOnceAt15sAndToldBusyOrFrozen) {
  struct Row {
    const char* name;
    std::function<void(Watcher&)> script;
    std::vector<Hang> hangs;
    bool captured;
    int pings;
  };
  const std::vector<Row> rows = {
      {"a 10 s hang adds nothing", [](Watcher& t) { t.hang_at(5s, 10s); }, {}, false, 0},
      {"a quiet hang that still answers the ping is busy",
       [](Watcher& t) { t.hang_at(5s, 20s, true); },
       {Hang{"2026-12-12T08:30:05Z", 5, 20, 0, true}},
       false,
       1},
      {"two frozen hangs, one capture",
       [](Watcher& t) {
         t.hang_at(5s, 20s);
         t.hang_at(40s, 16s);
       },
       {Hang{"2026-12-12T08:30:05Z", 5, 20, 0, false}, Hang{"2026-12-12T08:30:40Z", 40, 16, 0, false}},
       true,
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Watcher t;
    t.start();
    t.show_at(1s);
    row.script(t);
    t.end_at(80s);
    Capture log;
    t.watch();
    EXPECT_EQ(log.messages(Level::Warn).size(), row.hangs.size());
    RunRecord after = t.run();
    for (Hang& hang : after.hangs) {
      EXPECT_LT(hang.cpu_ms, 1500u);
      hang.cpu_ms = 0;  // an idle copy's few milliseconds
    }
    EXPECT_EQ(after.hangs, row.hangs);
    EXPECT_EQ(after.captured, row.captured);
    EXPECT_EQ(*t.pings, row.pings);
    EXPECT_EQ(fs::exists(t.launcher->runs_dir / "r-1" / "capture"), row.captured);
  }
}

TEST(Watcher, AHangThatBurnsProcessorTimeIsBusyWithoutPingOrCapture) {
  Watcher t;
  t.start(R"({"exitAfterMs": 600000, "cpu": "busy"})");
  t.show_at(1s);
  t.hang_at(5s, 20s);
  // The copy really works through its hang: 3 s of processor time before the sample that
  // records it.
  std::chrono::milliseconds at_start{0};
  t.clock.at(5s, [&] { at_start = t.copy->cpu_time(); });
  t.clock.at(19s, [&] { t.copy->wait_for_cpu(at_start + 3000ms); });
  t.end_at(30s);
  Capture log;
  t.watch();

  const RunRecord after = t.run();
  ASSERT_EQ(after.hangs.size(), 1u);
  EXPECT_TRUE(after.hangs[0].busy);
  EXPECT_GT(after.hangs[0].cpu_ms, 1499u);
  EXPECT_EQ(after.hangs[0].lasted_seconds, 20u);
  EXPECT_FALSE(after.captured);
  EXPECT_FALSE(fs::exists(t.launcher->runs_dir / "r-1" / "capture"));
  EXPECT_EQ(*t.pings, 0);
  EXPECT_EQ(log.messages(Level::Warn),
            std::vector<std::string>{fmt::format("run r-1: not responding for 15 s ({} ms CPU), but busy", after.hangs[0].cpu_ms)});
  ASSERT_TRUE(after.cpu_seconds.has_value());
  EXPECT_GE(*after.cpu_seconds, 3.0);
}

TEST(Watcher, TheCaptureHoldsThreeFilesAndNoneOfTheGamesMemory) {
  Watcher t;
  t.start();
  // The marker stands whole in the copy's memory before it freezes.
  ASSERT_TRUE(t.copy->wait_for_memory(kMarker));
  t.show_at(1s);
  t.hang_at(5s, 100s);
  t.end_at(30s);
  t.watch();

  const fs::path folder = t.launcher->runs_dir / "r-1" / "capture";
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"capture.json", "game.dmp", "modules.txt"}));
  const std::string modules = test::read_file(folder / "modules.txt");
  const auto lines = std::count(modules.begin(), modules.end(), '\n');
  EXPECT_GT(lines, 1);
  EXPECT_NE(modules.find("tarvo-fakegame\t"), std::string::npos);
  // Captured at the sample that recorded the hang, 15 s after it began.
  EXPECT_EQ(test::read_file(folder / "capture.json"),
            fmt::format("{{\n  \"at\": \"2026-12-12T08:30:20Z\",\n  \"dump\": true,\n  \"modules\": {},\n  \"pid\": {},\n  "
                        "\"run\": \"r-1\"\n}}",
                        lines, t.copy->pid()));
  for (const auto& name : names) EXPECT_EQ(test::read_file(folder / name).find(kMarker), std::string::npos) << name;
  EXPECT_TRUE(t.run().captured);
}

TEST(Watcher, TheThreadIsNamedAfterThePidAndAStartFailureIsDropped) {
  Watcher t;
  t.start();
  std::vector<std::string> names;
  bool refuse = false;
  launcher_state(*t.launcher).services.start_thread = [&](std::string name,
                                                          std::function<void()>) -> std::expected<void, std::string> {
    names.push_back(std::move(name));
    if (refuse) return std::unexpected(std::string("Resource temporarily unavailable"));
    return {};
  };
  spawn_watch_thread(t.launcher, "r-1", 4194304, true, t.copy->exit());
  refuse = true;
  spawn_watch_thread(t.launcher, "r-1", 12, true, t.copy->exit());
  EXPECT_EQ(names, (std::vector<std::string>{"game-watch-4194304", "game-watch-12"}));
  EXPECT_EQ(t.run(), t.before);
  EXPECT_TRUE(t.fixture.app->window_visible("main"));
}

}  // namespace
}  // namespace tarvo::launcher
