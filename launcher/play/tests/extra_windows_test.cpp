// Extra game windows with a real game: numbers 2 to 4, each with its arguments, log file and run
// record, the number freed when its copy ends or cannot start, and the launcher kept hidden while
// any copy of the game runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "launcher_state.hpp"
#include "play_fixture.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/play/extra_windows.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/play/play.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using Kind = PlayOutcome::Kind;

// Fixture over an installed game whose fake copies are told to exit after 600000 ms and to write
// their start record to start.json, so a copy stays up until a test or the destructor kills it.
class ExtraWindows : public ::testing::Test {
 protected:
  ExtraWindows() {
    EXPECT_TRUE(game.start());
    game.install();
    game.game_does(R"({"exitAfterMs":600000,"record":")" + record().string() + R"("})");
  }
  // Kills every copy whose run has no end yet, then waits until no extra window number is held and
  // the game is not busy, so no copy or number carries over to the next test.
  ~ExtraWindows() override {
    for (const RunRecord& run : game.runs()) {
      if (!run.ended_at) ::kill(static_cast<pid_t>(run.pid), SIGKILL);
    }
    wait_until([&] { return open_windows().empty() && !game.launcher->is_busy("mirandel"); });
  }

  fs::path record() const { return game.fixture.data() / "start.json"; }
  std::string play_another() {
    // The old record is removed first, so recorded_args waits for the file the new copy writes
    // rather than reading a previous one.
    fs::remove(record());
    const auto outcome = play_another_blocking(*game.launcher, "mirandel");
    // A failed start comes back as "error: " plus its text, so each test compares one string
    // whatever the outcome.
    return outcome ? play_outcome_json(*outcome) : "error: " + outcome.error();
  }
  std::vector<std::uint32_t> open_windows() const {
    return launcher_state(*game.launcher).runtime.with([](const RuntimeTable& t) {
      return t.at("mirandel").extra_windows;
    });
  }
  // Polls for a state that another thread brings about; false after 30 s.
  static bool wait_until(const std::function<bool()>& done) {
    // 3000 tries 10 ms apart give the 30 s; the last call after the loop counts a state reached
    // during the final sleep.
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  // The arguments the last started copy recorded, after the executable.
  std::vector<std::string> recorded_args() {
    // Waits for a file with some content; an empty file has been created but not yet written.
    EXPECT_TRUE(wait_until([&] { return fs::exists(record()) && fs::file_size(record()) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = test::read_file(record());
    std::vector<std::string> args;
    // The record's first array is its argv.
    const auto start = text.find('[');
    const auto end = text.find(']');
    const auto parsed = core::json::parse<std::vector<std::string>>(text.substr(start, end - start + 1));
    EXPECT_TRUE(parsed) << text;
    // begin() + 1 skips argv[0], the executable; when parsing fails the list stays empty and the
    // EXPECT above reports the text.
    if (parsed) args.assign(parsed->begin() + 1, parsed->end());
    return args;
  }
  // Kills the running copies with this window number, then waits until every run with that number
  // has an end time.
  void end_window(std::uint32_t window) {
    for (const RunRecord& run : game.runs()) {
      if (run.window == window && !run.ended_at) ::kill(static_cast<pid_t>(run.pid), SIGKILL);
    }
    ASSERT_TRUE(wait_until([&] {
      const auto runs = game.runs();
      return std::all_of(runs.begin(), runs.end(), [&](const RunRecord& r) { return r.window != window || r.ended_at; });
    }));
  }

  test::PlayFixture game;
};

TEST_F(ExtraWindows, TheFirstIsWindowTwoWithItsOwnArgumentsLogFileAndRun) {
  EXPECT_EQ(play_another(), R"({"kind":"launched"})");
  const RunRecord run = game.runs().front();
  // An extra window's log is Player-2.log beside the main player log, and its folder must exist
  // before the copy starts.
  const fs::path log = game.player_log().parent_path() / "Player-2.log";
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"-windowed", "-tarvoLauncher", "-tarvoBuild", "b1", "-tarvoChannel",
                                                       "live", "-tarvoInstance", "2", "-logFile", log.string(),
                                                       "-tarvoRunId", run.id}));
  EXPECT_TRUE(fs::is_directory(log.parent_path()));
  EXPECT_EQ(run.window, 2u);
  EXPECT_EQ(run.previous_copy, "none");
  EXPECT_EQ(open_windows(), std::vector<std::uint32_t>{2});
  EXPECT_FALSE(game.launcher->is_busy("mirandel")) << "extra windows do not make the game busy";
  EXPECT_EQ(game_view(*game.launcher, "mirandel").extra_games, 1u);

  // Its log file is kept with its run when it ends, and its number is free again.
  test::write_file(log, "window two\n");
  end_window(2);
  ASSERT_TRUE(wait_until([&] { return game.runs().front().ended_at.has_value(); }));
  EXPECT_EQ(test::read_file(game.launcher->runs_dir / run.id / "Player.log"), "window two\n");
  // 137 is 128 + 9, the exit code of a copy ended by SIGKILL.
  EXPECT_EQ(game.runs().front().exit_code, 137);
  EXPECT_EQ(game_view(*game.launcher, "mirandel").extra_games, 0u);
  // Window 2 was freed when its copy ended, so the next extra copy takes 2 again.
  EXPECT_EQ(play_another(), R"({"kind":"launched"})");
  EXPECT_EQ(open_windows(), std::vector<std::uint32_t>{2});
  EXPECT_EQ(game.events->count("game-exited"), 0u) << "an extra window ends without the event";
}

TEST_F(ExtraWindows, TheLowestFreeNumberIsTakenAndAFourthIsRefused) {
  // With 2 and 4 taken, 3 is the lowest free number; once 3 is taken too, 2 to 4 are all held and
  // the next request is refused.
  launcher_state(*game.launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].extra_windows = {2, 4}; });
  EXPECT_EQ(play_another(), R"({"kind":"launched"})");
  EXPECT_EQ(game.runs().front().window, 3u);
  EXPECT_EQ(play_another(), "error: That's as many game windows as the launcher opens.");
  EXPECT_EQ(game.runs().size(), 1u) << "nothing more started";
  // Leaves only the number of the copy actually started, so the destructor's wait for an empty
  // list ends once that copy is killed.
  launcher_state(*game.launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].extra_windows = {3}; });
}

