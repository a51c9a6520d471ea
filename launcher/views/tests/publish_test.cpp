// Publishing a game: "game-changed" for every game every time, and the first game's tray menu
// and tooltip, touched only when what they show changed.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "launcher_state.hpp"
#include "launcher_fixture.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/launcher/views/publisher.hpp"
#include "tarvo/testing/queued_app.hpp"

namespace tarvo::launcher {
namespace {

using core::log::Capture;
using core::log::Level;
using test::LauncherFixture;

void set_runtime(Launcher& launcher, std::string_view game, const std::function<void(GameRuntime&)>& edit) {
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) { edit(table[std::string(game)]); });
}

core::ProgressSnapshot progress(core::JobKind job, double percent) {
  core::ProgressSnapshot p;
  p.job = job;
  p.percent = percent;
  return p;
}

core::ChannelDoc target(std::string build_id) {
  core::ChannelDoc doc;
  doc.build.build_id = std::move(build_id);
  doc.build.version = "1.0";
  return doc;
}

// The recorded tray calls, and the events as "event:id", once the publisher has handed over
// everything queued.
struct Published {
  std::vector<std::string> tray;
  std::vector<std::string> events;
};

Published take(Launcher& launcher, RecordingApp& app) {
  launcher.publisher().flush();
  Published out;
  for (const AppCall& call : app.calls()) {
    if (call.kind == AppCallKind::Emit) {
      const std::size_t id = call.payload.find(':') + 2;
      out.events.push_back(call.event + ":" + call.payload.substr(id, call.payload.find('"', id) - id));
    } else {
      out.tray.push_back(call.json());
    }
  }
  app.clear_calls();
  return out;
}

std::string menu(std::string_view play, std::string_view pause = "") {
  std::string items = R"({"id":"open","text":"Open Tarvo Launcher","enabled":true},)";
  items += play;
  items += R"(,{"separator":true},)";
  if (!pause.empty()) {
    items += R"({"id":"pause","text":")" + std::string(pause) + R"(","enabled":true},)";
  }
  items += R"({"id":"check","text":"Check for updates","enabled":true},{"separator":true},)";
  items += R"({"id":"quit","text":"Quit","enabled":true})";
  return R"({"tray":"menu","items":[)" + items + "]}";
}

constexpr std::string_view kPlayOff = R"({"id":"play","text":"Play Game mirandel","enabled":false})";
constexpr std::string_view kPlayOn = R"({"id":"play","text":"Play Game mirandel","enabled":true})";

std::string tooltip(std::string_view text) { return R"({"tray":"tooltip","text":")" + std::string(text) + "\"}"; }

TEST(PublishTray, MenuAndTooltipByState) {
  struct Case {
    std::string name;
    std::function<void(GameRuntime&)> runtime;
    std::vector<std::string> tray;
  };
  const auto installed = [](GameRuntime& r) { r.installed = InstalledBuild{"b1", "1.0", 1}; };
  const std::vector<Case> cases = {
      {"checking", [](GameRuntime&) {}, {menu(kPlayOff), tooltip("Tarvo Launcher")}},
      {"ready",
       [&](GameRuntime& r) {
         installed(r);
         r.target_doc = target("b1");
       },
       {menu(kPlayOn), tooltip("Tarvo Launcher")}},
      {"update available",
       [&](GameRuntime& r) {
         installed(r);
         r.target_doc = target("b2");
       },
       {menu(kPlayOff), tooltip("Tarvo Launcher")}},
      {"an install without progress", [](GameRuntime& r) { r.job = core::JobKind::Install; },
       {menu(kPlayOff, "Pause downloads"), tooltip("Tarvo Launcher \u00b7 Installing 0%")}},
      {"an update at 42.9%",
       [](GameRuntime& r) {
         r.job = core::JobKind::Update;
         r.progress = progress(core::JobKind::Update, 42.9);
       },
       {menu(kPlayOff, "Pause downloads"), tooltip("Tarvo Launcher \u00b7 Updating 42%")}},
      {"a repair", [](GameRuntime& r) { r.job = core::JobKind::Repair; },
       {menu(kPlayOff, "Pause downloads"), tooltip("Tarvo Launcher \u00b7 Repairing 0%")}},
      {"a move", [](GameRuntime& r) { r.job = core::JobKind::Move; },
       {menu(kPlayOff, "Pause downloads"), tooltip("Tarvo Launcher \u00b7 Moving 0%")}},
      {"paused with saved progress",
       [](GameRuntime& r) {
         r.interrupted_job = core::JobKind::Update;
         r.progress = progress(core::JobKind::Update, 10);
       },
       {menu(kPlayOff, "Resume downloads"), tooltip("Tarvo Launcher \u00b7 Paused 10%")}},
      {"an error", [](GameRuntime& r) { r.job_error = UserError{"io", "x", true, false}; },
       {menu(kPlayOff), tooltip("Tarvo Launcher")}},
  };
  for (const Case& c : cases) {
    LauncherFixture f;
    const LauncherPtr launcher = f.start();
    ASSERT_TRUE(launcher);
    set_runtime(*launcher, "mirandel", c.runtime);
    publish_game(*launcher, "mirandel");
    const Published published = take(*launcher, *f.app);
    EXPECT_EQ(published.tray, c.tray) << c.name;
    EXPECT_EQ(published.events, std::vector<std::string>{"game-changed:mirandel"}) << c.name;
  }
}

