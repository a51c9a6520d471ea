// The engine on a real exFAT drive mounted through FUSE, the way players keep games on a disk they
// share with Windows: the drive gives every file the owner and mode of its mount, whatever the
// launcher asks for, and folds letter case, with an inode number of its own for each spelling
// looked up. The folder lock, an install, an update that changes only the case of a file and of
// a folder, and a repair must all work there, and the player's own files must stay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "exfat_disk.hpp"
#include "game_builds.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/install.hpp"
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
    const test::ExfatDisk disk(e.dir / "drive", "umask=" + umask);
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

}  // namespace
}  // namespace tarvo::core
