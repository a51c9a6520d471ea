// Copies of the game, their main window and the stuck test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "fake_clock.hpp"
#include "tarvo/launcher/play/copies.hpp"
#include "tarvo/testing/fake_window_system.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using platform::FakeWindowSystem;
using platform::ProcessId;
using platform::ProcessOps;
using platform::WindowInfo;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A copy of a small program run from a game folder of its own, as an install would hold it.
class Copies : public ::testing::Test {
 protected:
  // Each folder gets its own copy of /bin/sleep named Mirandel, so two installs are two different
  // files under the same name; owner_all makes it executable.
  fs::path install(const std::string& folder) {
    const fs::path exe = dir / folder / "Mirandel";
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }
  // Starts `exe` and waits until the process shows it as its image.
  ProcessId start(const fs::path& exe) {
    // The argument 600 keeps the copy alive for ten minutes; every child is kept so the destructor
    // can end it.
    auto child = ProcessOps::system().spawn(platform::SpawnRequest{.argv = {exe.string(), "600"}});
    EXPECT_TRUE(child) << child.error().text();
    const ProcessId pid = child->pid;
    children.push_back(std::move(*child));
    // Right after the spawn the process may not yet show the new image, so the list is polled
    // every 5 ms, up to 1000 times.
    for (int i = 0; i < 1000; ++i) {
      const auto list = ProcessOps::system().processes();
      for (const auto& process : *list) {
        if (process.pid == pid && process.exe == exe.string()) return pid;
      }
      ::usleep(5000);
    }
    ADD_FAILURE() << "the child never ran " << exe;
    // The pid is returned even after a failure, so the test goes on and reports what follows.
    return pid;
  }
  // Every child is killed and reaped with no timeout, and the results are ignored, so no copy
  // outlives its test.
  ~Copies() override {
    for (auto& child : children) {
      (void)ProcessOps::system().kill(child.pidfd.get());
      (void)ProcessOps::system().wait_exit(child.pidfd.get(), std::nullopt, platform::Reap::yes);
    }
  }

  test::TempDir dir;
  std::vector<platform::SpawnedProcess> children;
};

TEST_F(Copies, OnlyProcessesOfThisVeryFileAreCopies) {
  const fs::path game = install("live");
  const fs::path other = install("other-install");
  EXPECT_TRUE(find_running_copies(ProcessOps::system(), game).empty());

  start(other);
  EXPECT_TRUE(find_running_copies(ProcessOps::system(), game).empty());
  const ProcessId first = start(game);
  const ProcessId second = start(game);
  std::vector<ProcessId> expected{first, second};
  std::sort(expected.begin(), expected.end());
  // The copies come back in ascending pid order, so the expected pair is sorted.
  EXPECT_EQ(find_running_copies(ProcessOps::system(), game), expected);

  // A file that only shares the name in other letters is another file.
  fs::path upper = game.parent_path() / "MIRANDEL";
  fs::copy_file(game, upper);
  // The upper-case name is another file, which is not running, so the match is exact; a missing
  // path also gives no copies.
  EXPECT_TRUE(find_running_copies(ProcessOps::system(), upper).empty());
  EXPECT_TRUE(find_running_copies(ProcessOps::system(), dir / "live" / "missing").empty());
}

TEST_F(Copies, ACopyOfAReplacedFileIsNoCopy) {
  const fs::path game = install("live");
  start(game);
  // An update put a new file in place; the running process keeps the deleted one.
  fs::remove(game);
  fs::copy_file("/bin/sleep", game);
  // The process still runs the removed file, so it is not a copy of the new file at the same path.
  EXPECT_TRUE(find_running_copies(ProcessOps::system(), game).empty());
}

// Process operations with the parts that cannot be made real here: a failed process list, a
// process a minute old, processor-time readings chosen by the test.
class ScriptedProcesses final : public platform::LinuxProcessOps {
 public:
  // When set, processes() fails with EACCES instead of listing.
  bool list_fails = false;
  // When cleared, open_process fails with ESRCH, as for a process that has gone.
  bool process_exists = true;
  // Returned as every process's start time; nullopt means no start time can be read.
  std::optional<std::chrono::steady_clock::time_point> started;
  // Handed out one per cpu_time call, front first.
  std::deque<std::optional<milliseconds>> cpu_readings;