TEST(PublishTray, TouchesTheTrayOnlyForWhatChanged) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  set_runtime(*launcher, "mirandel", [](GameRuntime& r) {
    r.job = core::JobKind::Install;
    r.progress = progress(core::JobKind::Install, 42.2);
  });
  publish_game(*launcher, "mirandel");
  EXPECT_EQ(take(*launcher, *f.app).tray.size(), 2u);

  // The same integer percent: nothing for the tray, the event still goes out.
  set_runtime(*launcher, "mirandel", [](GameRuntime& r) { r.progress->percent = 42.7; });
  publish_game(*launcher, "mirandel");
  Published same = take(*launcher, *f.app);
  EXPECT_TRUE(same.tray.empty());
  EXPECT_EQ(same.events, std::vector<std::string>{"game-changed:mirandel"});

  // A new percent alone: the tooltip only.
  set_runtime(*launcher, "mirandel", [](GameRuntime& r) { r.progress->percent = 43; });
  publish_game(*launcher, "mirandel");
  EXPECT_EQ(take(*launcher, *f.app).tray, std::vector<std::string>{tooltip("Tarvo Launcher \u00b7 Installing 43%")});

  // A new name rebuilds the menu.
  core::LauncherContent look = LauncherFixture::sample_look("mirandel");
  look.name = "Mirandel";
  launcher_state(*launcher).looks.looks.with([&](auto& table) { table["mirandel"] = look; });
  publish_game(*launcher, "mirandel");
  const Published renamed = take(*launcher, *f.app);
  ASSERT_EQ(renamed.tray.size(), 2u);
  EXPECT_NE(renamed.tray[0].find(R"("text":"Play Mirandel")"), std::string::npos) << renamed.tray[0];

  // The job ends: the pause item goes.
  set_runtime(*launcher, "mirandel", [](GameRuntime& r) {
    r.job.reset();
    r.progress.reset();
  });
  publish_game(*launcher, "mirandel");
  EXPECT_EQ(take(*launcher, *f.app).tray.size(), 2u);
}

TEST(PublishTray, ASecondGameNeverTouchesTheTray) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  set_runtime(*launcher, "solace", [](GameRuntime& r) { r.job = core::JobKind::Install; });
  publish_game(*launcher, "solace");
  publish_game(*launcher, "solace");
  const Published published = take(*launcher, *f.app);
  EXPECT_TRUE(published.tray.empty());
  EXPECT_EQ(published.events, (std::vector<std::string>{"game-changed:solace", "game-changed:solace"}));
  // The first game's first publication still builds its menu.
  publish_game(*launcher, "mirandel");
  EXPECT_EQ(take(*launcher, *f.app).tray.size(), 2u);
}

