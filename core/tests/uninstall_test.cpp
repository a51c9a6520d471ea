// Uninstalling: the build's files and the folders it leaves empty go, the state folder goes,
// and whatever the player or the game added stays with the folders that hold it.
#include "tarvo/core/uninstall.hpp"

#include <gtest/gtest.h>

#include "exfat_disk.hpp"
#include "game_builds.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/install.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;
using Tree = std::map<std::string, std::string>;

TEST(DeleteInstall, RemovesTheBuildAndKeepsWhatItDoesNotList) {
  struct Case {
    std::string name;
    Files build;
    std::vector<std::string> dirs;
    Files added;            // written after the install
    std::vector<std::string> removed_by_hand;  // build files already gone
    bool game_folder_stays;
    Tree left;
  };
  const std::vector<Case> cases = {
      {"an extra file keeps its folders and the game folder",
       {{"game.bin", "g"}, {"data/a.pak", "a"}, {"data/sub/b.pak", "b"}, {"other/c.pak", "c"}},
       {},
       {{"data/sub/screenshot.png", "the player's"}},
       {},
       true,
       {{"data/", ""}, {"data/sub/", ""}, {"data/sub/screenshot.png", "the player's"}}},
      {"listed folders go when empty, their parents only when listed too",
       {{"a/b/c.dat", "c"}},
       {"x/y"},
       {},
       {},
       true,
       {{"x/", ""}}},
      {"a file already missing is passed over",
       {{"a.txt", "a"}, {"deep/er/b.txt", "b"}},
       {},
       {},
       {"deep/er/b.txt"},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BuildServer server;
    pack::BuildSpec spec = test::build_spec("v1", c.build);
    spec.dirs = c.dirs;
    const auto build = test::build_with(server.root(), spec);
    test::TempDir dir;
    const fs::path game = dir / "game";
    test::install_build(game, build, c.build);
    for (const std::string& d : c.dirs) fs::create_directories(game / d);
    for (const auto& [path, content] : c.added) test::write_file(game / path, content);
    for (const std::string& path : c.removed_by_hand) fs::remove(game / path);

    ASSERT_TRUE(delete_install_files(game));
    EXPECT_FALSE(fs::exists(state_dir(game)));
    EXPECT_EQ(fs::exists(game), c.game_folder_stays);
    if (c.game_folder_stays) {
      EXPECT_EQ(test::tree_of(game), c.left);
    }
  }
}

TEST(DeleteInstall, WithoutAReadableManifestOnlyTheStateFolderGoes) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged manifest" : "no manifest");
    test::BuildServer server;
    const Files files = {{"a.txt", "a"}, {"b/c.txt", "c"}};
    const auto build = server.build("v1", files);
    test::TempDir dir;
    test::install_build(dir.path(), build, files);
    if (damaged) {
      test::write_file(state_dir(dir.path()) / "manifest.json.zst", "not zstd");
    } else {
      fs::remove(state_dir(dir.path()) / "manifest.json.zst");
    }
    ASSERT_TRUE(delete_install_files(dir.path()));
    EXPECT_FALSE(fs::exists(state_dir(dir.path())));
    EXPECT_EQ(test::tree_of(dir.path()), test::tree_of_build(files));
  }
  // A folder holding nothing but a state folder is removed whole.
  test::TempDir dir;
  fs::create_directories(state_dir(dir / "game") / "staging/v2/files");
  ASSERT_TRUE(delete_install_files(dir / "game"));
  EXPECT_FALSE(fs::exists(dir / "game"));
}

TEST(DeleteInstall, NeverReachesThroughALinkInTheStateFolder) {
  test::BuildServer server;
  const Files files = {{"a.txt", "a"}};
  const auto build = server.build("v1", files);
  test::TempDir outside;
  test::write_file(outside / "keep/me.txt", "not the game's");
  test::TempDir dir;
  test::install_build(dir.path(), build, files);
  fs::create_directories(staging_dir(dir.path()));
  fs::create_directory_symlink(outside / "keep", staging_dir(dir.path()) / "v9");

  ASSERT_TRUE(delete_install_files(dir.path()));
  EXPECT_FALSE(fs::exists(dir.path()));
  EXPECT_EQ(test::read_file(outside / "keep/me.txt"), "not the game's");
}