TEST_F(ExtraWindows, RefusalsFailedStartsAndTheSettingsThatDoNotApply) {
  launcher_state(*game.launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].job = JobKind::Update; });
  EXPECT_EQ(play_another(), R"({"kind":"busy"})");
  launcher_state(*game.launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].job.reset(); });

  // Without the execute bit the start fails with EACCES, and the number taken for it must be
  // released.
  fs::permissions(game.exe(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(play_another(), "error: Could not start another game: Permission denied (os error 13)");
  EXPECT_TRUE(open_windows().empty()) << "the number is freed";
  fs::permissions(game.exe(), fs::perms::owner_all);

  // The close-on-start setting applies only to the main copy: an extra window does not ask the app
  // to exit.
  game.launcher->change_settings([](Settings& s) { s.on_game_start = "close"; });
  EXPECT_EQ(play_another(), R"({"kind":"launched"})");
  EXPECT_FALSE(game.fixture.app->exit_requested());
}

TEST(ExtraWindowsWithoutPlayerLog, GetNoLogFileArgument) {
  test::PlayFixture game;
  game.fixture.config.games[0].player_log.reset();
  ASSERT_TRUE(game.start());
  game.install();
  const fs::path record = game.fixture.data() / "start.json";
  game.game_does(R"({"record":")" + record.string() + R"("})");
  ASSERT_TRUE(play_another_blocking(*game.launcher, "mirandel"));
  // This copy has no exitAfterMs and ends by itself; its record is read only once its run has an
  // end.
  for (int i = 0; i < 3000 && !game.runs().front().ended_at; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(game.runs().front().ended_at);
  EXPECT_EQ(test::read_file(record).find("-logFile"), std::string::npos);
  EXPECT_NE(test::read_file(record).find("-tarvoInstance"), std::string::npos);
}

// The main copy is window 1: its end sends game-exited, yet the launcher stays hidden until the
// extra window 2 ends too.
TEST_F(ExtraWindows, TheLauncherStaysHiddenWhileAnExtraWindowOutlivesTheMainCopy) {
  game.fixture.app->remove_window("main");
  game.fixture.app->add_window("main", false);
  ASSERT_EQ(play_outcome_json(*play(*game.launcher, "mirandel")), R"({"kind":"launched"})");
  // The watch thread hides the launcher once the game window is up; here the test does.
  launcher_state(*game.launcher).hidden_for_game.with([](bool& hidden) { hidden = true; });
  ASSERT_EQ(play_another(), R"({"kind":"launched"})");

  end_window(1);
  ASSERT_TRUE(game.events->wait("game-exited"));
  EXPECT_FALSE(game.fixture.app->window_visible("main"));
  end_window(2);
  EXPECT_TRUE(wait_until([&] { return game.fixture.app->window_visible("main"); }));
}

}  // namespace
}  // namespace tarvo::launcher