TEST(PublishTray, PercentsOutsideTheRangeAreClampedNotCast) {
  EXPECT_EQ(tray_percent(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(tray_percent(-5), 0u);
  EXPECT_EQ(tray_percent(5e9), 4294967295u);
  EXPECT_EQ(tray_percent(std::numeric_limits<double>::infinity()), 4294967295u);
  EXPECT_EQ(tray_percent(-std::numeric_limits<double>::infinity()), 0u);
  EXPECT_EQ(tray_percent(99.99), 99u);
  EXPECT_EQ(tray_percent(150), 150u) << "clamped to the integer's range, not to 100";

  for (const auto& [percent, text] : std::vector<std::pair<double, std::string>>{
           {std::numeric_limits<double>::quiet_NaN(), "0"}, {-5, "0"}, {5e9, "4294967295"}}) {
    LauncherFixture f;
    const LauncherPtr launcher = f.start();
    ASSERT_TRUE(launcher);
    set_runtime(*launcher, "mirandel", [&](GameRuntime& r) {
      r.job = core::JobKind::Update;
      r.progress = progress(core::JobKind::Update, percent);
    });
    publish_game(*launcher, "mirandel");
    const Published published = take(*launcher, *f.app);
    ASSERT_EQ(published.tray.size(), 2u);
    EXPECT_EQ(published.tray[1], tooltip("Tarvo Launcher \u00b7 Updating " + text + "%"));
  }
}

TEST(PublishTray, AMenuTheTrayRefusesIsLoggedAndNotRetried) {
  LauncherFixture f;
  f.app->fail(AppCallKind::SetTrayMenu, "no menu today");
  f.app->fail(AppCallKind::SetTrayTooltip, "no tooltip either");
  f.app->fail(AppCallKind::Emit, "no windows");
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  Capture capture;
  publish_game(*launcher, "mirandel");
  publish_game(*launcher, "mirandel");
  const Published published = take(*launcher, *f.app);
  EXPECT_EQ(capture.messages(Level::Warn), std::vector<std::string>{"tray menu: no menu today"});
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].target, "tarvo_launcher::tray");
  EXPECT_EQ(published.tray.size(), 2u) << "menu and tooltip once; the second publication changes nothing";
  EXPECT_EQ(published.events.size(), 2u);
}

TEST(PublishTray, WithoutATrayIconOnlyTheEventGoesOut) {
  LauncherFixture f;
  f.app->set_tray_present(false);
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  publish_game(*launcher, "mirandel");
  const Published published = take(*launcher, *f.app);
  EXPECT_TRUE(published.tray.empty());
  EXPECT_EQ(published.events, std::vector<std::string>{"game-changed:mirandel"});
}

TEST(PublishEvent, ThePayloadIsTheViewsJson) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  publish_game(*launcher, "solace");
  const std::vector<AppCall> calls = f.app->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].payload, game_view_json(game_view(*launcher, "solace")));
}

// The percent a "game-changed" or "game-progress" payload carries; -1 without one.
double percent_in(const std::string& payload) {
  const std::size_t at = payload.find(R"("percent":)");
  return at == std::string::npos ? -1 : std::stod(payload.substr(at + 10));
}