  std::expected<std::vector<platform::ProcessImage>, platform::OsError> processes() override {
    if (list_fails) return std::unexpected(platform::OsError::from_errno(EACCES));
    return LinuxProcessOps::processes();
  }
  std::expected<platform::UniqueFd, platform::OsError> open_process(ProcessId) override {
    if (!process_exists) return std::unexpected(platform::OsError::from_errno(ESRCH));
    // The handle is a new descriptor duplicated from 0, owned by the UniqueFd.
    return platform::UniqueFd(::dup(0));
  }
  std::optional<std::chrono::steady_clock::time_point> start_time(ProcessId) override { return started; }
  std::optional<milliseconds> cpu_time(ProcessId) override {
    // Once the readings run out, every later reading fails.
    if (cpu_readings.empty()) return std::nullopt;
    auto reading = cpu_readings.front();
    cpu_readings.pop_front();
    return reading;
  }
};

TEST_F(Copies, AFailedProcessListGivesNoCopies) {
  const fs::path game = install("live");
  start(game);
  ScriptedProcesses processes;
  // With the list working, the scripted ops pass the real list through and the copy is found.
  EXPECT_EQ(find_running_copies(processes, game).size(), 1u);
  processes.list_fails = true;
  // A failed list gives no copies rather than an error.
  EXPECT_TRUE(find_running_copies(processes, game).empty());
}

TEST(MainWindow, TheLargestVisibleUnownedWindowOfTheProcess) {
  // The rect is left, top, right, bottom, so width and height are right minus left and bottom
  // minus top.
  auto window = [](platform::WindowId id, int width, int height, bool visible = true, bool owned = false) {
    return WindowInfo{id, visible, owned, platform::WindowRect{10, 20, 10 + width, 20 + height}};
  };
  const struct {
    const char* name;
    std::vector<std::pair<ProcessId, WindowInfo>> windows;
    std::optional<platform::WindowId> main;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"another process's", {{8, window(1, 800, 600)}}, std::nullopt},
      {"invisible and owned ones", {{7, window(1, 800, 600, false)}, {7, window(2, 800, 600, true, true)}}, std::nullopt},
      {"an empty window alone", {{7, window(3, 0, 0)}}, 3},
      {"the largest", {{7, window(1, 100, 100)}, {7, window(2, 800, 600)}, {7, window(3, 640, 480)}}, 2},
      {"the first of equal ones", {{7, window(4, 300, 200)}, {7, window(5, 200, 300)}}, 4},
      {"a larger owned one is passed over", {{7, window(1, 100, 100)}, {7, window(2, 900, 900, true, true)}}, 1},
  };
  for (const auto& c : cases) {
    MainWindowSearch search{.pid = 7};
    // find_main_window_proc is fed one window at a time, as an enumeration would, and keeps its
    // choice in search.best.
    for (const auto& [pid, info] : c.windows) find_main_window_proc(search, pid, info);
    EXPECT_EQ(search.best, c.main) << c.name;
  }

  FakeWindowSystem windows;
  windows.put({.id = 1, .pid = 7, .rect = {0, 0, 100, 100}});
  windows.put({.id = 2, .pid = 8, .rect = {0, 0, 1000, 1000}});
  windows.put({.id = 3, .pid = 7, .rect = {0, 0, 200, 100}});
  // Window 3 (200 by 100) beats window 1 (100 by 100), and pid 8's larger window is ignored; pid 9
  // has no window at all.
  EXPECT_EQ(find_main_window(windows, 7), 3u);
  EXPECT_EQ(find_main_window(windows, 9), std::nullopt);
}

