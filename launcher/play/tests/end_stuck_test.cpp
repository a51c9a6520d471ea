// Ending stuck copies of the game: which copies are ended, the check of the image right before
// the signal, and the wait for each to end.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <list>
#include <thread>

#include "launcher_state.hpp"
#include "fake_clock.hpp"
#include "game_copy.hpp"
#include "play_fixture.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/play/end_stuck.hpp"
#include "tarvo/testing/file_window_system.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using platform::ProcessId;
using test::GameCopy;
using namespace std::chrono_literals;

constexpr std::string_view kLongGame = R"({"exitAfterMs": 600000})";

// An install folder with the game, copies of it running, and their windows as files.
class StuckCopies {
 public:
  StuckCopies() {
    fs::create_directories(exe.parent_path());
    fs::copy_file(test::fakegame_exe(), exe);
  }

  // Starts a copy and waits until the system shows it running the installed file.
  GameCopy& start() {
    GameCopy& copy = copies.emplace_back(windows_dir.path(), kLongGame, exe);
    struct stat file {};
    EXPECT_EQ(::stat(exe.c_str(), &file), 0);
    const platform::FileId installed{file.st_dev, file.st_ino};
    for (int i = 0; i < 2000 && platform::process_image_file(copy.pid()) != installed; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(platform::process_image_file(copy.pid()), installed);
    return copy;
  }
  // Gives the copy a window; a hung one that does not answer its ping makes the copy stuck.
  void window(const GameCopy& copy, bool stuck) {
    test::write_file(windows_dir / (std::to_string(copy.pid()) + ".json"),
                     fmt::format(R"({{"windows":[{{"id":{},"visible":true,"owned":false,"rect":[0,0,800,600],"hung":{},"answersPing":{}}}]}})",
                                 copy.pid(), stuck, !stuck));
  }

  test::TempDir dir;
  test::TempDir windows_dir;
  const fs::path exe = dir / "Mirandel" / "Mirandel";
  FileWindowSystem windows{windows_dir.path()};
  test::FakeClock clock;
  std::list<GameCopy> copies;
};

TEST(EndStuckCopies, OnlyStuckCopiesAreEndedAndCounted) {
  StuckCopies game;
  EXPECT_EQ(end_stuck_copies(platform::ProcessOps::system(), game.windows, game.clock, game.exe), 0u);

  GameCopy& fine = game.start();
  GameCopy& stuck = game.start();
  GameCopy& also_stuck = game.start();
  game.window(fine, false);
  game.window(stuck, true);
  game.window(also_stuck, true);
  EXPECT_EQ(end_stuck_copies(platform::ProcessOps::system(), game.windows, game.clock, game.exe), 2u);
  EXPECT_TRUE(stuck.wait_ended());
  EXPECT_TRUE(also_stuck.wait_ended());
  EXPECT_FALSE(fine.exit()->exited.load());
  // SIGKILL: 128 + 9.
  for (int i = 0; i < 1000 && !stuck.exit_code(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(stuck.exit_code(), 137);
}

// Process operations around a real copy, with what cannot be made real here: an image that
// changes between the search and the signal, and a copy that does not end when killed.
class Scripted final : public platform::LinuxProcessOps {
 public:
  int image_reads = 0;
  bool image_changes = false;
  bool never_ends = false;
  int kills = 0;

  std::optional<platform::FileId> image_file(ProcessId pid) override {
    ++image_reads;
    // The search reads the image first; by the second read another program runs there.
    if (image_changes && image_reads > 1) return platform::FileId{1, 1};
    return LinuxProcessOps::image_file(pid);
  }
  std::expected<void, platform::OsError> kill(int pidfd) override {
    ++kills;
    if (never_ends) return {};
    return LinuxProcessOps::kill(pidfd);
  }
  std::expected<std::optional<int>, platform::OsError> wait_exit(int pidfd, std::optional<std::chrono::milliseconds> timeout,
                                                                platform::Reap reap) override {
    if (never_ends) return std::optional<int>{};
    return LinuxProcessOps::wait_exit(pidfd, timeout, reap);
  }
};

TEST(EndStuckCopies, AChangedImageIsLeftAloneAndACopyThatOutlivesTheWaitIsNotCounted) {
  StuckCopies game;
  GameCopy& copy = game.start();
  game.window(copy, true);

  Scripted changed;
  changed.image_changes = true;
  EXPECT_EQ(end_stuck_copies(changed, game.windows, game.clock, game.exe), 0u);
  EXPECT_EQ(changed.kills, 0);

  Scripted lingering;
  lingering.never_ends = true;
  EXPECT_EQ(end_stuck_copies(lingering, game.windows, game.clock, game.exe), 0u);
  EXPECT_EQ(lingering.kills, 1);
  EXPECT_FALSE(copy.exit()->exited.load());
}

// A killed copy that does not end keeps the player waiting for the end_stuck_game answer: the
// wait for it is bounded by 10 s, as asked of the system's wait (no time passes here).
TEST(EndStuckCopies, TheWaitForAKilledCopyIsBoundedByTenSeconds) {
  StuckCopies game;
  GameCopy& copy = game.start();
  game.window(copy, true);
  class Timed final : public platform::LinuxProcessOps {
   public:
    std::vector<std::optional<std::chrono::milliseconds>> waits;
    std::expected<void, platform::OsError> kill(int) override { return {}; }
    std::expected<std::optional<int>, platform::OsError> wait_exit(
        int, std::optional<std::chrono::milliseconds> timeout, platform::Reap) override {
      waits.push_back(timeout);
      return std::optional<int>{};
    }
  } lingering;
  EXPECT_EQ(end_stuck_copies(lingering, game.windows, game.clock, game.exe), 0u);
  EXPECT_EQ(lingering.waits, (std::vector<std::optional<std::chrono::milliseconds>>{10'000ms}));
}

using core::log::Capture;
using core::log::Level;

using test::outcome_text;

// The command over an installed game: copies of it started by hand, their windows in the
// fixture's fake window system.
class EndStuckGame : public ::testing::Test {
 protected:
  EndStuckGame() {
    EXPECT_TRUE(game.start());
    game.install();
  }
  GameCopy& start_copy() {
    GameCopy& copy = copies.emplace_back(std::nullopt, kLongGame, game.exe());
    for (int i = 0; i < 2000 && platform::ProcessOps::system().image_file(copy.pid()) != installed(); ++i) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(platform::ProcessOps::system().image_file(copy.pid()), installed());
    return copy;
  }
  std::optional<platform::FileId> installed() const {
    struct stat file {};
    if (::stat(game.exe().c_str(), &file) != 0) return std::nullopt;
    return platform::FileId{file.st_dev, file.st_ino};
  }
  void window(const GameCopy& copy, bool stuck) {
    game.windows->put({.id = copy.pid(), .pid = copy.pid(), .hung = stuck, .answers_ping = !stuck});
  }
  // Waits until the end of the copy the command started has been handled.
  void expect_played() {
    EXPECT_TRUE(game.events->wait("game-exited", ++plays));
  }

  test::PlayFixture game;
  std::list<GameCopy> copies;
  std::size_t plays = 0;
};

TEST_F(EndStuckGame, WithNothingStuckTheNoteSaysNoneAndTheGameIsPlayed) {
  Capture log;
  EXPECT_EQ(outcome_text(end_stuck_game_blocking(*game.launcher, "mirandel")), R"({"kind":"launched"})");
  expect_played();
  const auto infos = log.messages(Level::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "ended 0 stuck copies of the game"), infos.end());
  ASSERT_EQ(game.runs().size(), 1u);
  EXPECT_EQ(game.runs().front().previous_copy, "stuck, ended by the player (0)");

  // A copy that merely runs still holds the executable: nothing is ended and Play says so.
  GameCopy& running = start_copy();
  window(running, false);
  EXPECT_EQ(outcome_text(end_stuck_game_blocking(*game.launcher, "mirandel")), R"({"kind":"alreadyRunning"})");
  EXPECT_FALSE(running.exit()->exited.load());
  const auto note = launcher_state(*game.launcher).runtime.with([](const RuntimeTable& t) {
    return t.at("mirandel").previous_copy_note;
  });
  EXPECT_EQ(note, "stuck, ended by the player (0)");
}

TEST_F(EndStuckGame, AStuckCopyIsEndedAndTheNextRunSaysSo) {
  GameCopy& stuck = start_copy();
  window(stuck, true);
  game.game_does("{}");
  Capture log;
  EXPECT_EQ(outcome_text(end_stuck_game_blocking(*game.launcher, "mirandel")), R"({"kind":"launched"})");
  expect_played();
  const auto infos = log.messages(Level::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "ended 1 stuck copy of the game"), infos.end());
  EXPECT_TRUE(stuck.wait_ended());
  ASSERT_EQ(game.runs().size(), 1u);
  EXPECT_EQ(game.runs().front().previous_copy, "stuck, ended by the player (1)");
}

TEST_F(EndStuckGame, ARefusalComesBackBeforeAnythingIsEnded) {
  GameCopy& stuck = start_copy();
  window(stuck, true);
  launcher_state(*game.launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].job = JobKind::Update; });
  Capture log;
  EXPECT_EQ(outcome_text(end_stuck_game_blocking(*game.launcher, "mirandel")), R"({"kind":"busy"})");
  EXPECT_FALSE(stuck.exit()->exited.load());
  EXPECT_TRUE(log.messages(Level::Info).empty());
  const auto note = launcher_state(*game.launcher).runtime.with([](const RuntimeTable& t) {
    return t.at("mirandel").previous_copy_note;
  });
  EXPECT_EQ(note, std::nullopt);
}

// An executable that stays busy after the stuck copies ended is waited for about 5 s of the
// launcher's clock (20 tries, 250 ms apart), then Play answers as it would.
TEST_F(EndStuckGame, TheWaitForTheExecutableToBeFreeIsBoundedByFiveSeconds) {
  launcher_state(*game.launcher).services.executable_running = [](const fs::path&) { return true; };
  const auto before = game.fixture.clock.sleeps().size();
  EXPECT_EQ(outcome_text(end_stuck_game_blocking(*game.launcher, "mirandel")), R"({"kind":"alreadyRunning"})");
  const auto sleeps = game.fixture.clock.sleeps();
  std::chrono::milliseconds waited{};
  for (std::size_t i = before; i < sleeps.size(); ++i) {
    waited += std::chrono::duration_cast<std::chrono::milliseconds>(sleeps[i]);
  }
  EXPECT_EQ(std::count(sleeps.begin() + static_cast<std::ptrdiff_t>(before), sleeps.end(), 250ms), 20);
  EXPECT_EQ(waited, 5s);
}

}  // namespace
}  // namespace tarvo::launcher