TEST(PublishProgress, ATickSendsOnlyTheProgressWhileNothingElseChanged) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  Publisher& publisher = launcher->publisher();
  const auto tick = [&](const std::function<void(GameRuntime&)>& edit) {
    set_runtime(*launcher, "mirandel", edit);
    publisher.progress("mirandel");
    return take(*launcher, *f.app).events;
  };
  const auto at = [](double percent) {
    return [percent](GameRuntime& r) {
      r.job = core::JobKind::Install;
      r.progress = progress(core::JobKind::Install, percent);
    };
  };
  using Events = std::vector<std::string>;
  EXPECT_EQ(tick(at(1)), Events{"game-changed:mirandel"}) << "no view sent yet";
  EXPECT_EQ(tick(at(2)), Events{"game-progress:mirandel"});
  publish_game(*launcher, "mirandel");
  EXPECT_EQ(take(*launcher, *f.app).events, Events{"game-changed:mirandel"}) << "a status change goes whole";
  EXPECT_EQ(tick(at(3)), Events{"game-progress:mirandel"});
  EXPECT_EQ(tick([](GameRuntime& r) { r.job = core::JobKind::Update; }), Events{"game-changed:mirandel"})
      << "another job";
  EXPECT_EQ(tick([](GameRuntime& r) {
              r.interrupted_job = r.job;
              r.job.reset();
            }),
            Events{"game-changed:mirandel"})
      << "paused without a publication";
  EXPECT_EQ(tick([](GameRuntime& r) { r.progress->percent = 4; }), Events{"game-progress:mirandel"})
      << "paused, its progress alone changed";
  launcher_state(*launcher).looks.looks.with([&](auto& table) {
    table["mirandel"] = LauncherFixture::sample_look("mirandel");
    table["mirandel"].name = "Mirandel";
  });
  EXPECT_EQ(tick(at(5)), Events{"game-changed:mirandel"}) << "more than the progress changed";
  EXPECT_EQ(tick([](GameRuntime& r) { r.progress.reset(); }), Events{"game-changed:mirandel"})
      << "the progress went";
  EXPECT_EQ(tick([](GameRuntime& r) {
              r.interrupted_job.reset();
              r.job.reset();
            }),
            Events{"game-changed:mirandel"})
      << "the job ended";
  EXPECT_EQ(tick([](GameRuntime&) {}), Events{"game-changed:mirandel"}) << "idle: nothing to send small";
  // Each game keeps its own last view.
  set_runtime(*launcher, "solace", [](GameRuntime& r) {
    r.job = core::JobKind::Repair;
    r.progress = progress(core::JobKind::Repair, 9);
  });
  publish_game(*launcher, "solace");
  EXPECT_EQ(take(*launcher, *f.app).events, Events{"game-changed:solace"});
  EXPECT_EQ(tick(at(6)), Events{"game-changed:mirandel"});
  publisher.progress("solace");
  EXPECT_EQ(take(*launcher, *f.app).events, Events{"game-progress:solace"});
}

TEST(PublishProgress, TheSmallEventCarriesTheViewsProgressAndTheTrayFollows) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  set_runtime(*launcher, "mirandel", [](GameRuntime& r) {
    r.job = core::JobKind::Update;
    r.progress = progress(core::JobKind::Update, 42.2);
  });
  publish_game(*launcher, "mirandel");
  (void)take(*launcher, *f.app);
  set_runtime(*launcher, "mirandel", [](GameRuntime& r) {
    r.progress->percent = 57.5;
    r.progress->eta_seconds = 12;
  });
  launcher->publisher().progress("mirandel");
  launcher->publisher().flush();
  const std::vector<AppCall> calls = f.app->calls();
  ASSERT_EQ(calls.size(), 2u);
  const GameView now = game_view(*launcher, "mirandel");
  const auto* working = std::get_if<state::Working>(&now.state);
  ASSERT_TRUE(working && working->progress);
  EXPECT_EQ(calls[0].event, "game-progress");
  EXPECT_EQ(calls[0].payload, R"({"gameId":"mirandel","progress":)" + core::json::to_compact(*working->progress) + "}");
  EXPECT_EQ(calls[1].json(), tooltip("Tarvo Launcher \u00b7 Updating 57%"));
}

void set_install_percent(Launcher& launcher, std::string_view game, double percent) {
  set_runtime(launcher, game, [&](GameRuntime& r) {
    r.job = core::JobKind::Install;
    r.progress = progress(core::JobKind::Install, percent);
  });
}

// The percents of the events sent, in order.
std::vector<std::string> percents_sent(RecordingApp& app) {
  std::vector<std::string> out;
  for (const AppCall& call : app.calls()) {
    if (call.kind == AppCallKind::Emit) out.push_back(call.event + " " + std::to_string(static_cast<int>(percent_in(call.payload))));
  }
  return out;
}

// Whether the thread `tid` of this process sleeps in the kernel (waits for a lock, say).
bool thread_sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && (text[end + 2] == 'S' || text[end + 2] == 'D');
}

