// One process at a time on a data folder: a second tarvo-headless is refused while a first one
// runs, leaves settings.json as the first saved it, and gets the folder once the first has
// ended, quit or killed, or has replaced itself with another program (as the launcher's restart
// after its own update does).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tarvo/launcher/app/data_folder_lock.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"
#include "tarvo/platform/unique_fd.hpp"
#include "tarvo/testing/tool_process.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfig =
    R"({"cdn":["/nowhere"],"trustedKeys":[{"kid":"k","public":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="}],)"
    R"("games":[{"id":"mirandel","name":"Tarvo: Mirandel","folderName":"Mirandel"}]})";

// Compact, as no save of the launcher writes it: any save shows.
constexpr std::string_view kSettings = R"({"setupDone":true,"language":"de"})";

// Bounds every wait for a child; only a broken build reaches it.
constexpr auto kLimit = std::chrono::seconds(60);

struct Folder {
  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path config = dir / "launcher.json";
  Folder() {
    test::write_file(config, kConfig);
    fs::create_directories(data);
    test::write_file(data / "settings.json", kSettings);
  }
  std::vector<std::string> driver() const {
    return {"launcher", "--config", config.string(), "--data", data.string()};
  }
};

// A driver whose standard input stays open until close_input(): it has started, saved a
// change of its own (language "it") and waits for its next line.
class WaitingDriver {
 public:
  explicit WaitingDriver(const Folder& folder) : fifo_(folder.dir / "input") {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Read and write, so neither this open nor the child's waits for the other end; never
    // inherited, so closing it is the driver's end of input.
    writer_.reset(::open(fifo_.c_str(), O_RDWR | O_CLOEXEC));
    process_.emplace(TARVO_HEADLESS_EXE, folder.driver(), fifo_);
    const std::string_view change = R"(["invoke","update_settings",{"patch":{"language":"it"}}])"
                                    "\n";
    if (::write(writer_.get(), change.data(), change.size()) != static_cast<ssize_t>(change.size())) {
      throw std::runtime_error("cannot write the driver's input");
    }
    const fs::path settings = folder.data / "settings.json";
    for (const auto deadline = std::chrono::steady_clock::now() + kLimit;
         test::read_file(settings).find(R"("language": "it")") == std::string::npos;) {
      if (auto ended = process_->poll()) throw std::runtime_error("the driver ended before its change: " + ended->err);
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the driver did not save its change");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void close_input() { writer_.reset(); }
  test::ToolProcess& process() { return *process_; }

 private:
  fs::path fifo_;
  platform::UniqueFd writer_;
  std::optional<test::ToolProcess> process_;
};

test::ToolResult wait_bounded(test::ToolProcess& process) {
  for (const auto deadline = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < deadline;) {
    if (auto result = process.poll()) return *result;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the driver did not end within " << kLimit.count() << " s";
  process.signal(SIGKILL);
  return process.wait();
}

// The second processes: a driver that changes a setting, and the tool's settings command.
std::vector<std::vector<std::string>> second_starts(const Folder& folder) {
  auto driver = folder.driver();
  return {driver, {"settings", "--data", folder.data.string(), "--patch", R"({"language":"fr"})"}};
}

constexpr std::string_view kChange = R"(["invoke","update_settings",{"patch":{"language":"fr"}}])"
                                     "\n";

// A lock file the player cannot open (another account's; here a file without permissions, or
// for root an immutable one) is named in the refusal, not only the data folder.
TEST(DataFolderLock, ALockFileThatCannotBeOpenedIsNamed) {
  const Folder folder;
  const fs::path lock = folder.data / kDataFolderLockName;
  test::write_file(lock, "");
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // An ordinary user cannot open a file without permissions; root only an immutable one.
  const bool immutable = ::geteuid() == 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (::geteuid() != 0) {
    fs::permissions(lock, fs::perms::none);
  } else if (!immutable) {
    ::close(fd);
    GTEST_SKIP() << "no immutable files here for root";
  }
  const auto refused = lock_data_folder(folder.data);
  if (immutable) {
    flags &= ~FS_IMMUTABLE_FL;
    (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().sentence.find(lock.string()), std::string::npos) << refused.error().sentence;
}

TEST(DataFolderLock, ASecondProcessIsRefusedUntilTheFirstHasQuitOrWasKilled) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "first killed" : "first quit");
    Folder folder;
    WaitingDriver first(folder);
    const std::string saved = test::read_file(folder.data / "settings.json");
    const std::string refusal = "Another Tarvo Launcher is already using the data folder " +
                                folder.data.lexically_normal().string() + ".\n";
    for (const auto& args : second_starts(folder)) {
      SCOPED_TRACE(args.front());
      const test::ToolResult second = test::run_tool_with_input(TARVO_HEADLESS_EXE, args, kChange);
      EXPECT_EQ(second.status, 1);
      EXPECT_EQ(second.err, refusal);
      EXPECT_EQ(second.out, "");
      EXPECT_EQ(test::read_file(folder.data / "settings.json"), saved);
    }

    if (killed) {
      first.process().signal(SIGKILL);
      EXPECT_TRUE(wait_bounded(first.process()).signalled());
    } else {
      first.close_input();
      EXPECT_EQ(wait_bounded(first.process()).status, 0);
    }
    for (const auto& args : second_starts(folder)) {
      test::write_file(folder.data / "settings.json", kSettings);
      const test::ToolResult later = test::run_tool_with_input(TARVO_HEADLESS_EXE, args, kChange);
      EXPECT_EQ(later.status, 0) << later.err;
      EXPECT_NE(test::read_file(folder.data / "settings.json").find(R"("language": "fr")"), std::string::npos);
    }
  }
}

// The launcher restarts itself after its own update by exec in the same process: the program it
// becomes must find the folder free, not held by the lock it took before.
TEST(DataFolderLock, AHolderThatExecsAnotherProgramLetsItHaveTheFolder) {
  Folder folder;
  const fs::path err = folder.dir / "err";
  const platform::UniqueFd err_fd(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const platform::UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(err_fd.ok() && input.ok());
  std::vector<std::string> args = {TARVO_HEADLESS_EXE};
  for (const std::string& arg : folder.driver()) args.push_back(arg);
  // This test runs no thread of its own, so the child may take the lock as the launcher does.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(input.get(), STDIN_FILENO);
    ::dup2(err_fd.get(), STDERR_FILENO);
    auto lease = lock_data_folder(folder.data);
    if (!lease) ::_exit(90);
    (void)restart_program(TARVO_HEADLESS_EXE, args, {});
    ::_exit(91);
  }
  int status = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + kLimit; ::waitpid(child, &status, WNOHANG) == 0;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the program did not end within " << kLimit.count() << " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::read_file(err);
}

// Desktops that give each account a group of its own run with umask 002; whoever may open the
// lock file may hold it and keep the launcher from starting, so it is the player's alone, also
// when an older launcher left it open to everyone. Nothing the launcher writes is open to the
// group for writing.
TEST(DataFolderLock, TheLockAndTheFilesAreClosedToOthersWhateverTheUmask) {
  const mode_t old_umask = ::umask(002);
  Folder folder;
  test::write_file(folder.data / "launcher.lock", "");
  ASSERT_EQ(::chmod((folder.data / "launcher.lock").c_str(), 0666), 0);
  const fs::path fresh = folder.dir / "fresh";
  std::vector<std::string> args = {"launcher", "--config", folder.config.string(), "--data", fresh.string()};
  for (const auto& start : {folder.driver(), args}) {
    const test::ToolResult run = test::run_tool_with_input(TARVO_HEADLESS_EXE, start, kChange);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  ::umask(old_umask);
  for (const fs::path& data : {folder.data, fresh}) {
    SCOPED_TRACE(data);
    const auto mode = [](const fs::path& path) {
      struct stat st {};
      return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    EXPECT_EQ(mode(data / "launcher.lock"), 0600u);
    EXPECT_EQ(mode(data / "settings.json"), 0600u);
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      EXPECT_EQ(mode(entry.path()) & 022, 0u) << entry.path() << " is open to others for writing";
    }
  }
  EXPECT_EQ(::access(fresh.c_str(), F_OK), 0);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace tarvo::launcher
