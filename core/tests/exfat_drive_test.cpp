// The engine on a real exFAT drive mounted through FUSE, the way players keep games on a disk they
// share with Windows: the drive gives every file the owner and mode of its mount, whatever the
// launcher asks for, and folds letter case, with an inode number of its own for each spelling
// looked up. The folder lock, an install, an update that changes only the case of a file and of
// a folder, and a repair must all work there, and the player's own files must stay.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "exfat_disk.hpp"
#include "game_builds.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/update.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;

const std::string kManual = test::random_text(30000, 7);
const Files kB1 = {{"bin/game", test::random_text(20000, 1)},
                   {"docs/Manual.txt", kManual},
                   {"Mods/base.cfg", "mods v1"},
                   {"data/world.pak", test::random_text(50000, 2)}};
// Only the letter case of files and of a folder changes: with new content, and with the same.
const Files kB2 = {{"bin/game", test::random_text(20000, 1)},
                   {"docs/manual.txt", kManual + " 2"},
                   {"mods/base.cfg", "mods v2"},
                   {"data/World.pak", test::random_text(50000, 2)}};

UpdateOptions options(JobKind kind) {
  UpdateOptions o;
  o.channel = "live";
  o.download_workers = 2;
  o.threads = 2;
  o.kind = kind;
  return o;
}

struct OnExfat {
  test::BuildServer server;
  test::HookedSource source{server.root()};
  test::TempDir dir;

  Result<UpdateReport> run(const fs::path& game, const pack::ManifestRef& ref, JobKind kind) {
    auto lock = lock_game_folder(game);
    if (!lock) return std::unexpected(std::move(lock.error()));
    return run_update(game, source, std::make_shared<const Manifest>(ref.manifest),
                      std::make_shared<const std::vector<std::uint8_t>>(ref.bytes), options(kind),
                      std::make_shared<TransferControl>(), {});
  }
};

// What a folding disk shows of `files` read back by their own spellings.
void expect_files(const fs::path& game, const Files& files) {
  for (const auto& [path, content] : files) EXPECT_EQ(test::read_file(game / path), content) << path;
}

TEST(ExfatDrive, AGameInstallsUpdatesAndIsRepairedWithTheModesOfTheMount) {
  for (const std::string umask : {"022", "077"}) {
    SCOPED_TRACE("umask=" + umask);
    OnExfat e;
    const test::ExfatDisk disk(e.dir / "drive", umask);
    if (!disk.mounted()) GTEST_SKIP() << "no exFAT drive: " << disk.why();
    const fs::path game = disk / "Games/Mirandel";
    const pack::ManifestRef b1 = e.server.build("b1", kB1);
    const pack::ManifestRef b2 = e.server.build("b2", kB2);

    auto installed = e.run(game, b1, JobKind::Install);
    ASSERT_TRUE(installed) << installed.error().display();
    expect_files(game, kB1);
    test::write_file(game / "saves/slot1.sav", "the player's");

    auto updated = e.run(game, b2, JobKind::Update);
    ASSERT_TRUE(updated) << updated.error().display();
    expect_files(game, kB2);
    EXPECT_EQ(read_install_state(game).value()->build_id, "b2");
    EXPECT_EQ(test::read_file(game / "saves/slot1.sav"), "the player's");

    test::write_file(game / "docs/MANUAL.TXT", "damaged");
    auto repaired = e.run(game, b2, JobKind::Repair);
    ASSERT_TRUE(repaired) << repaired.error().display();
    expect_files(game, kB2);
    EXPECT_EQ(test::read_file(game / "saves/slot1.sav"), "the player's");
  }
}