// Polls `ready` until it holds; false once `limit` has passed.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
  for (const auto until = std::chrono::steady_clock::now() + limit; !ready();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A tick read its progress before another thread published a later whole view: the tick must
// not go out after that view. The desktop holds the tick's event between the tick reading the
// view and handing it over, while another thread publishes a later percent; the gate lets the
// tick go once that view went out, or once the publishing thread sleeps (it waits for the tick
// to go first). Only the first order is wrong, and the gate makes it happen whenever it can.
TEST(PublishProgress, NoProgressGoesOutAfterALaterWholeView) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  Publisher& publisher = launcher->publisher();
  set_install_percent(*launcher, "mirandel", 1);
  publisher.publish("mirandel");

  std::mutex mutex;
  std::condition_variable changed;
  bool tick_held = false;
  bool released = false;
  f.app->set_gate([&](const AppCall& call) {
    if (call.event != "game-progress") return;
    std::unique_lock lock(mutex);
    tick_held = true;
    changed.notify_all();
    // The test always lets it go; the bound only keeps a test that failed from hanging.
    changed.wait_for(lock, std::chrono::seconds(120), [&] { return released; });
  });
  const auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };

  set_install_percent(*launcher, "mirandel", 2);
  publisher.progress("mirandel");
  {
    std::unique_lock lock(mutex);
    const bool held = changed.wait_for(lock, std::chrono::seconds(60), [&] { return tick_held; });
    if (!held) {
      lock.unlock();
      release();
      FAIL() << "the tick never sent its progress";
    }
  }
  set_install_percent(*launcher, "mirandel", 3);
  std::atomic<pid_t> publishing{0};
  std::atomic<bool> published{false};
  std::thread whole([&] {
    publishing = ::gettid();
    publisher.publish("mirandel");
    published = true;
  });
  const bool decided = eventually([&] { return published || (publishing != 0 && thread_sleeps(publishing)); });
  release();
  whole.join();
  publisher.flush();
  EXPECT_TRUE(decided) << "the whole view neither went out nor waited";
  EXPECT_EQ(percents_sent(*f.app), (std::vector<std::string>{"game-changed 1", "game-progress 2", "game-changed 3"}));
}

// A clock for the publisher that tells how often each thread read it.
class CountingClock final : public core::Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    ++reads_[std::this_thread::get_id()];
    return fake_.now();
  }
  void sleep_for(duration d) override { fake_.sleep_for(d); }
  void advance(duration d) { fake_.advance(d); }
  // The reading, not counted.
  time_point peek() const { return fake_.now(); }
  std::size_t reads(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    const auto it = reads_.find(thread);
    return it == reads_.end() ? 0 : it->second;
  }

 private:
  test::FakeClock fake_;
  mutable std::mutex mutex_;
  mutable std::map<std::thread::id, std::size_t> reads_;
};

