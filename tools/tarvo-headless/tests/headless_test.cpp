// tarvo-headless run as a child process: checking configuration files and applying
// settings patches to a data folder.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tarvo/launcher/app/config.hpp"
#include "test_support.hpp"

// POSIX global holding this test process's own environment; run_tool copies it so the child
// inherits whatever the test runner set.
extern char** environ;

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Outcome of one child run: status stays -1 when spawning fails, otherwise it is the exit code, or
// 128 plus the signal number when a signal ended the child. Only standard output is captured.
struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs the tool with `args` and the test's environment plus `env` ("NAME=value"); returns its
// exit status and standard output. Standard error passes through to the test's log.
ToolRun run_tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  // argv[0] is the executable path itself, and posix_spawn runs that exact path without any PATH
  // search.
  std::vector<std::string> argv_text = {TARVO_HEADLESS_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn wants non-const char*, so the pointers point into argv_text's strings, which stay
  // alive until the call returns.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Entries from `env` go first, and each inherited entry with the same name is dropped: with env
  // {"HOME=/t/home"} the parent's HOME is skipped, so the child sees a single HOME.
  std::vector<std::string> env_text = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // An inherited entry without '=' makes find return npos, so the whole entry is taken as the
    // name.
    const std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const std::string& mine : env) overridden |= mine.starts_with(name + "=");
    if (!overridden) env_text.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout becomes the pipe's write end and both original pipe descriptors are
  // closed, so the child's stdout is the only writer it holds.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ToolRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "spawn: " << std::strerror(spawned);
    ::close(pipe_fds[0]);
    return run;
  }
  char buffer[4096];
  // All output is drained before waitpid, so a child that fills the pipe buffer is never left
  // blocked against a parent stuck waiting. Read returns 0 at end-of-file, and EINTR retries.
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // For example, a child killed by SIGKILL (9) reports 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// check-config prints "ok" with status 0 for a valid file and the reader's error text with status
// 1 otherwise; a call without a path is a usage error, status 2.
TEST(HeadlessCheckConfig, PrintsOkOrTheReadersText) {
  TempDir dir;
  struct Case {
    std::string text;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {std::string(kDefaultLauncherConfig), 0, "ok\n"},
      {R"({"cdn":["/srv"],"trustedKeys":[{"kid":"k","public":"p"}],"games":[{"id":"g","name":"G","folderName":"F"}]})",
       0, "ok\n"},
      {R"({"cdn":["/srv"],"trustedKeys":[{"kid":"k","public":"p"}],"games":[]})", 1,
       "launcher config needs cdn, trustedKeys and games\n"},
      {R"({"cdn":["/srv"],"trustedKeys":[{"kid":"k","public":"p"}],"games":[{"id":"g","name":"G"}]})", 1,
       "missing field `folderName` at line 1 column 87\n"},
  };
  // Every case overwrites the same launcher.json before it is checked.
  for (const Case& c : cases) {
    test::write_file(dir / "launcher.json", c.text);
    const ToolRun run = run_tool({"check-config", (dir / "launcher.json").string()});
    EXPECT_EQ(run.status, c.status) << c.text;
    EXPECT_EQ(run.out, c.out) << c.text;
  }

  const ToolRun missing = run_tool({"check-config", (dir / "absent.json").string()});
  EXPECT_EQ(missing.status, 1);
  // The message names the path and the OS error text, followed by the raw error number, which is 2
  // for ENOENT.
  EXPECT_EQ(missing.out, "reading " + (dir / "absent.json").string() + ": " + std::strerror(ENOENT) + " (os error 2)\n");
  EXPECT_EQ(run_tool({"check-config"}).status, 2);
}

// settings() runs `settings --data <temp dir>` with HOME and XDG_CONFIG_HOME pointed inside the
// temp dir, so anything the tool writes for the user lands there.
class HeadlessSettings : public ::testing::Test {
 protected:
  ToolRun settings(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"settings", "--data", dir_.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(args, {"HOME=" + (dir_ / "home").string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string()});
  }
  fs::path file() const { return dir_ / "settings.json"; }

  TempDir dir_;
};

// In an empty data folder, the defaults are printed and also saved to settings.json.
TEST_F(HeadlessSettings, WithoutAPatchWritesAndPrintsTheCurrentSettings) {
  const ToolRun run = settings({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            R"({"setupDone":false,"games":{},"downloadLimitKbps":0,"connections":8,"onGameStart":"tray",)"
            R"("closeToTray":true,"startWithWindows":false,"language":"en","seenSeq":{}})"
            "\n");
  EXPECT_TRUE(fs::exists(file()));
}

// Fields absent from the patch keep the file's values (setupDone stays true). The patch's 40
// connections comes back as 32, and the stored game gains null channel, pinnedBuild and
// movingFrom. startWithWindows true creates an autostart entry under XDG_CONFIG_HOME.
TEST_F(HeadlessSettings, APatchIsAppliedWrittenAndPrinted) {
  test::write_file(file(), R"({"setupDone":true,"connections":0,"games":{"g":{"installDir":"/g"}}})");
  const ToolRun run = settings({"--patch", R"({"connections":40,"language":"de","startWithWindows":true})"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            R"({"setupDone":true,"games":{"g":{"installDir":"/g","channel":null,"pinnedBuild":null,"movingFrom":null}},)"
            R"("downloadLimitKbps":0,"connections":32,"onGameStart":"tray","closeToTray":true,"startWithWindows":true,)"
            R"("language":"de","seenSeq":{}})"
            "\n");
  // The saved file is indented by two spaces, unlike the compact line printed on stdout.
  EXPECT_NE(test::read_file(file()).find("\n  \"connections\": 32,\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "config" / "autostart" / "tarvo-launcher.desktop"));
}

// A patch is applied whole or not at all: the first case's valid language is not applied either,
// and the file stays byte-for-byte the same.
TEST_F(HeadlessSettings, ARefusedOrUnreadablePatchChangesNothing) {
  const std::string before = R"({"language":"fr"})";
  test::write_file(file(), before);
  struct Case {
    std::string patch;
    std::string out;
  };
  const Case cases[] = {
      {R"({"onGameStart":"sometimes","language":"de"})", "onGameStart must be tray, close or keep\n"},
      {R"({"connections":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 17\n"},
      {R"({"language":"de","language":"it"})", "duplicate field `language` at line 1 column 27\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = settings({"--patch", c.patch});
    EXPECT_EQ(run.status, 1) << c.patch;
    EXPECT_EQ(run.out, c.out) << c.patch;
    EXPECT_EQ(test::read_file(file()), before) << c.patch;
  }
  // `--patch` without a value and `settings` without `--data` are both usage errors.
  EXPECT_EQ(settings({"--patch"}).status, 2);
  EXPECT_EQ(run_tool({"settings"}).status, 2);
}

}  // namespace
}  // namespace tarvo::launcher
