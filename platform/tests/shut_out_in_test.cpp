// Whether others are shut out of an entry just looked up in its folder (shut_out_in), the form
// Play's judgement asks for every entry of a build: a folder closed to search by its own bits
// shuts others out of itself whatever lies above it, and a file that is itself a mount point
// (a file bound over it from elsewhere) is reached where it comes from, not through its folder.
// Fixtures are picked by their own bits and the mount table read here, never by the judgement.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/unique_fd.hpp"
#include "../../testing/include/tarvo/testing/reachable_by_all.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

// How many lines of this process's mount table show the device of `path`.
int mounts_showing(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  std::ifstream table("/proc/self/mountinfo");
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  int count = 0;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev;
    if (fields >> id >> parent >> dev && dev == device) ++count;
  }
  return count;
}

bool shut_in(const fs::path& entry) {
  const UniqueFd folder(::open(entry.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  EXPECT_TRUE(folder.ok() && ::lstat(entry.c_str(), &st) == 0) << entry;
  ShutOutMemo memo;
  return folder.ok() && shut_out_in(folder.get(), st, entry.c_str(), ::geteuid(), memo);
}

// Runs `body` in a child with mounts of its own and a new drive (tmpfs, open to all) at
// `dir`/drive; whether none of its expectations failed.
bool on_a_drive_of_its_own(const fs::path& dir, const std::function<void(const fs::path&)>& body) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const fs::path drive = dir / "drive";
    fs::create_directory(drive);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tarvo-test", drive.c_str(), "tmpfs", 0, "mode=0755,size=1m") != 0) {
      std::perror("mounts of its own");
      std::_Exit(2);
    }
    body(drive);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<fs::path> made_folder(const fs::path& base) {
  std::string pattern = (base / "tarvo-shut-in-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) return std::nullopt;
  return fs::path(pattern);
}

// A folder of the player's closed to everyone else, inside a folder everyone may search on a
// drive mounted once: nobody else reaches it or anything in it; its open neighbour is open.
void closed_by_itself_rows(const fs::path& where) {
  const fs::path open = where / "open";
  ASSERT_TRUE(fs::create_directories(open / "closed"));
  ASSERT_TRUE(fs::create_directories(open / "neighbour"));
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((open / "neighbour").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((open / "closed").c_str(), 0700), 0);
  EXPECT_TRUE(shut_in(open / "closed")) << "a folder closed to search by itself";
  EXPECT_FALSE(shut_in(open / "neighbour")) << "a folder everyone may search, under folders everyone may search";
}

TEST(ShutOutIn, AFolderClosedToSearchByItselfShutsOthersOutOfItself) {
  const fs::path temp = fs::temp_directory_path();
  if (::geteuid() == 0) {
    const auto dir = made_folder("/tmp");
    ASSERT_TRUE(dir) << std::strerror(errno);
    EXPECT_TRUE(on_a_drive_of_its_own(*dir, closed_by_itself_rows)) << "judged wrong in the child: its failures are above";
    fs::remove_all(*dir);
    return;
  }
  if (mounts_showing(temp) != 1 || !test::reachable_by_all(temp)) {
    GTEST_SKIP() << "the temporary folder's drive is mounted at more places, or a level above it is closed to "
                    "others; as root the test mounts a drive of its own";
  }
  const auto dir = made_folder(temp);
  ASSERT_TRUE(dir) << std::strerror(errno);
  closed_by_itself_rows(*dir);
  fs::remove_all(*dir);
}

// A file of the player's closed folder, over which a file of a shared drive is bound: everyone
// reaches it through the shared drive, so others are not shut out of it; a plain file beside it
// is the closed folder's.
TEST(ShutOutIn, AFileThatIsItselfAMountPointIsNotJudgedByItsFoldersWayUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding a file over another needs root";
  const auto dir = made_folder("/tmp");
  ASSERT_TRUE(dir) << std::strerror(errno);
  const bool judged_well = on_a_drive_of_its_own(*dir, [&](const fs::path& drive) {
    const fs::path closed = drive / "closed";
    const fs::path shared = *dir / "shared";
    ASSERT_TRUE(fs::create_directories(closed));
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    ASSERT_TRUE(fs::create_directories(shared));
    ASSERT_EQ(::mount("tarvo-shared", shared.c_str(), "tmpfs", 0, "mode=0777,size=1m"), 0) << std::strerror(errno);
    std::ofstream(shared / "lib.so") << "shared";
    std::ofstream(closed / "lib.so") << "mine";
    std::ofstream(closed / "plain.so") << "mine";
    ASSERT_EQ(::chmod((shared / "lib.so").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((closed / "lib.so").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((closed / "plain.so").c_str(), 0666), 0);
    ASSERT_EQ(::mount((shared / "lib.so").c_str(), (closed / "lib.so").c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    EXPECT_FALSE(shut_in(closed / "lib.so")) << "a file bound from a shared drive";
    EXPECT_TRUE(shut_in(closed / "plain.so")) << "a plain file of the closed folder";
  });
  EXPECT_TRUE(judged_well) << "judged wrong in the child: its failures are above";
  fs::remove_all(*dir);
}

}  // namespace
}  // namespace tarvo::platform