// The lock file there has the mount's mode, which no new file changes: it is used as it is, and
// keeps a second taker out rather than being replaced from under the first.
TEST(ExfatDrive, TheFolderLockKeepsASecondTakerOutWithTheModesOfTheMount) {
  for (const std::string umask : {"022", "077"}) {
    SCOPED_TRACE("umask=" + umask);
    test::TempDir dir;
    const test::ExfatDisk disk(dir / "drive", umask);
    if (!disk.mounted()) GTEST_SKIP() << "no exFAT drive: " << disk.why();
    const fs::path game = disk / "Mirandel";
    const fs::path lock_file = state_dir(game) / kLockFileName;
    for (int again = 0; again < 2; ++again) {
      auto first = lock_game_folder(game);
      ASSERT_TRUE(first) << first.error().display();
      struct stat held {};
      ASSERT_EQ(::fstat(first->get(), &held), 0);
      auto second = lock_game_folder(game);
      ASSERT_FALSE(second) << "the lock was taken twice";
      EXPECT_EQ(second.error().op(), io_op::lock);
      // Every account may open the file with umask 022: any program may be the holder.
      EXPECT_EQ(second.error().os_error().code, umask == "022" ? 0 : EWOULDBLOCK);
      const platform::UniqueFd other(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(other.ok());
      EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "the file the name leads to is not the one held";
    }
  }
}

// A drive mounted so that its files are another account's, or that everyone may change them,
// is refused with that cause at once: never a loop that ends blaming another launcher.
TEST(ExfatDrive, ADriveMountedForOthersIsRefusedWithItsCause) {
  struct Case {
    std::string name;
    std::string umask;
    uid_t owner;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"everyone may change its files", "000", ::geteuid(),
       "other people on this computer can change it, as they can every file of the drive it is on (the drive was "
       "mounted so); mount the drive for your own account alone, or choose a folder on another drive"},
      {"its files are another account's", "000", test::kOtherAccount,
       "it belongs to another account, as does every file of the drive it is on (the drive was mounted so); mount "
       "the drive for your own account, or choose a folder on another drive"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    const test::ExfatDisk disk(dir / "drive", k.umask, k.owner, k.owner);
    if (!disk.mounted()) GTEST_SKIP() << "no exFAT drive: " << disk.why();
    const fs::path game = disk / "Mirandel";
    auto lock = lock_game_folder(game);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().op(), io_op::open);
    EXPECT_EQ(lock.error().display(),
              "could not open " + path_display(state_dir(game) / kLockFileName) + ": " + k.cause);
  }
}

// A drive that lets every account read its files lets another account open the lock file and
// hold its lock, which the mount gives no way to prevent: the refusal then says that another
// program or account holds the folder, not that another launcher of the player's updates it.
// Mounted for the player alone, the other account cannot open the file and the lock is taken.
TEST(ExfatDrive, ALockAnotherAccountMayHoldIsNamedAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "a process of another account needs root";
  for (const auto& [modes, others_open] : std::vector<std::pair<std::string, bool>>{{"022", true}, {"077", false}}) {
    SCOPED_TRACE("umask=" + modes);
    test::TempDir dir;
    const test::ExfatDisk disk(dir / "drive", modes);
    if (!disk.mounted()) GTEST_SKIP() << "no exFAT drive: " << disk.why();
    // The drive's folders are the way to it: open to the other account as the mount leaves them.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path game = disk / "Mirandel";
    const fs::path lock_file = state_dir(game) / kLockFileName;
    ASSERT_TRUE(lock_game_folder(game)) << "the lock file is made";
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const char* path = lock_file.c_str();
    // Holds the lock until the test closes its end of `go`.
    const int holder = test::start_as_other_account([&] {
      ::close(ready[0]);
      ::close(go[1]);
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) return false;
      while (::read(go[0], &byte, 1) > 0) {
      }
      return true;
    });
    ::close(ready[1]);
    ::close(go[0]);
    ASSERT_GT(holder, 0);
    pollfd answer{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&answer, 1, 10'000), 1) << "the other account's process never said whether it holds the lock";
    char byte = 0;
    const bool holds = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    EXPECT_EQ(holds, others_open);
    auto lock = lock_game_folder(game);
    ::close(go[1]);
    EXPECT_EQ(test::finish_other_account(holder), others_open);
    if (!others_open) {
      EXPECT_TRUE(lock) << lock.error().display();
      continue;
    }
    ASSERT_FALSE(lock) << "the lock was taken while another account held it";
    EXPECT_EQ(lock.error().op(), io_op::lock);
    EXPECT_EQ(lock.error().display(),
              "could not lock " + path_display(lock_file) +
                  ": another program, or another account on this computer, holds the game folder: every account may "
                  "open this file, as every file of the drive it is on (the drive was mounted so); close that "
                  "program and try again, or mount the drive for your own account alone");
  }
}

}  // namespace
}  // namespace tarvo::core
