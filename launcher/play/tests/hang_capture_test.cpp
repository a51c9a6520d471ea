// The hang capture of a real child process: the module list from its memory map, the text
// capture that never holds any of its memory, and capture.json.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "fake_clock.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/play/hang_capture.hpp"
#include "test_support.hpp"

extern char** environ;

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using namespace std::chrono_literals;

// 2026-12-12T08:30:00Z
constexpr std::int64_t kNow = 1797064200;
// Assembled by the shell at run time, so it stands whole only in the child's memory, not in its
// command line.
constexpr std::string_view kMarker = "TARVO-MARKER-7f3c91";

// Each mapping backed by a path is folded into one entry per path, in order of first appearance,
// with the span from its lowest start to its highest end; the heap, stack, vsyscall, nameless
// mappings and the unparseable line give nothing, and a path with spaces or " (deleted)" is kept
// whole.
TEST(MappedModules, OneLinePerFileWithTheSpanOfAllItsMappings) {
  const std::string maps =
      "55d0a0000000-55d0a0004000 r--p 00000000 08:01 1311 /usr/bin/dash\n"
      "55d0a0004000-55d0a0019000 r-xp 00004000 08:01 1311 /usr/bin/dash\n"
      "55d0a1000000-55d0a1021000 rw-p 00000000 00:00 0 [heap]\n"
      "7f0000000000-7f0000001000 rw-p 00000000 00:00 0 \n"
      "7f0000001000-7f0000100000 r--p 00000000 08:01 2002 /lib/x86_64-linux-gnu/libc.so.6\n"
      "7f0000200000-7f0000201000 r--p 00000000 08:01 3003 /tmp/a file with spaces.so\n"
      "7f0000300000-7f0000302000 rw-s 00000000 00:05 4004 /dev/shm/gone (deleted)\n"
      "7f0000400000-7f0000401000 rw-p 00000000 08:01 2002 /lib/x86_64-linux-gnu/libc.so.6\n"
      "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0 [stack]\n"
      "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]\n"
      "garbage line\n";
  // Worked spans: dash runs from 0x55d0a0000000 to 0x55d0a0019000, so 0x19000; libc's two mappings
  // reach from 0x7f0000001000 to 0x7f0000401000, so 0x400000, the gap between them included.
  EXPECT_EQ(mapped_modules(maps),
            (std::vector<MappedModule>{{"/usr/bin/dash", 0x19000},
                                       {"/lib/x86_64-linux-gnu/libc.so.6", 0x401000 - 0x1000},
                                       {"/tmp/a file with spaces.so", 0x1000},
                                       {"/dev/shm/gone (deleted)", 0x2000}}));
  // Empty maps text gives an empty list, not an error.
  EXPECT_TRUE(mapped_modules("").empty());
}

// Whether the anonymous memory of `pid` holds `text` (the test's proof that the marker is there
// to be leaked).
bool memory_holds(pid_t pid, std::string_view text) {
  // Scans every readable and writable mapping listed in /proc/<pid>/maps through /proc/<pid>/mem;
  // if mem cannot be opened the answer is false, so a failed search says nothing of the child.
  const std::string maps = test::read_file(fs::path("/proc") / std::to_string(pid) / "maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  bool found = false;
  std::istringstream lines(maps);
  // The loop stops at the first mapping that holds the text.
  for (std::string line; !found && std::getline(lines, line);) {
    std::uint64_t low = 0, high = 0;
    char perms[5] = {};
    // A line is used only if start, end and permissions all parse and the permissions begin "rw";
    // other lines are skipped.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, perms) != 3 || perms[0] != 'r' || perms[1] != 'w') {
      continue;
    }
    // One read per mapping, capped at 64 << 20 bytes (64 MiB), so only the first 64 MiB of a
    // larger mapping is searched.
    std::string bytes(std::min<std::uint64_t>(high - low, 64 << 20), '\0');
    const ssize_t n = ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(low));
    found = n > 0 && std::string_view(bytes.data(), static_cast<std::size_t>(n)).find(text) != std::string_view::npos;
  }
  ::close(mem);
  return found;
}

// Runs a shell for the test's lifetime and kills and reaps it on destruction.
class Child {
 public:
  Child() {
    // printf joins the two halves, so the whole marker exists only in the shell's variable, never
    // in its argv.
    const std::string script = "m=$(printf '%s-%s' TARVO-MARKER 7f3c91); while :; do sleep 1; done";
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                    nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  }
  // SIGKILL then waitpid, so no zombie outlives the test.
  ~Child() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  // Stays -1 if posix_spawn fails.
  pid_t pid_ = -1;
};