// Progress reported while an interval runs goes out once, when the interval has passed on the
// launcher's clock; with the clock standing still it waits (here a flush never cuts it short).
TEST(PublishProgress, AGamesProgressGoesOutAtMostOncePerIntervalOnTheLaunchersClock) {
  LauncherFixture f;
  CountingClock clock;
  auto made = Launcher::create(f.app, f.config, f.data(), clock);
  ASSERT_TRUE(made) << made.error();
  Launcher& launcher = **made;
  Publisher& publisher = launcher.publisher();
  struct Sent {
    std::string event;
    double percent;
    core::Clock::time_point at;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Sent> sent;
  f.app->set_observer([&](const AppCall& call) {
    if (call.kind != AppCallKind::Emit) return;
    std::lock_guard lock(mutex);
    sent.push_back({call.event, percent_in(call.payload), clock.peek(), std::this_thread::get_id()});
  });
  const auto sent_count = [&] {
    std::lock_guard lock(mutex);
    return sent.size();
  };

  set_install_percent(launcher, "mirandel", 1);
  publisher.publish("mirandel");
  set_install_percent(launcher, "mirandel", 2);
  publisher.progress("mirandel");
  ASSERT_TRUE(eventually([&] { return sent_count() == 2; })) << "the first progress never went out";
  const std::thread::id ticker = [&] {
    std::lock_guard lock(mutex);
    return sent[1].thread;
  }();

  // Two more reports in the interval. Each stretch below ends once the publisher's thread has
  // looked at the clock twice more since (a wake-up and a full wait), or once an event went out.
  const auto looked_twice = [&] {
    const std::size_t before = clock.reads(ticker);
    return eventually([&] { return clock.reads(ticker) >= before + 2 || sent_count() > 2; });
  };
  set_install_percent(launcher, "mirandel", 3);
  publisher.progress("mirandel");
  set_install_percent(launcher, "mirandel", 4);
  publisher.progress("mirandel");
  ASSERT_TRUE(looked_twice()) << "the publisher's thread neither waits on the clock nor sends";
  EXPECT_EQ(sent_count(), 2u) << "progress went out while the clock stood still";
  clock.advance(Publisher::kProgressInterval - std::chrono::nanoseconds(1));
  ASSERT_TRUE(looked_twice()) << "the publisher's thread neither waits on the clock nor sends";
  EXPECT_EQ(sent_count(), 2u) << "progress went out before the interval had passed";
  clock.advance(std::chrono::nanoseconds(1));
  ASSERT_TRUE(eventually([&] { return sent_count() == 3; })) << "the waiting progress never went out";

  std::lock_guard lock(mutex);
  EXPECT_EQ(sent[2].event, "game-progress");
  EXPECT_EQ(sent[2].percent, 4) << "the newest progress goes out, once";
  EXPECT_GE(sent[2].at - sent[1].at, Publisher::kProgressInterval);
}

// A page may publish any id; only the configured games keep their last view, so a tick of
// another id goes out whole every time, while a configured game's goes out small.
TEST(PublishProgress, OnlyConfiguredGamesKeepTheirLastView) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  for (const auto& [game, tick] : {std::pair<std::string, std::string>{"mirandel", "game-progress"},
                                   std::pair<std::string, std::string>{"elsewhere", "game-changed"}}) {
    SCOPED_TRACE(game);
    set_install_percent(*launcher, game, 1);
    launcher->publisher().publish(game);
    set_install_percent(*launcher, game, 2);
    launcher->publisher().progress(game);
    EXPECT_EQ(take(*launcher, *f.app).events, (std::vector<std::string>{"game-changed:" + game, tick + ":" + game}));
  }
}

// The pages receive what is published in the order it was published, also when a command on
// the UI thread publishes while the publisher's progress still waits in the UI thread's queue:
// the command's newer view must not reach the page first and be overtaken by the older one.
TEST(PublishOrder, AUiThreadCommandNeverOvertakesQueuedProgress) {
  LauncherFixture f;
  const auto app = std::make_shared<QueuedApp>();
  app->add_window("main", true);
  auto made = Launcher::create(app, f.config, f.data(), f.clock);
  ASSERT_TRUE(made) << made.error();
  const LauncherPtr launcher = *made;
  const auto at = [&](double percent) {
    set_runtime(*launcher, "mirandel", [&](GameRuntime& r) {
      r.job = core::JobKind::Install;
      r.progress = progress(core::JobKind::Install, percent);
    });
  };
  at(10);
  app->hold();
  // A command that runs on the UI thread, queued first: by the time it runs the install is at
  // 20%, and it publishes the game.
  ASSERT_TRUE(app->post([&] {
    at(20);
    publish_game(*launcher, "mirandel");
  }));
  // Meanwhile the engine reports 10%, and the publisher hands it to the desktop.
  launcher->publisher().progress("mirandel");
  launcher->publisher().flush();
  app->release();
  ASSERT_TRUE(app->drain());

  std::vector<double> seen;
  for (const QueuedApp::Event& e : app->delivered()) {
    if (e.payload.find(R"("mirandel")") != std::string::npos) seen.push_back(percent_in(e.payload));
  }
  EXPECT_EQ(seen, (std::vector<double>{10, 20})) << "the page's last view must be the newest";
}

}  // namespace
}  // namespace tarvo::launcher
