// The runner of the report scripts, with small /bin/sh children: what comes back, the time
// limit, the process group, and what the child is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tarvo/launcher/reports/diagnostics.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Wraps a shell script as a /bin/sh -c command, with optional extra environment pairs.
DiagnosticCommand sh(std::string script, std::vector<std::pair<std::string, std::string>> env = {}) {
  return DiagnosticCommand{{"/bin/sh", "-c", std::move(script)}, std::move(env)};
}

// Processes of process group `group` that are alive (not yet zombies).
int live_members(pid_t group) {
  int live = 0;
  // Reads /proc, so this helper works only where Linux procfs is mounted.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The process name in stat sits in parentheses and may itself hold spaces or parentheses. The
    // fields are therefore read after the last ')': state, parent, then process group.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    // Zombie (Z) and dead (X) entries are finished processes only waiting to be reaped.
    if (pgrp == group && state != 'Z' && state != 'X') ++live;
  }
  return live;
}

TEST(DiagnosticRun, OutputAlwaysEndsWithALineFeed) {
  struct Case {
    const char* script;
    std::string_view text;
  };
  // Each case checks one rule: a missing final line feed is added, an invalid byte becomes U+FFFD,
  // stderr is not captured, stdin ends at once, and a failing exit status still returns the
  // output.
  for (const Case& c : {Case{"printf a", "a\n"}, Case{"true", "\n"}, Case{"printf 'a\\nb\\n'", "a\nb\n"},
                        Case{"printf '\\377'", "\xEF\xBF\xBD\n"}, Case{"echo to-stderr >&2", "\n"},
                        Case{"cat; echo done", "done\n"}, Case{"exit 3", "\n"}}) {
    EXPECT_EQ(run_diagnostic_script(sh(c.script), 20), c.text) << c.script;
  }
}

TEST(DiagnosticRun, MoreOutputThanAPipeHoldsDoesNotStall) {
  // A million bytes is far more than a pipe holds, so the runner must read while the child writes;
  // the one extra byte is the added line feed.
  const std::string text = run_diagnostic_script(sh("head -c 1000000 /dev/zero | tr '\\0' x"), 60);
  EXPECT_EQ(text.size(), 1'000'001u);
  EXPECT_EQ(text.find_first_not_of('x'), 1'000'000u);
}

TEST(DiagnosticRun, ExtraVariablesAndNoOtherDescriptors) {
  const int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(fd, 3);
  // The shell checks through /proc whether descriptor fd exists in itself, which shows whether the
  // runner closes inherited descriptors beyond the standard ones.
  const std::string script = "printf '%s ' \"$TARVO_X\"; if [ -e /proc/$$/fd/" + std::to_string(fd) +
                             " ]; then echo inherited; else echo closed; fi";
  EXPECT_EQ(run_diagnostic_script(sh(script, {{"TARVO_X", "a b"}}), 20), "a b closed\n");
  ::close(fd);
}

TEST(DiagnosticRun, AMissingProgramGivesItsErrorInParentheses) {
  // When the program cannot be started, its system error message takes the place of output.
  EXPECT_EQ(run_diagnostic_script({{"/nonexistent/program"}, {}}, 20), "(No such file or directory (os error 2))\n");
}

TEST(DiagnosticRun, OverTheLimitTheWholeGroupIsKilled) {
  test::TempDir dir;
  const fs::path pid_file = dir / "pid";
  const auto start = Clock::now();
  // The shell writes its pid, and the test reads that pid back as the process group, so the shell
  // must lead its own group. The background sleep shares that group.
  const std::string text =
      run_diagnostic_script(sh("echo $$ > '" + pid_file.string() + "'; echo partial; sleep 30 & sleep 30"), 1);
  const auto took = Clock::now() - start;
  // The partial line is dropped: past the limit only the timeout text comes back.
  EXPECT_EQ(text, "(took too long)\n");
  EXPECT_LT(took, std::chrono::seconds(20));
  const pid_t group = static_cast<pid_t>(std::stol(test::read_file(pid_file)));
  // The killed background sleep may take a moment to be reaped by whoever adopts it.
  for (int i = 0; i < 100 && live_members(group) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(live_members(group), 0);
}

TEST(DiagnosticRun, ABackgroundChildDoesNotHoldTheOutput) {
  test::TempDir dir;
  const fs::path pid_file = dir / "pid";
  const auto start = Clock::now();
  // The background sleep inherits the output pipe, yet the run ends when the shell exits, and
  // afterwards no member of the group may stay alive.
  EXPECT_EQ(run_diagnostic_script(sh("echo $$ > '" + pid_file.string() + "'; sleep 30 & echo x"), 20), "x\n");
  // Far below the limit: the run did not wait for the background sleep.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  const pid_t group = static_cast<pid_t>(std::stol(test::read_file(pid_file)));
  for (int i = 0; i < 100 && live_members(group) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(live_members(group), 0);
}

TEST(DiagnosticRun, ReadChildOutputReplacesBadBytes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The lone 0xC3 lead byte before '(' is an invalid UTF-8 sequence: it becomes U+FFFD while '('
  // is kept.
  ASSERT_EQ(::write(fds[1], "ok \xC3(", 5), 5);
  ::close(fds[1]);
  EXPECT_EQ(read_child_output(fds[0]), "ok \xEF\xBF\xBD(");
  ::close(fds[0]);
}

}  // namespace
}  // namespace tarvo::launcher