TEST(HangCapture, WritesTheThreeFilesAndNoneHoldsTheGamesMemory) {
  Child child;
  // The shell assembles the marker within moments; bounded so a broken shell fails, not hangs.
  bool ready = false;
  // At most 200 tries 50 ms apart, about 10 seconds, before the test gives up.
  for (int i = 0; i < 200 && !ready; ++i) {
    ready = memory_holds(child.pid(), kMarker);
    if (!ready) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(ready) << "the child never held the marker in memory";

  test::TempDir dir;
  test::FakeClock clock;
  clock.set_utc({kNow, 0});
  fs::create_directories(dir / "runs/r-1/capture");
  // A stale modules.txt that would break the per-line pattern below, so the checks prove it is
  // overwritten.
  test::write_file(dir / "runs/r-1/capture/modules.txt", "stale\n");
  Capture capture;
  const auto result = write_hang_capture(dir / "runs", "r-1", static_cast<platform::ProcessId>(child.pid()), clock);
  EXPECT_TRUE(result.captured);
  EXPECT_TRUE(result.dump);

  const fs::path folder = dir / "runs/r-1/capture";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  // Exactly three files, and nothing else, are left in the capture folder.
  EXPECT_EQ(names, (std::set<std::string>{"capture.json", "game.dmp", "modules.txt"}));

  const std::string modules = test::read_file(folder / "modules.txt");
  std::size_t lines = 0;
  bool shell = false;
  std::istringstream in(modules);
  for (std::string line; std::getline(in, line); ++lines) {
    // Every line is an absolute path, a tab, and a size in KB.
    EXPECT_TRUE(std::regex_match(line, std::regex("/[^\t]+\t[0-9]+ KB"))) << line;
    shell = shell || line.find("dash\t") != std::string::npos || line.find("/sh\t") != std::string::npos;
  }
  EXPECT_TRUE(modules.ends_with(" KB\n"));
  EXPECT_TRUE(shell) << modules;
  // The count in the result matches the lines written.
  EXPECT_EQ(lines, result.modules);
  EXPECT_GT(lines, 1u);

  const std::string dump = test::read_file(folder / "game.dmp");
  const std::string pid = std::to_string(child.pid());
  // The dump holds the process status, a section for the shell's thread with its state, wait
  // channel and kernel stack, and its maps.
  for (const std::string& part : std::vector<std::string>{"== status\nName:\tsh\n", "\n== thread " + pid + "\nname: sh\nstate: ",
                                 "\nwait channel: ", "\nkernel stack:\n", "\n== maps\n"}) {
    EXPECT_NE(dump.find(part), std::string::npos) << part;
  }

  // capture.json has its keys in alphabetical order, with kNow written as UTC text.
  EXPECT_EQ(test::read_file(folder / "capture.json"),
            "{\n  \"at\": \"2026-12-12T08:30:00Z\",\n  \"dump\": true,\n  \"modules\": " + std::to_string(lines) +
                ",\n  \"pid\": " + pid + ",\n  \"run\": \"r-1\"\n}");

  // No written file holds the marker, though the child's memory was shown to hold it.
  for (const auto& name : names) {
    EXPECT_EQ(test::read_file(folder / name).find(kMarker), std::string::npos) << name;
  }
  EXPECT_EQ(capture.messages(Level::Info),
            std::vector<std::string>{"run r-1: hang captured (" + std::to_string(lines) + " modules, dump written)"});
  // The first log line is made under the watch target shown.
  EXPECT_EQ(capture.lines().at(0).target, "tarvo_launcher::watch::win");
}

TEST(HangCapture, AGoneProcessLeavesNoDumpAndAnUnmadeFolderNothing) {
  pid_t gone = -1;
  {
    // /bin/true is spawned and reaped, leaving a pid with no live process behind it.
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ASSERT_EQ(::posix_spawn(&gone, "/bin/true", nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ::waitpid(gone, &status, 0);
  }
  test::TempDir dir;
  test::FakeClock clock;
  clock.set_utc({kNow, 0});
  const fs::path folder = dir / "runs/r-2/capture";
  // A dump from an earlier capture, which must not survive a capture that could not write one.
  test::write_file(folder / "game.dmp", "an earlier capture");
  Capture capture;
  const auto result = write_hang_capture(dir / "runs", "r-2", static_cast<platform::ProcessId>(gone), clock);
  // The capture still counts as made: empty modules.txt, capture.json saying dump false, and a log
  // of the failed dump.
  EXPECT_TRUE(result.captured);
  EXPECT_FALSE(result.dump);
  EXPECT_EQ(result.modules, 0u);
  EXPECT_FALSE(fs::exists(folder / "game.dmp"));
  EXPECT_EQ(test::read_file(folder / "modules.txt"), "");
  EXPECT_NE(test::read_file(folder / "capture.json").find("\"dump\": false"), std::string::npos);
  EXPECT_EQ(capture.messages(Level::Info), std::vector<std::string>{"run r-2: hang captured (0 modules, dump failed)"});

  // A file where the runs folder should be: no folder, nothing written, nothing logged.
  test::write_file(dir / "blocked", "x");
  Capture quiet;
  // With a file where the runs folder should be, no folder can be made, so captured is false and
  // nothing is logged.
  EXPECT_FALSE(write_hang_capture(dir / "blocked", "r-3", static_cast<platform::ProcessId>(gone), clock).captured);
  EXPECT_TRUE(quiet.lines().empty());
}

}  // namespace
}  // namespace tarvo::launcher
