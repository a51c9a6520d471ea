// The probe of whether a drive keeps the modes set on its files, which Play's judgement and the
// carry of the player's files take: real drives (this computer's temporary folder; exFAT through
// FUSE with the modes its mount gives, which needs root), a real file system without unnamed
// files (a seccomp filter refuses them in a child), a real kill at the probe, a folder the
// player may not write and a drive with no room for one more file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apply_support.hpp"
#include "exfat_disk.hpp"
#include "failing_calls.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/launcher/jobs/carry_player_files.hpp"
#include "tarvo/platform/keeps_modes.hpp"
#include "tarvo/platform/unique_fd.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using platform::kModeProbePrefix;

// The names in `folder` that begin with the probe's prefix.
std::set<std::string> probes_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kModeProbePrefix)) names.insert(name);
  }
  return names;
}

// The probe's answer as a number a child can exit with: 1 kept, 0 not kept, 2 no answer.
int answer_of(const std::optional<bool>& kept) { return kept ? (*kept ? 1 : 0) : 2; }

// The probe of the folder at `folder`, in this process, or in a child where unnamed files are
// refused as a drive without them refuses them.
int probe(const fs::path& folder, bool named) {
  const auto run = [&] {
    const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return answer_of(platform::folder_keeps_modes(fd.get(), kModeProbePrefix));
  };
  return named ? test::in_child_with_failing_calls({test::kOpenatUnnamed}, EOPNOTSUPP, run) : run();
}

// A drive that keeps modes is told from one that shows every file one way, whatever that way:
// exFAT shows 0644 with umask 022, 0700 with umask 077, and 0600, one of the probe's own modes,
// with fmask 0177.
// Nothing of the probe is left in the folder, named or not. exFAT needs root.
TEST(ModeProbe, ADriveIsTakenAsKeepingModesOnlyWhenItKeepsThem) {
  test::TempDir dir;
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "a named probe" : "an unnamed probe");
    EXPECT_EQ(probe(dir.path(), named), 1) << "this computer's temporary folder";
    EXPECT_EQ(probes_in(dir.path()), std::set<std::string>{});
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the exFAT drives (a loop device and a FUSE mount)";
  // Every file 0644, 0700, and 0600 (what a mount for one account alone gives).
  for (const std::string modes : {"022", "077", "fmask=0177,dmask=0077"}) {
    SCOPED_TRACE("exFAT mounted with " + modes);
    test::TempDir at;
    const test::ExfatDisk disk(at / "drive", modes);
    ASSERT_TRUE(disk.mounted()) << disk.why();
    fs::create_directories(disk / "Games" / "Mirandel");
    EXPECT_EQ(probe(disk / "Games" / "Mirandel", false), 0) << "a drive that shows every file one way keeps no modes";
    EXPECT_EQ(probes_in(disk / "Games" / "Mirandel"), std::set<std::string>{}) << "the probe's file was left";
  }
}

