// How Play names an entry of another account that it refuses: as one the game uses only when a
// path of the build runs through it, never because its name is where a build path begins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "play_fixture.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

TEST(PlayRefusal, AnEntryNamedLikeTheStartOfABuildPathIsNotToldAsOneTheGameUses) {
  if (::geteuid() != 0) GTEST_SKIP() << "an entry of another account needs root";
  struct Row {
    const char* entry;
    const char* told;
  };
  // The build has bin/game and data/a.txt.
  const Row rows[] = {
      {"dat", ", in a folder the game loads its files from."},
      {"bi", ", in a folder the game loads its files from."},
      {"data", ", which the game uses."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    test::PlayFixture game;
    ASSERT_TRUE(game.start());
    game.install();
    const fs::path entry = game.game_dir() / row.entry;
    if (!fs::exists(entry)) test::write_file(entry, "theirs");
    ASSERT_EQ(::chown(entry.c_str(), test::kOtherAccount, test::kOtherAccount), 0);
    const auto outcome = play(*game.launcher, "mirandel");
    ASSERT_FALSE(outcome) << "another account's entry was let through";
    EXPECT_EQ(outcome.error(), "Other people on this computer can change " + entry.string() + row.told +
                                   " Move it out of the game's folder, then try again.");
  }
}

}  // namespace
}  // namespace tarvo::launcher
