// Telling whether a file is held by a lock: locks of this process count too, which is
// what the shell relies on to see its own web storage close.
#include "tarvo/platform/file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-lock-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

bool set_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

TEST(FileLock, ALockOfThisProcessIsSeenUntilReleased) {
  Folder dir;
  const fs::path file = dir.path / "LOCK";
  std::ofstream(file).put('\0');
  EXPECT_FALSE(is_locked(file));

  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(set_lock(fd, F_WRLCK));
  EXPECT_TRUE(is_locked(file));
  ASSERT_TRUE(set_lock(fd, F_UNLCK));
  EXPECT_FALSE(is_locked(file));
  // Closing any descriptor of a file drops the process's POSIX locks on it: asking must not.
  ASSERT_TRUE(set_lock(fd, F_WRLCK));
  EXPECT_TRUE(is_locked(file));
  EXPECT_TRUE(is_locked(file));
  ::close(fd);
  EXPECT_FALSE(is_locked(file));
}

TEST(FileLock, ALockOfAnotherProcessIsSeenUntilItEnds) {
  Folder dir;
  const fs::path file = dir.path / "LOCK";
  std::ofstream(file).put('\0');
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_RDWR);
    char byte = set_lock(fd, F_WRLCK) ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(finish[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_TRUE(is_locked(file));
  (void)!::write(finish[1], &byte, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(is_locked(file));
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

TEST(FileLock, AMissingFileIsNotLocked) {
  Folder dir;
  EXPECT_FALSE(is_locked(dir.path / "absent"));
  EXPECT_FALSE(is_locked(dir.path));
}

}  // namespace
}  // namespace tarvo::platform
