// Telling whether a program file is being run, with a real child process.
#include "tarvo/platform/running.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-running-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

TEST(RunningExecutable, ACopyOfAProgramIsRunningOnlyWhileItRuns) {
  Folder folder;
  const fs::path game = folder.path / "game";
  fs::copy_file("/bin/sleep", game);
  fs::permissions(game, fs::perms::owner_all);
  const fs::path other = folder.path / "other";
  std::ofstream(other) << "not a program";

  EXPECT_FALSE(is_running_executable(game));
  pid_t pid = 0;
  std::string arg0 = game.string(), arg1 = "30";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&pid, game.c_str(), nullptr, nullptr, argv, environ), 0);
  // The child has its image once exec has happened; it is running from then until it is killed.
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = is_running_executable(game);
    if (!seen) ::usleep(10'000);
  }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(is_running_executable(other));
  EXPECT_FALSE(is_running_executable(folder.path / "missing"));
  EXPECT_FALSE(is_running_executable(folder.path));

  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(is_running_executable(game));
}

}  // namespace
}  // namespace tarvo::platform
