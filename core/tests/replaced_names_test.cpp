// What a commit does with the other names (hard links) of the old build files it replaces or
// deletes: inside the game folder they go, one log line each, wherever they are and whatever they
// are called; outside it, behind a link of the player's, and at a path the new build keeps, they
// stay. A hard link of the player's own file is made without root, so this runs for everyone; the
// other account's link, with a real Play and repair, is in the launcher's tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "game_builds.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/planner.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;

TEST(FinishCommit, AReplacedOrDeletedBuildFileKeepsNoOtherNameInTheGameFolder) {
  test::BuildServer server;
  test::TempDir dir;
  const fs::path game = dir / "game";
  const Files v1 = {{"bin/game", "the old game"},
                    {"lib/libwho.so", "the game's library"},
                    {"notes.txt", "old notes"},
                    {"same.txt", "alike"},
                    {"twin.txt", "alike"},
                    {"data/old.pak", "only in v1"}};
  const Files v2 = {{"bin/game", "the new game"},
                    {"lib/libwho.so", "the game's library"},
                    {"notes.txt", "new notes"},
                    {"same.txt", "changed"},
                    {"twin.txt", "alike"}};
  const auto from = server.build("v1", v1);
  const auto to = server.build("v2", v2);
  test::install_build(game, from, v1);

  const auto link = [](const fs::path& file, const fs::path& name) {
    fs::create_directories(name.parent_path());
    ASSERT_EQ(::link(file.c_str(), name.c_str()), 0) << name;
  };
  // Other names of files the commit replaces or deletes, where the loader or an interpreter looks
  // (beside the build's library, deep in a folder of the player's), and where no one looks.
  link(game / "notes.txt", game / "lib" / "libm.so.6");
  link(game / "notes.txt", game / "mods" / "a" / "b" / "c" / "d" / "util.cpython-311-x86_64-linux-gnu.so");
  link(game / "bin" / "game", game / "bin" / "game.bak");
  link(game / "data" / "old.pak", game / "lib" / "old.so");
  // What is not the game folder's: outside it, and behind a link of the player's leading out.
  link(game / "notes.txt", dir / "outside" / "notes-copy.txt");
  link(game / "notes.txt", dir / "elsewhere" / "libm.so.6");
  fs::create_directory_symlink(dir / "elsewhere", game / "linked");
  // A build file the new build keeps as it is, another name of one it replaces.
  ASSERT_EQ(::unlink((game / "twin.txt").c_str()), 0);
  link(game / "same.txt", game / "twin.txt");
  test::write_file(game / "mods" / "mine.txt", "the player's own");

  ProgressState progress{[](const ProgressSnapshot&) {}, JobKind::Update};
  auto plan = plan_update(game, std::make_shared<const Manifest>(to.manifest),
                          std::make_shared<const std::vector<std::uint8_t>>(to.bytes),
                          PlanContext{std::make_shared<TransferControl>(), progress, {}, 2, false});
  ASSERT_TRUE(plan) << plan.error().display();
  test::stage_by_hand(game, *plan, v2);
  log::Capture log;
  ASSERT_TRUE(commit_update(game, *plan, "live", progress));

  Files want = v2;
  want.emplace("linked@", (dir / "elsewhere").string());
  want.emplace("mods/mine.txt", "the player's own");
  for (const std::string folder : {"bin/", "lib/", "mods/", "mods/a/", "mods/a/b/", "mods/a/b/c/", "mods/a/b/c/d/"}) {
    want.emplace(folder, "");
  }
  EXPECT_EQ(test::tree_of(game), want);
  EXPECT_EQ(test::read_file(dir / "outside" / "notes-copy.txt"), "old notes") << "a name outside the game folder";
  EXPECT_EQ(test::read_file(dir / "elsewhere" / "libm.so.6"), "old notes") << "a name behind the player's link";

  std::vector<std::string> told;
  for (const auto& line : log.lines()) {
    if (line.message.find("another name of a build file") != std::string::npos) told.push_back(line.message);
  }
  std::ranges::sort(told);
  const auto line = [&](const std::string& path) {
    return "deleted " + (game / path).string() + ": another name of a build file being replaced or deleted";
  };
  EXPECT_EQ(told, (std::vector<std::string>{line("bin/game.bak"), line("lib/libm.so.6"), line("lib/old.so"),
                                            line("mods/a/b/c/d/util.cpython-311-x86_64-linux-gnu.so")}));
}

}  // namespace
}  // namespace tarvo::core
