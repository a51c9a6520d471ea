// A folder bound into another of the same drive keeps the drive's device number; its mount id
// and its mark as a mount's top tell it apart. Runs in a child with mounts of its own (as an
// ordinary user inside a user namespace of its own, where the system allows one).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>

#include "tarvo/platform/mount_place.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(MountPlace, ABindMountOfTheSameDriveIsItsOwnMountAndItsTop) {
  const fs::path dir = fs::temp_directory_path() / ("mount-place-" + std::to_string(::getpid()));
  fs::create_directories(dir / "game" / "shared");
  fs::create_directories(dir / "elsewhere");
  { const int f = ::open((dir / "game" / "own").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600); ::close(f); }
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount((dir / "elsewhere").c_str(), (dir / "game" / "shared").c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
    const UniqueFd game(::open((dir / "game").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto top = mount_place_at(game.get(), "");
    const auto own = mount_place_at(game.get(), "own");
    const auto bound = mount_place_at(game.get(), "shared");
    struct stat a {}, b {};
    ::fstatat(game.get(), "own", &a, AT_SYMLINK_NOFOLLOW);
    ::fstatat(game.get(), "shared", &b, AT_SYMLINK_NOFOLLOW);
    if (!top || !own || !bound) ::_exit(78);  // a kernel before 5.8: nothing to tell here
    int wrong = 0;
    if (a.st_dev != b.st_dev) wrong |= 1;  // the fixture: the same drive
    if (own->id != top->id || own->mount_root) wrong |= 2;
    if (bound->id == top->id || !bound->mount_root) wrong |= 4;
    ::_exit(wrong);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this account may not make a mount namespace of its own here";
  if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "this kernel does not tell mount ids (before Linux 5.8)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not one drive, 2: the game's own file taken as mounted, 4: the bound folder taken as the game's";
}

}  // namespace
}  // namespace tarvo::platform
