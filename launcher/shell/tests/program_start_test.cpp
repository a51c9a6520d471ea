// TarvoLauncher run as a child process without a display: what it says and how it ends when it
// cannot start, and the data folder it makes when it can.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "tarvo/platform/process.hpp"
#include "tarvo/platform/x11_window_system.hpp"
#include "tarvo/testing/tool_process.hpp"
#include "xvfb.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr std::string_view kConfig =
    R"({"cdn":["/nowhere"],"trustedKeys":[{"kid":"k","public":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="}],)"
    R"("games":[{"id":"mirandel","name":"Tarvo: Mirandel","folderName":"Mirandel"}]})";

// Sets environment variables for the test's children and restores them afterwards.
class Environment {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A private session for the program: no display, Qt's offscreen platform, temporary home and
// runtime folder, and a configuration file.
struct Session {
  TempDir dir;
  Environment env;
  Session() {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    test::write_file(dir / "launcher.json", kConfig);
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
    env.set("QT_QPA_PLATFORM", "offscreen");
    env.set("HOME", (dir / "home").string());
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_RUNTIME_DIR", (dir / "runtime").string());
    env.set("TARVO_LAUNCHER_CONFIG", (dir / "launcher.json").string());
    if (::getuid() == 0) env.set("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
};

TEST(ProgramStart, AnUnusableConfigurationWithoutADisplayOnlySaysSo) {
  Session session;
  session.env.set("QT_QPA_PLATFORM", std::nullopt);
  session.env.set("TARVO_LAUNCHER_CONFIG", "/nonexistent");
  const auto result = test::run_tool(TARVO_LAUNCHER_EXE, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Tarvo Launcher cannot start: reading /nonexistent: No such file or directory (os error 2)\n");
  EXPECT_EQ(result.out, "");
}

TEST(ProgramStart, VersionIsAnsweredBeforeAnythingElseStarts) {
  Session session;
  session.env.set("QT_QPA_PLATFORM", std::nullopt);
  session.env.set("TARVO_LAUNCHER_CONFIG", "/nonexistent");
  session.env.set("TARVO_LAUNCHER_DATA_DIR", (session.dir / "data").string());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--minimized", "--version"}}) {
    const auto result = test::run_tool(TARVO_LAUNCHER_EXE, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Tarvo Launcher 0.1.23\n");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(fs::exists(session.dir / "data")) << "no log, no data folder";
  EXPECT_FALSE(fs::exists(session.dir / "runtime/com.palvenstragames.tarvo.launcher.sock")) << "no instance claim";
}

TEST(ProgramStart, HelpPrintsTheUsageAndEnds) {
  Session session;
  session.env.set("QT_QPA_PLATFORM", std::nullopt);
  session.env.set("TARVO_LAUNCHER_CONFIG", "/nonexistent");
  session.env.set("TARVO_LAUNCHER_DATA_DIR", (session.dir / "data").string());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"--minimized", "--help"}}) {
    const auto result = test::run_tool(TARVO_LAUNCHER_EXE, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("Usage: TarvoLauncher [--config FILE] [--minimized]\n")) << result.out;
    for (const char* part : {"--config FILE", "--minimized", "--version", "--help", "TARVO_LAUNCHER_CONFIG",
                             "TARVO_LAUNCHER_DATA_DIR", "QTWEBENGINE_DISABLE_SANDBOX=1", "XDG_RUNTIME_DIR",
                             "Exit status:", "the start is refused", "  101 "}) {
      EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
  }
  EXPECT_FALSE(fs::exists(session.dir / "data")) << "no log, no data folder";
  EXPECT_FALSE(fs::exists(session.dir / "runtime/com.palvenstragames.tarvo.launcher.sock")) << "no instance claim";
}

TEST(ProgramStart, ADataFolderThatIsAFileStopsTheSetUp) {
  Session session;
  test::write_file(session.dir / "data", "not a folder");
  session.env.set("TARVO_LAUNCHER_DATA_DIR", (session.dir / "data").string());
  const auto result = test::run_tool(TARVO_LAUNCHER_EXE, {});
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.err.find("Failed to setup app: File exists (os error 17)\n"), std::string::npos) << result.err;
}

// A data folder another account made first in a shared folder, open to everyone, stops the
// start before the log or anything else goes into it, with the sentence naming it. Giving the
// folder to another account (an id nobody uses) needs root; without it the player's own folder
// open to everyone stands in.
TEST(ProgramStart, ADataFolderThatIsNotThePlayersOwnStopsTheStart) {
  Session session;
  const fs::path shared = session.dir / "shared";
  const fs::path data = shared / "data";
  fs::create_directories(data);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  uid_t other = 47000;
  while (::getpwuid(other) != nullptr) ++other;
  const bool theirs = ::chown(data.c_str(), other, other) == 0;
  session.env.set("TARVO_LAUNCHER_DATA_DIR", data.string());
  const auto result = test::run_tool(TARVO_LAUNCHER_EXE, {});
  EXPECT_EQ(result.status, 1);
  const std::string sentence =
      theirs ? "The data folder " + data.string() + " belongs to another account on this computer."
             : "Other people on this computer can change the data folder " + data.string() + ".";
  EXPECT_EQ(result.err, sentence + " Start the launcher with a data folder of your own.\n");
  EXPECT_FALSE(fs::exists(data / "logs")) << "no log in it";
  EXPECT_FALSE(fs::exists(data / "settings.json"));
}

// How long the real program may take to start or end on a busy two-core machine; only a broken
// build reaches it.
constexpr auto kProgramLimit = std::chrono::seconds(120);

// Waits until the launcher has logged its start line; fails, saying so, when it ends first or
// has not started within the limit (call under ASSERT_NO_FATAL_FAILURE: nothing after it is
// worth checking then).
void wait_until_started(test::ToolProcess& launcher, const fs::path& log) {
  for (const auto deadline = std::chrono::steady_clock::now() + kProgramLimit;
       !(fs::exists(log) && test::read_file(log).find("started") != std::string::npos);) {
    ASSERT_FALSE(launcher.poll().has_value()) << "the launcher ended before it logged its start line";
    ASSERT_TRUE(std::chrono::steady_clock::now() < deadline)
        << "the launcher did not log its start line within " << kProgramLimit.count() << " s";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Runs a second start to its end. It hands over to the running launcher, or gives up on one that
// does not answer within 5 s; one that waits longer fails the case and is killed, so a broken
// hand-over cannot hold the suite (or the stopped first launcher) until ctest's own limit.
test::ToolResult run_second_start(const std::vector<std::string>& args) {
  constexpr auto kLimit = kProgramLimit;
  test::ToolProcess second(TARVO_LAUNCHER_EXE, args);
  for (const auto deadline = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < deadline;) {
    if (auto result = second.poll()) return *result;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the second start did not end within " << kLimit.count() << " s";
  second.signal(SIGKILL);
  return second.wait();
}

TEST(ProgramStart, AKeyTheLauncherRefusesStopsTheSetUpAfterTheDataFolder) {
  Session session;
  test::write_file(session.dir / "launcher.json",
                   R"({"cdn":["/nowhere"],"trustedKeys":[{"kid":"bad","public":"AAAA"}],)"
                   R"("games":[{"id":"mirandel","name":"Tarvo: Mirandel","folderName":"Mirandel"}]})");
  session.env.set("TARVO_LAUNCHER_DATA_DIR", (session.dir / "data").string());
  const auto result = test::run_tool(TARVO_LAUNCHER_EXE, {});
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.err.find("Failed to setup app: invalid data: public key 'bad' is not 32 bytes of base64\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::is_directory(session.dir / "data")) << "nothing done before the failure is undone";
}

TEST(ProgramStart, MakesAnOwnerOnlyDataFolderAndLogsTheStartLine) {
  Session session;
  const fs::path data = session.dir / "new/data";
  session.env.set("TARVO_LAUNCHER_DATA_DIR", data.string());
  test::ToolProcess launcher(TARVO_LAUNCHER_EXE, {});
  const fs::path log = data / "logs/launcher.log";
  ASSERT_NO_FATAL_FAILURE(wait_until_started(launcher, log));
  launcher.signal(SIGKILL);
  const auto result = launcher.wait();
  EXPECT_NE(test::read_file(log).find("][tarvo_launcher][INFO] Tarvo Launcher 0.1.23 (live) started"),
            std::string::npos);
  EXPECT_NE(result.out.find("[tarvo_launcher][INFO] Tarvo Launcher 0.1.23 (live) started\n"), std::string::npos);
  for (const fs::path& folder : {session.dir / "new", data, data / "logs"}) {
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

// A data folder the player made by hand (mkdir -p: 0755) under a umask that takes nothing away:
// the start closes it to others, says so in the log, and nothing it and the web engine keep
// there is open to anyone else.
TEST(ProgramStart, ADataFolderMadeOpenBeforehandIsClosedAtTheStart) {
  Session session;
  const fs::path data = session.dir / "data";
  fs::create_directories(data);
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  session.env.set("TARVO_LAUNCHER_DATA_DIR", data.string());
  const mode_t old_umask = ::umask(0);
  test::ToolProcess launcher(TARVO_LAUNCHER_EXE, {});
  ::umask(old_umask);
  const fs::path log = data / "logs/launcher.log";
  ASSERT_NO_FATAL_FAILURE(wait_until_started(launcher, log));
  launcher.signal(SIGTERM);
  launcher.wait();
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_NE(test::read_file(log).find("[tarvo_launcher::startup][INFO] closed the data folder " + data.string() +
                                      " to other accounts (its mode was 0755)\n"),
            std::string::npos)
      << test::read_file(log);
  std::vector<std::string> open_to_others;
  for (fs::recursive_directory_iterator it(data), end; it != end; ++it) {
    if (it->is_symlink() || ::lstat(it->path().c_str(), &st) != 0) continue;
    if ((st.st_mode & 077) != 0) {
      open_to_others.push_back(it->path().lexically_relative(data).string() + " " + std::to_string(st.st_mode & 0777));
    }
  }
  EXPECT_EQ(open_to_others, std::vector<std::string>{});
}

TEST(ProgramStart, ASocketLeftByAKilledLauncherIsTakenOverAndLaterStartsHandOver) {
  Session session;
  session.env.set("TARVO_LAUNCHER_DATA_DIR", (session.dir / "data").string());
  const fs::path log = session.dir / "data/logs/launcher.log";
  {
    test::ToolProcess killed(TARVO_LAUNCHER_EXE, {});
    ASSERT_NO_FATAL_FAILURE(wait_until_started(killed, log));
    killed.signal(SIGKILL);
    killed.wait();
  }
  const fs::path socket = session.dir / "runtime/com.palvenstragames.tarvo.launcher.sock";
  ASSERT_TRUE(fs::is_socket(socket));
  fs::remove(log);

  test::ToolProcess running(TARVO_LAUNCHER_EXE, {});
  ASSERT_NO_FATAL_FAILURE(wait_until_started(running, log));
  struct stat st{};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto second = run_second_start({"--minimized"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out.find("started"), std::string::npos) << "the second start makes nothing of its own";
  EXPECT_FALSE(running.poll().has_value());
  running.signal(SIGKILL);
}

TEST(ProgramStart, AStoppedLauncherMakesTheSecondStartSaySoAndFail) {
  Session session;
  session.env.set("TARVO_LAUNCHER_DATA_DIR", (session.dir / "data").string());
  test::ToolProcess running(TARVO_LAUNCHER_EXE, {});
  ASSERT_NO_FATAL_FAILURE(wait_until_started(running, session.dir / "data/logs/launcher.log"));
  running.signal(SIGSTOP);
  const auto second = run_second_start({});
  running.signal(SIGCONT);
  running.signal(SIGKILL);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Tarvo Launcher is already running but not responding.\n");
  EXPECT_EQ(second.out, "");
}

TEST(ProgramStart, ASecondStartWithAnotherSetupIsToldAndLogged) {
  Session session;
  const fs::path data = session.dir / "data";
  session.env.set("TARVO_LAUNCHER_DATA_DIR", data.string());
  const fs::path log = data / "logs/launcher.log";
  test::ToolProcess running(TARVO_LAUNCHER_EXE, {});
  ASSERT_NO_FATAL_FAILURE(wait_until_started(running, log));
  const std::string config = (session.dir / "launcher.json").string();
  test::write_file(session.dir / "other.json", kConfig);

  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> data_dir;
    std::string told;  // empty: nothing to tell
  };
  const std::vector<Case> cases = {
      {{}, data.string(), ""},
      {{"--config", config}, data.string(), ""},
      {{"--config", (session.dir / "other.json").string()}, data.string(),
       "configuration " + (session.dir / "other.json").string() + " (the running launcher reads " + config + ")"},
      {{"--config"}, data.string(), "the built-in configuration (the running launcher reads " + config + ")"},
      {{}, (session.dir / "elsewhere").string(),
       "data folder " + (session.dir / "elsewhere").string() + " (the running launcher uses " + data.string() + ")"},
  };
  for (const Case& c : cases) {
    session.env.set("TARVO_LAUNCHER_DATA_DIR", c.data_dir);
    const auto second = run_second_start(c.args);
    EXPECT_EQ(second.status, 0);
    if (c.told.empty()) {
      EXPECT_EQ(second.err, "") << c.args.size();
    } else {
      EXPECT_EQ(second.err, "Tarvo Launcher is already running with another setup and was brought forward; this "
                            "start's setup is not used: " + c.told +
                                ". Quit the running launcher to start with this one.\n");
      EXPECT_NE(test::read_file(log).find("][tarvo_launcher][WARN] a second start was handed over to this launcher, "
                                          "whose setup it does not use: " + c.told + "\n"),
                std::string::npos)
          << test::read_file(log);
    }
  }
  // The same file with other contents, as a demo that was made afresh.
  session.env.set("TARVO_LAUNCHER_DATA_DIR", data.string());
  test::write_file(session.dir / "launcher.json", std::string(kConfig) + " ");
  const auto changed = run_second_start({});
  EXPECT_NE(changed.err.find("configuration " + config + " (changed since the running launcher read it)"),
            std::string::npos)
      << changed.err;
  EXPECT_FALSE(running.poll().has_value());
  running.signal(SIGKILL);
}

// Launchers of two sessions (each with its own runtime folder, so no hand-over) on one data
// folder: the second says so and ends before it writes anything there; once the first was killed
// a start works again.
TEST(ProgramStart, ALauncherOfAnotherSessionOnTheSameDataFolderIsRefused) {
  Session session;
  const fs::path data = session.dir / "data";
  session.env.set("TARVO_LAUNCHER_DATA_DIR", data.string());
  const fs::path log = data / "logs/launcher.log";
  fs::create_directories(data);
  constexpr std::string_view kSettings = R"({"setupDone":true,"language":"de"})";
  test::write_file(data / "settings.json", kSettings);
  std::optional<test::ToolProcess> running(std::in_place, TARVO_LAUNCHER_EXE, std::vector<std::string>{});
  ASSERT_NO_FATAL_FAILURE(wait_until_started(*running, log));

  fs::create_directories(session.dir / "other-runtime");
  fs::permissions(session.dir / "other-runtime", fs::perms::owner_all);
  session.env.set("XDG_RUNTIME_DIR", (session.dir / "other-runtime").string());
  const auto second = run_second_start({});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Another Tarvo Launcher is already using the data folder " + data.string() + ".\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(test::read_file(data / "settings.json"), kSettings);
  const std::string lines = test::read_file(log);
  EXPECT_EQ(lines.find("started"), lines.rfind("started")) << "one start line: " << lines;
  EXPECT_FALSE(running->poll().has_value());

  running->signal(SIGKILL);
  running->wait();
  running.reset();
  fs::remove(log);
  test::ToolProcess later(TARVO_LAUNCHER_EXE, {});
  ASSERT_NO_FATAL_FAILURE(wait_until_started(later, log));
  later.signal(SIGKILL);
}

// A start that cannot go on and shows why in a window (a configuration it cannot use, a data
// folder others may change) quits at SIGTERM (a logout, a service manager) and SIGINT (Ctrl+C),
// as the running launcher does: the window closes and the process ends with the status the
// player's own close gives.
TEST(ProgramStart, TheWindowOfAStartThatFailedClosesAtSigtermAndSigint) {
  std::string error;
  const auto xvfb = test::Xvfb::start(error);
  ASSERT_TRUE(xvfb) << error;
  Session session;
  session.env.set("QT_QPA_PLATFORM", "xcb");
  session.env.set("DISPLAY", xvfb->display());
  const fs::path open_data = session.dir / "open-data";
  fs::create_directories(open_data);
  ASSERT_EQ(::chmod(open_data.c_str(), 0777), 0);
  struct Case {
    const char* name;
    std::string config;
    std::string data_dir;
    int status;  // as when the player closes the window
  };
  const std::vector<Case> cases = {
      {"a configuration it cannot use", "/nonexistent", (session.dir / "data").string(), 0},
      {"a data folder others may change", (session.dir / "launcher.json").string(), open_data.string(), 1},
  };
  auto windows = platform::open_x11_window_system(xvfb->display());
  ASSERT_TRUE(windows);
  auto& processes = platform::ProcessOps::system();
  for (const Case& c : cases) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(c.name) + (signal == SIGTERM ? ", SIGTERM" : ", SIGINT"));
      session.env.set("TARVO_LAUNCHER_CONFIG", c.config);
      session.env.set("TARVO_LAUNCHER_DATA_DIR", c.data_dir);
      platform::SpawnRequest request;
      request.argv = {TARVO_LAUNCHER_EXE};
      request.null_stdin = true;
      request.null_stderr = true;
      auto started = processes.spawn(request);
      ASSERT_TRUE(started) << started.error().text();
      // Its window shows the sentence: the start is past every step that could end it.
      bool shown = false;
      for (const auto deadline = std::chrono::steady_clock::now() + kProgramLimit;
           !shown && std::chrono::steady_clock::now() < deadline;) {
        for (const platform::WindowInfo& window : windows->windows_of(started->pid)) shown = shown || window.visible;
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(shown) << "no window showed why the start failed";
      ASSERT_EQ(::kill(static_cast<pid_t>(started->pid), signal), 0);
      const auto ended = processes.wait_exit(started->pidfd.get(), kProgramLimit, platform::Reap::yes);
      if (!ended || !*ended) {
        (void)processes.kill(started->pidfd.get());
        (void)processes.wait_exit(started->pidfd.get(), std::nullopt, platform::Reap::yes);
        ADD_FAILURE() << "the window stayed " << kProgramLimit.count() << " s after the signal";
        continue;
      }
      EXPECT_EQ(**ended, c.status);
    }
  }
}

// A /tmp of the test's own for as long as it lives: the launcher's name in the real one is every
// other test's and every player's of this account.
class PrivateTmp {
 public:
  PrivateTmp() {
    if (::unshare(CLONE_NEWNS) != 0) {
      error_ = "unshare: " + std::string(std::strerror(errno));
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
      error_ = "mount: " + std::string(std::strerror(errno));
      return;
    }
    mounted_ = true;
  }
  ~PrivateTmp() {
    if (mounted_) ::umount2("/tmp", MNT_DETACH);
  }
  PrivateTmp(const PrivateTmp&) = delete;
  PrivateTmp& operator=(const PrivateTmp&) = delete;
  const std::string& error() const { return error_; }

 private:
  bool mounted_ = false;
  std::string error_;
};

// Without XDG_RUNTIME_DIR the socket's folder is /tmp/<identifier>-<uid>, a name any account may
// make first. Made by another account, a second start still finds the running launcher and
// brings it forward, through a folder in the data folder, also where that folder's path is too
// long for a socket's address; the other account's folder is left as it was.
TEST(ProgramStart, ASecondStartFindsTheRunningLauncherWhenAnotherAccountMadeItsNameInTmp) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making the launcher's /tmp name as another account, in a /tmp of the test's own, needs root";
  }
  const PrivateTmp tmp;
  ASSERT_EQ(tmp.error(), "");
  Session session;
  session.env.set("XDG_RUNTIME_DIR", std::nullopt);
  uid_t other = 47000;
  while (::getpwuid(other) != nullptr) ++other;
  const fs::path taken = "/tmp/com.palvenstragames.tarvo.launcher-" + std::to_string(::getuid());
  ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
  ASSERT_EQ(::chown(taken.c_str(), other, other), 0);
  const std::vector<fs::path> data_dirs = {session.dir / "data",
                                           session.dir / std::string(100, 'd') / "data"};
  for (const fs::path& data : data_dirs) {
    SCOPED_TRACE(data.string());
    session.env.set("TARVO_LAUNCHER_DATA_DIR", data.string());
    const fs::path log = data / "logs/launcher.log";
    test::ToolProcess running(TARVO_LAUNCHER_EXE, {});
    ASSERT_NO_FATAL_FAILURE(wait_until_started(running, log));
    const auto second = run_second_start({"--minimized"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out.find("started"), std::string::npos) << "the second start made a launcher of its own";
    EXPECT_FALSE(running.poll().has_value());
    EXPECT_TRUE(fs::is_socket(data / "instance/com.palvenstragames.tarvo.launcher.sock"));
    running.signal(SIGKILL);
    running.wait();
  }
  struct stat st {};
  ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other);
  EXPECT_TRUE(fs::is_empty(taken)) << "the other account's folder was used";
}

}  // namespace
}  // namespace tarvo::launcher
