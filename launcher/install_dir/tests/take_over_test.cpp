// An install into a folder whose uninstall stopped takes over what is left: after it no mark
// names the reused files for deletion, the lock it holds stays the folder's one lock, an entry of
// the old state folder that cannot go is set aside (on exFAT too) and tried again by later jobs,
// and the uninstall's narrowed mark is on disk before the state folder is emptied. An entry that
// cannot go is made so by a traced child that fails its deletion with EIO, as a failing drive
// would, so every row runs as any account; the exFAT row needs root for its mount.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "exfat_disk.hpp"
#include "game_builds.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/testing/traced_child.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStuck = "stuck-entry";

// Runs `body` in a traced child where every unlinkat of an entry named kStuck fails with EIO.
int with_stuck_entry(const std::function<int()>& body) {
  const test::TracedEnd end = test::run_traced_child(body, [](const test::SystemCall& call) {
    if (call.number == SYS_unlinkat && test::child_text(call.pid, call.args[1]) == kStuck) {
      return test::AtCall::FailIo;
    }
    return test::AtCall::Go;
  });
  return end.killed ? -1 : end.exit_status;
}

bool same_file(int fd, const fs::path& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// An uninstall stopped either at a game file (its mark still lists the build) or at the state
// folder (only the rest mark is left); a paused download's staged file and a file the drive
// fails to delete wait in the state folder. The install that takes over finds no mark left, so
// no start before its commit deletes what it reuses; still holds the lock at the folder's one
// lock file, so a second launcher cannot lock a new one beside it; sets the stuck entry aside,
// on exFAT (no RENAME_NOREPLACE) too; and a later job takes the set-aside entry once it can go.
TEST(TakeOverUninstalled, NoMarkIsLeftTheLockStaysAndWhatCannotGoIsSetAsideThenRetried) {
  enum class Drive { Temporary, Exfat };
  struct Row {
    const char* name;
    Drive drive;
    bool stopped_at_a_game_file;
  };
  const std::vector<Row> rows = {
      {"stopped at a game file", Drive::Temporary, true},
      {"stopped at the state folder", Drive::Temporary, false},
      {"stopped at the state folder of an exFAT drive", Drive::Exfat, false},
  };
  test::BuildServer server;
  const test::Files files = {{"bin/game", "game"}, {"data/a.bin", "a"}, {"data/b.bin", "b"}};
  const auto build = server.build("v1", files);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    std::optional<test::ExfatDisk> disk;
    if (row.drive == Drive::Exfat) {
      if (::geteuid() != 0) {
        std::cout << "[ skipped row ] " << row.name << ": mounting an exFAT drive needs root\n";
        continue;
      }
      disk.emplace(dir / "drive", "022");
      ASSERT_TRUE(disk->mounted()) << "no exFAT drive as root: " << disk->why();
    }
    const fs::path game = disk ? *disk / "game" : dir / "game";
    test::install_build(game, build, files, true);
    test::write_file(game / "saves" / "slot1", "mine");
    const fs::path stuck = core::staging_dir(game) / "v1" / std::string(kStuck);
    test::write_file(stuck, "a paused download's file the drive fails to delete");
    if (row.stopped_at_a_game_file) {
      // A folder where the build has a file cannot be deleted as a file.
      fs::remove(game / "data" / "b.bin");
      fs::create_directory(game / "data" / "b.bin");
    }
    const int uninstalled = with_stuck_entry([&] { return core::delete_install_files(game) ? 0 : 1; });
    ASSERT_EQ(uninstalled, 1) << "the uninstall did not stop";
    ASSERT_TRUE(core::uninstall_pending(game));
    ASSERT_EQ(fs::exists(core::uninstall_mark_file(game)), row.stopped_at_a_game_file);
    if (row.stopped_at_a_game_file) fs::remove(game / "data" / "b.bin");
    ASSERT_TRUE(fs::exists(stuck));

    const int taken = with_stuck_entry([&] {
      auto lock = core::lock_game_folder(game);
      if (!lock) return 10;
      if (!core::take_over_uninstalled(game)) return 11;
      // Checked while the install would still hold it.
      if (!same_file(lock->get(), core::state_dir(game) / core::kLockFileName)) return 12;
      return 0;
    });
    EXPECT_NE(taken, 10) << "the folder could not be locked";
    EXPECT_NE(taken, 11) << "the take-over failed instead of setting the stuck entry aside";
    EXPECT_NE(taken, 12) << "the lock file the install holds is no longer at its name: a second launcher "
                            "would lock a new one and work in the same folder";
    EXPECT_EQ(taken, 0);
    EXPECT_FALSE(core::uninstall_pending(game)) << "a start before the install commits would delete it again";
    EXPECT_FALSE(fs::exists(core::uninstall_mark_file(game)));
    EXPECT_FALSE(fs::exists(core::uninstall_rest_file(game)));
    EXPECT_FALSE(fs::exists(stuck)) << "the stuck entry was neither deleted nor set aside";
    const fs::path aside = core::state_dir(game) / "set-aside-1";
    EXPECT_TRUE(fs::exists(aside / "v1" / std::string(kStuck))) << "the stuck entry was not set aside";
    EXPECT_EQ(test::read_file(game / "saves" / "slot1"), "mine");

    // The next job, with nothing pending, takes the set-aside entry now that it can go.
    ASSERT_TRUE(core::take_over_uninstalled(game));
    EXPECT_FALSE(fs::exists(aside)) << "what an earlier take-over set aside was not tried again";
  }
}

