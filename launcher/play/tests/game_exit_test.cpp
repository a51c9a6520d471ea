// The end of a run: the run record completed once and never recreated, the hang found at the
// end, and the launcher shown again only when no copy of any game is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "launcher_state.hpp"
#include "fake_clock.hpp"
#include "launcher_fixture.hpp"
#include "play_fixture.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/play/game_exit.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/play/watch.hpp"
#include "tarvo/launcher/tray/visibility.hpp"
#include "tarvo/testing/queued_app.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;

RunRecord run(std::string id) {
  RunRecord record;
  record.id = std::move(id);
  record.game_id = "mirandel";
  record.window = 1;
  record.previous_copy = "none";
  return record;
}

TEST(OnGameExit, CompletesOnlyARecordThatIsStillThere) {
  test::TempDir dir;
  test::FakeClock clock;
  clock.set_utc({1'773'511'512, 0});
  record_run_start(dir.path(), run("a"));

  const fs::path folder_as_log = dir.path() / "logdir";
  fs::create_directories(folder_as_log);
  on_game_exit(dir.path(), clock, "a", 75, -1073741819, folder_as_log);
  const RunRecord done = load_runs(dir.path()).front();
  EXPECT_EQ(done.ended_at, "2026-03-14T18:05:12Z");
  EXPECT_EQ(done.seconds, 75u);
  EXPECT_EQ(done.exit_code, -1073741819);
  EXPECT_FALSE(done.log_copied) << "a folder is no player log";
  EXPECT_FALSE(fs::exists(dir.path() / "a"));

  on_game_exit(dir.path(), clock, "gone", 1, 0, std::nullopt);
  const auto runs = load_runs(dir.path());
  ASSERT_EQ(runs.size(), 1u) << "a run that fell out is not recreated";
  EXPECT_EQ(runs.front(), done);
}

TEST(OnGameExit, WarnsOnlyWhenTheLastHangWasFrozenAndUnfinished) {
  struct Case {
    std::vector<Hang> hangs;
    bool warned;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{Hang{.at = "t", .busy = true}}, false},
      {{Hang{.at = "t", .lasted_seconds = 4}}, false},
      {{Hang{.at = "t", .lasted_seconds = 4}, Hang{.at = "u"}}, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::FakeClock clock;
    RunRecord record = run("r");
    record.hangs = c.hangs;
    record_run_start(dir.path(), record);
    Capture log;
    on_game_exit(dir.path(), clock, "r", 1, 0, std::nullopt);
    const auto warnings = log.messages(Level::Warn);
    EXPECT_EQ(!warnings.empty(), c.warned) << c.hangs.size();
    if (c.warned) {
      EXPECT_EQ(warnings.front(), "run r: the game was still not responding when it ended");
    }
  }
}

TEST(GameExitedJson, KeepsTheFieldOrderAndSignedCodes) {
  EXPECT_EQ(game_exited_json("mirandel", 75, 0, false), R"({"gameId":"mirandel","seconds":75,"exitCode":0,"hung":false})");
  EXPECT_EQ(game_exited_json("mirandel", 1, -1073741819, true),
            R"({"gameId":"mirandel","seconds":1,"exitCode":-1073741819,"hung":true})");
  EXPECT_EQ(game_exited_json("mirandel", 0, std::nullopt, false),
            R"({"gameId":"mirandel","seconds":0,"exitCode":null,"hung":false})");
  // A known cause of a start that failed comes last, only when there is one.
  EXPECT_EQ(game_exited_json("mirandel", 0, 127, false, "It needs \"libA.so\"."),
            R"({"gameId":"mirandel","seconds":0,"exitCode":127,"hung":false,"problem":"It needs \"libA.so\"."})");
}

TEST(AfterGameExit, ShowsTheLauncherOnlyWhenNoCopyOfTheGameIsLeft) {
  test::LauncherFixture fixture;
  const LauncherPtr launcher = fixture.start();
  ASSERT_TRUE(launcher);
  fixture.app->add_window("main", false);
  launcher_state(*launcher).hidden_for_game.with([](bool& hidden) { hidden = true; });
  launcher_state(*launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].extra_windows = {2}; });

  after_game_exit(*launcher, "mirandel");
  EXPECT_FALSE(fixture.app->window_visible("main")) << "an extra window still runs";
  EXPECT_TRUE(launcher_state(*launcher).hidden_for_game.with([](bool& hidden) { return hidden; }));

  launcher_state(*launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].extra_windows.clear(); });
  fixture.app->clear_calls();
  after_game_exit(*launcher, "mirandel");
  EXPECT_TRUE(fixture.app->window_visible("main"));
  EXPECT_FALSE(launcher_state(*launcher).hidden_for_game.with([](bool& hidden) { return hidden; }));
  const auto calls = fixture.app->calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const AppCall& c) {
    return c.kind == AppCallKind::Focus && c.window == "main";
  }));

  // Consumed: a later end leaves the window as it is.
  fixture.app->add_window("main", false);
  after_game_exit(*launcher, "mirandel");
  EXPECT_FALSE(fixture.app->window_visible("main"));
}

