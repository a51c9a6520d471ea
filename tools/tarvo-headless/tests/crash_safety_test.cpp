// An update killed at any moment is finished by the next run: tarvo-headless updates a game over
// a rate-limited loopback mirror and is stopped with SIGKILL (or paused with SIGTERM) while it
// downloads, while it stages, while it appends to its completion log, right after it writes the
// journal, and in the middle of its moves, once or several times in a row. The moments are found by watching the game folder, not by
// waiting a fixed time. After the last run the folder holds exactly the new build.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "game_builds.hpp"
#include "http_server.hpp"
#include "game_server.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;

// Many small files in a few folders (each a move of its own at the commit) and a few larger
// ones; the second build changes all the small ones, patches a large one, drops one and adds one.
Files build_files(int version) {
  Files files;
  for (int i = 0; i < 400; ++i) {
    files["s" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".dat"] =
        test::random_text(1500, static_cast<unsigned>(version * 1000 + i));
  }
  files["data/world.pak"] = test::random_text(400000, 1);
  if (version == 1) {
    files["data/old.pak"] = test::random_text(50000, 2);
  } else {
    files["data/world.pak"].insert(200000, test::random_text(60000, 3));
    files["data/new.pak"] = test::random_text(80000, 4);
    // One name is the start of another: a completion line cut short can name the first.
    files["lib/libx.so"] = test::random_text(30000, 5);
    files["lib/libx.so.1"] = test::random_text(20000, 6);
  }
  return files;
}

// What the test can see of a running update from outside.
class Watch {
 public:
  explicit Watch(fs::path game) : game_(std::move(game)), staging_(build_staging_dir(game_, "v2")) {
    // Moved files arrive by rename in folders that v1 already has.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd_, game_.c_str(), IN_MOVED_TO);
    for (auto it = fs::recursive_directory_iterator(game_); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_directory()) continue;
      if (it->path() == state_dir(game_)) {
        it.disable_recursion_pending();
        continue;
      }
      ::inotify_add_watch(fd_, it->path().c_str(), IN_MOVED_TO);
    }
  }
  ~Watch() { ::close(fd_); }

  bool staging_exists() const { return fs::exists(staging_ / "files"); }
  std::size_t done_lines() const {
    struct stat st {};
    if (::stat((staging_ / "done.log").c_str(), &st) != 0) return 0;
    const std::string text = test::read_file(staging_ / "done.log");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  bool journal() const {
    struct stat st {};
    return ::stat((staging_ / "commit.json").c_str(), &st) == 0;
  }
  // Files renamed into the game folder since the watch began.
  std::size_t moves() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->mask & IN_MOVED_TO) ++moves_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return moves_;
  }

 private:
  fs::path game_;
  fs::path staging_;
  int fd_ = -1;
  std::size_t moves_ = 0;
};

struct Moment {
  std::string name;
  std::function<bool(Watch&)> reached;
  int signal = SIGKILL;
  // What the stop left on disk beyond what a signal can show, applied after the run ended.
  std::function<void(const fs::path& game)> aftermath;
};

Moment downloading() { return {"downloading", [](Watch& w) { return w.staging_exists(); }}; }
Moment staged(std::size_t files) {
  return {std::to_string(files) + " files staged", [files](Watch& w) { return w.done_lines() >= files; }};
}
Moment journal_written() { return {"journal written", [](Watch& w) { return w.journal(); }}; }
Moment moved(std::size_t files) {
  return {std::to_string(files) + " files moved", [files](Watch& w) { return w.moves() >= files; }};
}
// A kill (or a full disk) in the middle of appending "lib/libx.so.1\n": the log ends in
// "lib/libx.so" without its line feed, while lib/libx.so is staged at its full size, unwritten.
Moment torn_log_append(std::size_t files) {
  Moment m{std::to_string(files) + " files staged, log append torn",
           [files](Watch& w) { return w.done_lines() >= files; }};
  m.aftermath = [](const fs::path& game) {
    const fs::path staging = build_staging_dir(game, "v2");
    const fs::path libx = staging / "files/lib/libx.so";
    if (fs::exists(staging / "commit.json") || !fs::exists(libx)) return;
    std::string log;
    std::istringstream lines(test::read_file(staging / "done.log"));
    for (std::string line; std::getline(lines, line);) {
      if (line != "lib/libx.so" && line != "lib/libx.so.1") log += line + "\n";
    }
    test::write_file(staging / "done.log", log + "lib/libx.so");
    test::write_file(libx, std::string(fs::file_size(libx), '\0'));
  };
  return m;
}
Moment paused(Moment m) {
  m.name += " (paused)";
  m.signal = SIGTERM;
  return m;
}

