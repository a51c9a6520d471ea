// Taking a game folder's lock while another process removes or replaces the lock file just
// between this process's open and its flock: the lock taken is the one of the file the name
// leads to, or none at all.
#include "tarvo/core/folder_lock.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

#include "tarvo/core/install.hpp"
#include "test_support.hpp"

namespace {

// The other process's step that falls between the open and the flock, and how many more
// flock calls it comes before. This program's flock runs it first, then locks.
std::function<void()> g_other_process;
int g_steps_left = 0;

int kernel_flock(int fd, int operation) { return static_cast<int>(::syscall(SYS_flock, fd, operation)); }

}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
  if (g_steps_left > 0) {
    --g_steps_left;
    g_other_process();
  }
  return kernel_flock(fd, operation);
}

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;

bool names_file_of(const fs::path& path, int fd) {
  struct stat named {};
  struct stat held {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// Whether a new open of `path` is kept out of the lock.
bool lock_refused_to_another(const fs::path& path) {
  const platform::UniqueFd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  return other.ok() && kernel_flock(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

TEST(LockGameFolder, HoldsTheLockOfTheFileItsNameLeadsTo) {
  struct Case {
    std::string name;
    int steps;  // flock calls the step comes before
    std::function<void(const fs::path& lock_file, std::vector<platform::UniqueFd>& held)> step;
    bool locked;  // else the lock is refused as held by another
  };
  const auto replace = [](const fs::path& lock_file, std::vector<platform::UniqueFd>&) {
    ASSERT_EQ(::unlink(lock_file.c_str()), 0);
    test::write_file(lock_file, "");
  };
  const std::vector<Case> cases = {
      {"start-up removed the emptied state folder",
       1,
       [](const fs::path& lock_file, std::vector<platform::UniqueFd>&) {
         const platform::UniqueFd lock(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
         ASSERT_EQ(kernel_flock(lock.get(), LOCK_EX | LOCK_NB), 0);
         ASSERT_EQ(::unlink(lock_file.c_str()), 0);
         ASSERT_EQ(::rmdir(lock_file.parent_path().c_str()), 0);
       },
       true},
      {"the lock file was replaced", 1, replace, true},
      {"the lock file was replaced by one another process holds",
       1,
       [](const fs::path& lock_file, std::vector<platform::UniqueFd>& held) {
         ASSERT_EQ(::unlink(lock_file.c_str()), 0);
         held.emplace_back(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
         ASSERT_EQ(kernel_flock(held.back().get(), LOCK_EX | LOCK_NB), 0);
       },
       false},
      {"the lock file is replaced every time", 1000, replace, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path game = dir / "game";
    const fs::path lock_file = state_dir(game) / kLockFileName;
    fs::create_directories(state_dir(game));
    test::write_file(lock_file, "");
    std::vector<platform::UniqueFd> held;
    g_other_process = [&] { c.step(lock_file, held); };
    g_steps_left = c.steps;
    auto lock = lock_game_folder(game);
    const int steps_taken = c.steps - std::exchange(g_steps_left, 0);
    if (c.locked) {
      ASSERT_TRUE(lock) << lock.error().display();
      EXPECT_TRUE(names_file_of(lock_file, lock->get()));
      EXPECT_TRUE(lock_refused_to_another(lock_file));
    } else {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error().op(), io_op::lock);
      EXPECT_EQ(lock.error().os_error().code, EWOULDBLOCK);
      EXPECT_EQ(lock.error().path(), path_display(lock_file));
      EXPECT_LE(steps_taken, 10) << "gives up after a few rounds";
    }
  }
}

}  // namespace
}  // namespace tarvo::core