// A process id that no process has now: a child's that ended.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// The player's files carried onto an exFAT drive that shows every file 0600 and back off it: the
// drive keeps no modes, so they are noted on the way there, and the player's script comes back
// executable and a save as closed as it was. Taken as keeping them (0600 read back as set), the
// script would come back without its execute bit. Needs root for the drive.
TEST(ModeProbe, FilesCarriedOntoADriveShowingEveryFile0600AndBackKeepTheirModes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the exFAT drive (a loop device and a FUSE mount)";
  test::TempDir root;
  const test::ExfatDisk disk(root / "drive", "fmask=0177,dmask=0077");
  ASSERT_TRUE(disk.mounted()) << disk.why();
  const fs::path home = root / "home", on_drive = disk / "Mirandel", back = root / "back";
  for (const fs::path& folder : {home, on_drive, back}) fs::create_directories(folder / core::kStateFolderName);
  test::write_file(home / "tools" / "run.sh", "#!/bin/sh\n");
  test::write_file(home / "saves" / "a.sav", "mine");
  const std::vector<std::pair<std::string, mode_t>> modes = {
      {"tools", 0755}, {"tools/run.sh", 0755}, {"saves", 0700}, {"saves/a.sav", 0600}};
  for (const auto& [path, mode] : modes) ASSERT_EQ(::chmod((home / path).c_str(), mode), 0);
  EXPECT_EQ(copy_player_files(home, on_drive, {}, {}, CarryMode::Move).left, std::vector<std::string>{});
  EXPECT_EQ(copy_player_files(on_drive, back, {}, {}, CarryMode::Move).left, std::vector<std::string>{});
  for (const auto& [path, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(::lstat((back / path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path << " came back with another mode";
  }
}

// Makes the kernel kill this process at its next fchmod, for good: a Play stopped at the probe.
bool killed_at_next_fchmod() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A Play killed at the probe on a drive without unnamed files leaves its named probe file. The
// next probe there removes it and every other a stopped probe left: one whose process has ended,
// one of the player's old enough that its id went to another process since. A fresh one of a
// running process stays (another launcher probes there now), as do names that only begin so and
// a folder of that name.
TEST(ModeProbe, WhatAProbeKilledMidwayLeftGoesAtTheNextProbe) {
  test::TempDir dir;
  const fs::path folder = dir / "game";
  fs::create_directories(folder);
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    if (!test::fail_calls_from_now_on({test::kOpenatUnnamed}, EOPNOTSUPP) || !killed_at_next_fchmod()) std::_Exit(3);
    const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    (void)platform::folder_keeps_modes(fd.get(), kModeProbePrefix);
    std::_Exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the probe was not killed: " << status;
  const std::string left = fmt::format("{}{}", kModeProbePrefix, killed);
  ASSERT_EQ(probes_in(folder), std::set<std::string>{left}) << "a probe killed midway leaves its file";

  const std::string running = fmt::format("{}{}", kModeProbePrefix, ::getppid());
  const std::string reused = fmt::format("{}{}", kModeProbePrefix, 1);
  const std::string not_a_pid = fmt::format("{}{}x", kModeProbePrefix, killed);
  const std::string a_folder = fmt::format("{}{}", kModeProbePrefix, ended_pid());
  for (const std::string& name : {running, reused, not_a_pid}) test::write_file(folder / name, "");
  fs::create_directory(folder / a_folder);
  const struct timespec an_hour_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / reused).c_str(), an_hour_ago, 0), 0);

  EXPECT_EQ(probe(folder, true), 1);
  EXPECT_EQ(probes_in(folder), (std::set<std::string>{running, not_a_pid, a_folder}));

}

// What a Play stopped at the probe left in the game's folder and in a folder of the build does
// not keep either from going with the uninstall.
TEST(ModeProbe, AnUninstallRemovesWhatAStoppedProbeLeft) {
  test::BuildServer server;
  const test::Files files = {{"bin/game", "the game"}, {"data/a.txt", "alpha"}};
  const auto build = server.build("b1", files);
  test::TempDir dir;
  const fs::path game = dir / "game";
  test::install_build(game, build, files);
  const std::string left = fmt::format("{}{}", kModeProbePrefix, ended_pid());
  test::write_file(game / left, "");
  test::write_file(game / "bin" / left, "");
  ASSERT_TRUE(core::delete_install_files(game));
  EXPECT_FALSE(fs::exists(game)) << "the game's folder stayed, holding " << ::testing::PrintToString(probes_in(game));
}

// A probe that cannot be made says nothing of the drive: a folder the player may not write
// (another account's, for root) and a drive with no room for one more file give no answer,
// never "keeps no modes", which would have Play let entries open to others pass as the mount's.
TEST(ModeProbe, AProbeThatCannotBeMadeGivesNoAnswer) {
  test::TempDir dir;
  const fs::path closed = dir / "closed";
  fs::create_directories(closed);
  ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
  if (::geteuid() != 0) {
    for (const bool named : {false, true}) EXPECT_EQ(probe(closed, named), 2) << (named ? "named" : "unnamed");
  } else {
    // Root may write anywhere; another account may not write the folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const platform::UniqueFd fd(::open(closed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.ok());
    const int at = fd.get();
    EXPECT_TRUE(test::as_other_account([at] { return !platform::folder_keeps_modes(at, kModeProbePrefix); }))
        << "another account's probe in a folder it may not write answered";

    // A drive without room for one more file: a small tmpfs whose every inode is taken.
    const fs::path full = dir / "full";
    fs::create_directories(full);
    ASSERT_EQ(::mount("tarvo-test", full.c_str(), "tmpfs", 0, "size=1m,nr_inodes=16,mode=0700"), 0)
        << std::strerror(errno);
    for (int i = 0; i < 64; ++i) {
      const int made = ::open((full / fmt::format("f{}", i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (made < 0) break;
      ::close(made);
    }
    for (const bool named : {false, true}) EXPECT_EQ(probe(full, named), 2) << "a full drive, " << named;
    EXPECT_EQ(::umount2(full.c_str(), MNT_DETACH), 0);
  }
}

}  // namespace
}  // namespace tarvo::launcher