TEST(CrashSafety, AnUpdateStoppedAnywhereIsFinishedByTheNextRun) {
  const Files v1 = build_files(1), v2 = build_files(2);
  test::GameServer server;
  server.build("v1", v1);
  server.build("v2", v2);
  server.publish("old", "v1");
  server.publish("live", "v2");
  test::HttpServer mirror(server.root());

  // Each scenario stops successive runs at these moments, then lets one run finish.
  const std::vector<std::vector<Moment>> scenarios = {
      {downloading()},
      {staged(20)},
      {staged(250)},
      {torn_log_append(30), torn_log_append(200)},
      {paused(staged(100))},
      {journal_written()},
      {moved(5)},
      {moved(200)},
      {journal_written(), moved(50), moved(300)},
      {downloading(), staged(150), paused(staged(300)), journal_written(), moved(100)},
  };
  std::size_t kills_landed = 0, stops = 0;
  for (const auto& moments : scenarios) {
    std::string trace;
    for (const Moment& m : moments) trace += m.name + "; ";
    SCOPED_TRACE(trace);
    test::TempDir dir;
    const fs::path game = dir / "game";
    const auto install =
        test::run_tool(TARVO_HEADLESS_EXE, server.job_args("install", server.root().string(), "old", game));
    ASSERT_EQ(install.status, 0) << install.err;
    test::write_file(game / "saves/mine.sav", "the player's");

    std::vector<std::string> update = server.job_args("update", mirror.url(), "live", game);
    // About 4 MiB/s: the download takes a fraction of a second, long enough to stop it inside.
    update.insert(update.end(), {"--limit-kbps", "4096"});

    for (const Moment& m : moments) {
      Watch watch(game);
      test::ToolProcess run(TARVO_HEADLESS_EXE, update);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      std::optional<test::ToolResult> ended;
      while (!(ended = run.poll()) && !m.reached(watch) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!ended) {
        run.signal(m.signal);
        ended = run.wait();
      }
      ++stops;
      if (m.aftermath) m.aftermath(game);
      // A kill may come just after the run finished by itself; the next run must cope either way.
      if (ended->signalled() || ended->status == 1) ++kills_landed;
      if (m.signal == SIGTERM && ended->status == 1) {
        EXPECT_TRUE(ended->err.ends_with("cancelled\n")) << ended->err;
      }
    }

    const auto last = test::run_tool(TARVO_HEADLESS_EXE, update);
    ASSERT_EQ(last.status, 0) << last.err;
    auto expected = test::tree_of_build(v2);
    expected["saves/"] = "";
    expected["saves/mine.sav"] = "the player's";
    EXPECT_EQ(test::tree_of(game), expected);
    auto state = read_install_state(game);
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->build_id, "v2");
    EXPECT_EQ((*state)->channel, "live");
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(staging_dir(game)) || fs::is_empty(staging_dir(game), ec));
  }
  // Most stops must have hit a run that was still working, or the test proves little.
  EXPECT_GE(kills_landed * 4, stops * 3) << kills_landed << " of " << stops;
}

}  // namespace
}  // namespace tarvo::core