// Only a window reported hung is pinged, and it is stuck only if it misses the ping; with a main
// window nothing sleeps.
TEST(CopyStuck, WithAMainWindowOnlyAHungWindowThatMissesItsPingIsStuck) {
  const struct {
    const char* name;
    bool hung;
    bool answers;
    bool stuck;
    std::size_t pings;
  } cases[] = {
      {"answering", false, true, false, 0},
      {"not reported hung, though silent", false, false, false, 0},
      {"hung but answers the ping", true, true, false, 1},
      {"hung and silent", true, false, true, 1},
  };
  for (const auto& c : cases) {
    ScriptedProcesses processes;
    // With the clock an hour on, a start at time zero makes the copy an hour old, which would
    // count only without a window.
    processes.started = std::chrono::steady_clock::time_point{};  // very old, were it windowless
    FakeWindowSystem windows;
    windows.put({.id = 1, .pid = 7, .hung = c.hung, .answers_ping = c.answers});
    test::FakeClock clock;
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(is_copy_stuck(processes, windows, clock, 7), c.stuck) << c.name;
    EXPECT_EQ(windows.pinged().size(), c.pings) << c.name;
    EXPECT_TRUE(clock.sleeps().empty()) << c.name;
  }
}

// Without a main window, a copy is stuck once it is 60 s old and uses under 100 ms of processor
// time over the 2 s sample; 500 to 599 ms is stuck, while 500 to 600 ms is not.
TEST(CopyStuck, WithoutAWindowAgeAndProcessorTimeDecide) {
  const auto kNone = std::optional<milliseconds>{};
  const struct {
    const char* name;
    seconds age;
    std::optional<milliseconds> first, second;
    bool stuck;
  } cases[] = {
      {"idle, 30 s old", seconds(30), milliseconds(500), milliseconds(500), false},
      {"idle, 59 s old", seconds(59), milliseconds(500), milliseconds(500), false},
      {"idle, 60 s old", seconds(60), milliseconds(500), milliseconds(500), true},
      {"a little work, 60 s old", seconds(60), milliseconds(500), milliseconds(599), true},
      {"busy, 10 minutes old", seconds(600), milliseconds(500), milliseconds(600), false},
      {"second reading failed", seconds(60), milliseconds(500), kNone, true},
      {"first reading failed, little used", seconds(60), kNone, milliseconds(50), true},
      {"first reading failed, much used", seconds(60), kNone, milliseconds(5000), false},
  };
  for (const auto& c : cases) {
    ScriptedProcesses processes;
    test::FakeClock clock;
    clock.advance(std::chrono::hours(1));
    processes.started = clock.now() - c.age;
    processes.cpu_readings = {c.first, c.second};
    // An invisible and an owned window do not count as a main window.
    FakeWindowSystem windows;
    // Both windows are hung and silent, yet neither is pinged, since an invisible or owned window
    // is no main window.
    windows.put({.id = 1, .pid = 7, .visible = false, .hung = true, .answers_ping = false});
    windows.put({.id = 2, .pid = 7, .owned = true, .hung = true, .answers_ping = false});
    EXPECT_EQ(is_copy_stuck(processes, windows, clock, 7), c.stuck) << c.name;
    // The 2 s sample is taken whatever the age.
    EXPECT_EQ(clock.sleeps(), std::vector<test::FakeClock::duration>{seconds(2)}) << c.name;
    EXPECT_TRUE(windows.pinged().empty()) << c.name;
  }
}

TEST(CopyStuck, AProcessThatCannotBeLookedAtIsNotStuck) {
  test::FakeClock clock;
  clock.advance(std::chrono::hours(1));
  platform::NullWindowSystem windows;

  ScriptedProcesses gone;
  gone.process_exists = false;
  gone.started = std::chrono::steady_clock::time_point{};
  // A process that cannot be opened is not stuck, however old it is.
  EXPECT_FALSE(is_copy_stuck(gone, windows, clock, 7));

  ScriptedProcesses no_start_time;
  no_start_time.cpu_readings = {milliseconds(0), milliseconds(0)};
  EXPECT_FALSE(is_copy_stuck(no_start_time, windows, clock, 7));
  // Neither case sleeps, so both give up before the 2 s sample.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Copies, ARealCopyJustStartedIsNotStuck) {
  const ProcessId pid = start(install("live"));
  platform::NullWindowSystem windows;
  // On the real clock the copy is seconds old, so whatever its processor use it is not stuck.
  EXPECT_FALSE(is_copy_stuck(ProcessOps::system(), windows, core::Clock::system(), pid));
}

}  // namespace
}  // namespace tarvo::launcher
