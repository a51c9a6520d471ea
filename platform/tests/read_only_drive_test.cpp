// Which drives nobody can write (read_only_for_everyone): one whose file system is read-only,
// wherever it is mounted, or one every mount of which is read-only. A read-only bind mount of a
// folder that is written at its other place is no such drive, whatever its entries show. Real
// mounts, in a child with mounts of its own (as an ordinary user inside a user namespace of its
// own, where the system allows one).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kNoMountsOfItsOwn = 77;

bool write_text(const char* file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  return static_cast<bool>(out.flush());
}

// Gives the calling process mounts of its own: as root directly, else inside a user namespace of
// its own in which it stays the same account (so that what it makes on its drives is its own).
bool mounts_of_its_own() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A new drive (tmpfs) at `at`, holding a folder and a file open to everyone.
bool new_drive(const fs::path& at) {
  if (::mount("tarvo-test", at.c_str(), "tmpfs", 0, "mode=0777,size=64k") != 0) return false;
  std::error_code ec;
  fs::create_directory(at / "lib", ec);
  std::ofstream(at / "lib" / "libgame.so") << "code";
  return ::chmod((at / "lib").c_str(), 0777) == 0 && ::chmod((at / "lib" / "libgame.so").c_str(), 0666) == 0;
}

bool read_only_mount(const fs::path& at, bool whole_drive) {
  const unsigned long flags = whole_drive ? MS_REMOUNT | MS_RDONLY : MS_REMOUNT | MS_BIND | MS_RDONLY;
  return ::mount(nullptr, at.c_str(), nullptr, flags, nullptr) == 0;
}

bool bind(const fs::path& from, const fs::path& to) {
  return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// The answer for lib/libgame.so at `drive`, asked through lib as a walk over a game does, without
// a memo and with one; none when the fixture is gone or the two differ.
std::optional<bool> nobody_can_write(const fs::path& drive) {
  const UniqueFd lib(::open((drive / "lib").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!lib.ok() || ::fstatat(lib.get(), "libgame.so", &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  ShutOutMemo memo;
  const bool answer = read_only_for_everyone(lib.get(), st);
  if (read_only_for_everyone(lib.get(), st, &memo) != answer) return std::nullopt;
  return answer;
}

TEST(ReadOnlyDrive, OnlyADriveNobodyCanWriteAtAnyPlaceCounts) {
  const fs::path dir = fs::temp_directory_path() / ("tarvo-ro-drive-" + std::to_string(::getpid()));
  struct Row {
    const char* name;
    // Made in the child, where `place` is to be judged; false when it could not be.
    bool (*make)(const fs::path& place, const fs::path& other);
    bool nobody_can_write;
  };
  const std::vector<Row> rows = {
      {"a writable drive", [](const fs::path& place, const fs::path&) { return new_drive(place); }, false},
      {"a drive made read-only",
       [](const fs::path& place, const fs::path&) { return new_drive(place) && read_only_mount(place, true); }, true},
      {"a read-only drive mounted at a second place too",
       [](const fs::path& place, const fs::path& other) {
         return new_drive(other) && read_only_mount(other, true) && bind(other, place);
       },
       true},
      {"a read-only bind mount of a drive written at its other place",
       [](const fs::path& place, const fs::path& other) {
         return new_drive(other) && bind(other, place) && read_only_mount(place, false);
       },
       false},
      {"a read-only bind mount of a folder written at its other place",
       [](const fs::path& place, const fs::path& other) {
         if (!new_drive(other)) return false;
         std::error_code ec;
         fs::create_directories(other / "shared" / "lib", ec);
         std::ofstream(other / "shared" / "lib" / "libgame.so") << "code";
         return ::chmod((other / "shared" / "lib" / "libgame.so").c_str(), 0666) == 0 &&
                bind(other / "shared", place) && read_only_mount(place, false);
       },
       false},
      {"a drive whose every mount is read-only, its file system not",
       [](const fs::path& place, const fs::path& other) {
         return new_drive(other) && bind(other, place) && read_only_mount(place, false) &&
                read_only_mount(other, false);
       },
       true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const fs::path place = dir / ("place-" + std::to_string(i));
    const fs::path other = dir / ("other-" + std::to_string(i));
    fs::create_directories(place);
    fs::create_directories(other);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!mounts_of_its_own()) std::_Exit(kNoMountsOfItsOwn);
      if (!row.make(place, other)) {
        std::perror("the drive could not be made");
        std::_Exit(2);
      }
      const std::optional<bool> answer = nobody_can_write(place);
      if (answer && *answer != row.nobody_can_write) {
        std::fprintf(stderr, "judged %s, mount table:\n", *answer ? "nobody can write" : "written");
        std::ifstream table("/proc/self/mountinfo");
        for (std::string line; std::getline(table, line);) {
          if (line.find(dir.string()) != std::string::npos) std::fprintf(stderr, "  %s\n", line.c_str());
        }
      }
      std::_Exit(!answer ? 3 : *answer == row.nobody_can_write ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoMountsOfItsOwn) {
      fs::remove_all(dir);
      GTEST_SKIP() << "this account may not make a mount namespace of its own here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: judged wrong (expected " << (row.nobody_can_write ? "nobody can write"
                                                                                                : "written")
                                      << "), 2: the drive could not be made, 3: the file was gone, or a memo changed the answer";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvo::platform
