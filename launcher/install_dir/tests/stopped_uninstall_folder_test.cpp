// Another game's folder whose uninstall stopped with the build's files still there (its mark still
// lists them) is still that game's: choosing it for this game is refused, and nothing of the
// other game is deleted nor forgotten. Only a folder whose uninstall left nothing but the
// launcher's own folder is given way (the rows of move_test).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game_builds.hpp"
#include "launcher_fixture.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/launcher/install_dir/move.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

TEST(StoppedUninstallFolder, AnotherGamesFolderStillHoldingItsFilesIsNeverTakenNorEmptied) {
  test::BuildServer server;
  const test::Files files = {{"run/solace", "solace"}, {"pak/a.pak", "a"}, {"pak/b.pak", "b"}};
  const auto build = server.build("s1", files);
  test::TempDir root;
  const fs::path folder = root / "Solace";
  test::install_build(folder, build, files, true);
  // The uninstall stops at a game file: a folder where the build has a file.
  fs::remove(folder / "pak" / "b.pak");
  fs::create_directory(folder / "pak" / "b.pak");
  ASSERT_FALSE(core::delete_install_files(folder));
  ASSERT_TRUE(fs::exists(core::uninstall_mark_file(folder)));
  // What stood in the way is gone since: a deletion finished now would take every file left.
  fs::remove(folder / "pak" / "b.pak");
  const auto left = test::tree_of(folder);
  ASSERT_EQ(left.count("run/solace"), 1u) << "the uninstall went further than its first file";

  test::LauncherFixture fixture;
  const LauncherPtr launcher = fixture.start();
  ASSERT_TRUE(launcher);
  launcher->set_install_dir("solace", folder);

  const auto chosen = choose_install_dir_blocking(*launcher, "mirandel", folder.string(), false);
  EXPECT_FALSE(chosen) << "the other game's folder was taken";
  EXPECT_EQ(test::tree_of(folder), left) << "choosing the folder deleted the other game's files";
  ASSERT_TRUE(release_uninstalled_folder(*launcher, "mirandel", folder));
  EXPECT_EQ(test::tree_of(folder), left) << "giving the folder way deleted the other game's files";
  EXPECT_EQ(launcher->install_dir("solace"), folder) << "the other game no longer names its folder";
}

}  // namespace
}  // namespace tarvo::launcher