// Once the build's files are gone the uninstall renames its mark to the rest mark; that rename
// is flushed with the state folder before anything in the state folder goes, or after a power
// cut the old mark (naming the build's files) may come back, and the next start deletes what the
// player put back there. Told from the system calls of a traced uninstall.
TEST(TakeOverUninstalled, TheNarrowedMarkIsFlushedBeforeTheStateFolderIsEmptied) {
  test::TempDir temp;
  const fs::path dir = fs::canonical(temp.path());  // as the descriptors name it
  test::BuildServer server;
  const test::Files files = {{"bin/game", "game"}, {"data/a.bin", "a"}};
  const fs::path game = dir / "game";
  test::install_build(game, server.build("v1", files), files, true);
  test::write_file(core::staging_dir(game) / "v1" / "part", "a paused download's file");
  const fs::path state = core::state_dir(game);
  const fs::path rest = core::uninstall_rest_file(game);

  std::vector<std::string> steps;
  const test::TracedEnd end = test::run_traced_child(
      [&] { return core::delete_install_files(game) ? 0 : 1; },
      [&](const test::SystemCall& call) {
        const auto at = [&](std::uint64_t fd, std::uint64_t name) {
          const fs::path text = test::child_text(call.pid, name);
          if (text.is_absolute()) return text;
          return (static_cast<int>(fd) == AT_FDCWD ? fs::current_path() : fs::path(test::descriptor_path(call.pid, fd))) /
                 text;
        };
        if (call.number == SYS_fsync || call.number == SYS_fdatasync) {
          steps.push_back("flush " + test::descriptor_path(call.pid, call.args[0]));
#ifdef SYS_rename
        } else if (call.number == SYS_rename) {
          steps.push_back("rename " + test::child_text(call.pid, call.args[1]));
        } else if (call.number == SYS_unlink || call.number == SYS_rmdir) {
          steps.push_back("remove " + test::child_text(call.pid, call.args[0]));
#endif
        } else if (call.number == SYS_renameat || call.number == SYS_renameat2) {
          steps.push_back("rename " + at(call.args[2], call.args[3]).string());
        } else if (call.number == SYS_unlinkat) {
          steps.push_back("remove " + at(call.args[0], call.args[1]).string());
        }
        return test::AtCall::Go;
      });
  ASSERT_FALSE(end.killed);
  ASSERT_EQ(end.exit_status, 0) << "the uninstall failed in the child";
  const auto renamed = std::ranges::find(steps, "rename " + rest.string());
  ASSERT_NE(renamed, steps.end()) << ::testing::PrintToString(steps);
  const auto emptied = std::find_if(renamed, steps.end(), [&](const std::string& step) {
    return step.starts_with("remove " + state.string() + "/");
  });
  ASSERT_NE(emptied, steps.end()) << ::testing::PrintToString(steps);
  EXPECT_TRUE(std::find(renamed, emptied, "flush " + state.string()) != emptied)
      << "the rest mark's rename was not flushed before " << *emptied << ": " << ::testing::PrintToString(steps);
  EXPECT_FALSE(fs::exists(state));
}

}  // namespace
}  // namespace tarvo::launcher