// Two games put the launcher away: the end of the first leaves it away while the second runs,
// and the end of the second brings it back.
TEST(AfterGameExit, TheLauncherComesBackWhenTheLastGameThatRunsEnds) {
  test::LauncherFixture fixture;
  const LauncherPtr launcher = fixture.start();
  ASSERT_TRUE(launcher);
  fixture.app->add_window("main", false);
  launcher_state(*launcher).hidden_for_game.with([](bool& hidden) { hidden = true; });
  launcher_state(*launcher).runtime.with([](RuntimeTable& t) { t["elsewhere"].playing_since = "2026-12-12T08:30:00Z"; });

  after_game_exit(*launcher, "mirandel");
  EXPECT_FALSE(fixture.app->window_visible("main")) << "another game still runs";
  EXPECT_TRUE(launcher_state(*launcher).hidden_for_game.with([](bool& hidden) { return hidden; }));

  launcher_state(*launcher).runtime.with([](RuntimeTable& t) { t["elsewhere"].playing_since.reset(); });
  after_game_exit(*launcher, "elsewhere");
  EXPECT_TRUE(fixture.app->window_visible("main"));
  EXPECT_FALSE(launcher_state(*launcher).hidden_for_game.with([](bool& hidden) { return hidden; }));
}

// A copy that was frozen when it was killed: the exit reports it hung and warns.
TEST(WaitGameExit, AFrozenHangAtTheEndMakesTheExitHung) {
  test::PlayFixture game;
  ASSERT_TRUE(game.start());
  game.install();
  game.game_does(R"({"exitAfterMs":600000})");
  ASSERT_EQ(play_outcome_json(*play(*game.launcher, "mirandel")), R"({"kind":"launched"})");
  const RunRecord started = game.runs().front();
  ASSERT_TRUE(change_run(game.launcher->runs_dir, started.id,
                         [](RunRecord& r) { r.hangs.push_back(Hang{.at = "2026-01-01T00:00:00Z", .after_seconds = 3}); }));
  Capture log;
  game.fixture.clock.advance(std::chrono::seconds(42));
  ASSERT_EQ(::kill(static_cast<pid_t>(started.pid), SIGKILL), 0);
  EXPECT_EQ(game.events->wait("game-exited"), R"({"gameId":"mirandel","seconds":42,"exitCode":137,"hung":true})");
  const auto warnings = log.messages(Level::Warn);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "run " + started.id + ": the game was still not responding when it ended"),
            warnings.end());
  EXPECT_FALSE(game.launcher->is_busy("mirandel"));
}

// The game ends while the watch thread is putting the launcher away and the UI thread is busy
// (held at a gate): whichever way the hide and the exit's look for it interleave, the launcher
// is shown once the game has ended, and nothing is left recorded as hidden.
TEST(HideForGame, AGameThatEndsWhileTheLauncherGoesAwayLeavesItShown) {
  test::LauncherFixture fixture;
  const auto app = std::make_shared<QueuedApp>();
  app->add_window("main", true);
  auto made = Launcher::create(app, fixture.config, fixture.data(), fixture.clock);
  ASSERT_TRUE(made) << made.error();
  const LauncherPtr launcher = *made;

  // A copy of the game runs, as play leaves it: marked playing, its exit-waiting thread on it.
  auto child = launcher_state(*launcher).services.processes->spawn({.argv = {"/bin/sleep", "600"}, .null_stdin = true});
  ASSERT_TRUE(child) << child.error().text();
  const pid_t pid = static_cast<pid_t>(child->pid);
  launcher_state(*launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].playing_since = "2026-12-12T08:30:00Z"; });
  StartedCopy copy{.process = std::move(*child), .exit = std::make_shared<CopyExit>(), .started = fixture.clock.now(),
                   .game_id = "mirandel", .run_id = "r-1"};
  const CopyExitPtr exit = copy.exit;
  std::thread exit_thread([launcher, copy = std::move(copy)]() mutable { wait_game_exit_thread(launcher, std::move(copy)); });

  app->hold();
  std::thread watch([&] { hide_launcher_for_game(true, exit, *launcher); });
  ASSERT_TRUE(app->wait_until([&] { return app->waiting() >= 1; })) << "the watch thread never asked the UI thread";
  // The game ends now; its exit is handled as far as it gets while the UI thread is held:
  // either all of it, or up to a question the UI thread has to answer.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(app->wait_until([&] { return app->sent("game-exited") > 0 || app->waiting() >= 2; }))
      << "the game's exit never got to the launcher's window";
  app->release();
  watch.join();
  exit_thread.join();
  ASSERT_TRUE(app->drain());

  EXPECT_TRUE(app->window_visible("main")) << "the launcher stayed away after the game ended";
  EXPECT_EQ(app->webview_visible("main"), std::optional<bool>(true));
  EXPECT_FALSE(launcher_state(*launcher).hidden_for_game.with([](bool& hidden) { return hidden; }));
}

// Without a tray "Minimise to tray" minimises: the launcher stays in the taskbar while the game
// runs, and the game's end restores it.
TEST(HideForGame, WithoutATrayTheLauncherIsMinimisedAndRestored) {
  test::LauncherFixture fixture;
  fixture.app->add_window("main", true);
  const LauncherPtr launcher = fixture.start();
  ASSERT_TRUE(launcher);
  launcher_state(*launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].playing_since = "2026-12-12T08:30:00Z"; });
  set_tray_available(false);
  hide_launcher_for_game(true, std::make_shared<CopyExit>(), *launcher);
  set_tray_available(true);
  EXPECT_TRUE(fixture.app->window_visible("main"));
  const auto calls = fixture.app->calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const AppCall& c) { return c.kind == AppCallKind::Minimize; }));
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const AppCall& c) { return c.kind == AppCallKind::Hide; }));

  launcher_state(*launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].playing_since.reset(); });
  fixture.app->clear_calls();
  after_game_exit(*launcher, "mirandel");
  const auto after = fixture.app->calls();
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const AppCall& c) { return c.kind == AppCallKind::Unminimize; }));
}

}  // namespace
}  // namespace tarvo::launcher