// On an exFAT drive through FUSE an unlinked file that is still open stays in its folder as a
// hidden entry: the folder lock handed to the deletion is let go before the state folder goes.
TEST(DeleteInstall, OnAnExfatDriveTheStateFolderGoesWithItsLock) {
  test::TempDir dir;
  const test::ExfatDisk disk(dir / "drive", "022");
  if (!disk.mounted()) GTEST_SKIP() << "no exFAT drive: " << disk.why();
  test::BuildServer server;
  const Files files = {{"a.txt", "a"}, {"b/c.txt", "c"}};
  const auto build = server.build("v1", files);
  const fs::path game = disk / "Games" / "Mirandel";
  test::install_build(game, build, files);
  test::write_file(game / "saves" / "slot1", "mine");
  auto lock = lock_game_folder(game);
  ASSERT_TRUE(lock) << lock.error().display();

  const auto deleted = delete_install_files(game, std::move(*lock));
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_FALSE(fs::exists(state_dir(game)));
  EXPECT_EQ(test::tree_of(game), (Tree{{"saves/", ""}, {"saves/slot1", "mine"}}));
}

// A stop anywhere after the mark leaves a folder that holds no installed build but still knows
// the build's files; the next run deletes exactly those and nothing of the player's.
TEST(DeleteInstall, AGameFileThatCannotGoLeavesTheMarkAndTheNextRunCarriesOn) {
  test::BuildServer server;
  const Files files = {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}};
  const auto build = server.build("v1", files);
  test::TempDir dir;
  test::install_build(dir.path(), build, files);
  test::write_file(dir / "saves/slot1", "mine");
  // A folder where the build has a file cannot be deleted as a file.
  fs::remove(dir / "b.txt");
  fs::create_directory(dir / "b.txt");

  auto deleted = delete_install_files(dir.path());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().op(), io_op::remove);
  EXPECT_EQ(deleted.error().path(), (dir / "b.txt").string());
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_TRUE(fs::exists(dir / "c.txt"));
  // No installed build any more, but the list survives.
  EXPECT_FALSE(*read_install_state(dir.path()));
  EXPECT_FALSE(*read_local_manifest(dir.path()));
  EXPECT_TRUE(uninstall_pending(dir.path()));
  auto list = read_uninstall_manifest(dir.path());
  ASSERT_TRUE(list && *list);
  EXPECT_EQ((*list)->build_id, "v1");

  // Once the obstacle is gone, running it again finishes the job with the same list.
  fs::remove(dir / "b.txt");
  test::write_file(dir / "b.txt", "b");
  ASSERT_TRUE(delete_install_files(dir.path()));
  EXPECT_FALSE(uninstall_pending(dir.path()));
  EXPECT_EQ(test::tree_of(dir.path()), (Tree{{"saves/", ""}, {"saves/slot1", "mine"}}));
}

// Installing again over a deletion that stopped: the mark goes, so nothing later deletes the
// new install in its name.
TEST(DeleteInstall, AnInstallOverAStoppedDeletionDropsItsMark) {
  test::BuildServer server;
  const Files files = {{"a.txt", "a"}, {"b.txt", "b"}};
  const auto build = server.build("v1", files);
  test::TempDir dir;
  test::install_build(dir.path(), build, files);
  fs::remove(dir / "b.txt");
  fs::create_directory(dir / "b.txt");
  ASSERT_FALSE(delete_install_files(dir.path()));
  ASSERT_TRUE(uninstall_pending(dir.path()));
  fs::remove(dir / "b.txt");

  ASSERT_TRUE(drop_uninstall_mark(dir.path()));
  EXPECT_FALSE(fs::exists(uninstall_mark_file(dir.path())));
  EXPECT_FALSE(uninstall_pending(dir.path()));
  ASSERT_TRUE(drop_uninstall_mark(dir.path())) << "a missing mark is fine";
}

}  // namespace
}  // namespace tarvo::core
