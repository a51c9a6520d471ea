// The player-log folder: only plain names below the configuration folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "session_env.hpp"
#include "tarvo/launcher/play/player_log.hpp"

namespace tarvo::launcher {
namespace {

TEST(PlayerLogDir, PlainNamesBelowTheConfigurationFolderOthersNone) {
  // The session's config() folder is the base that every found directory is compared against.
  test::TempSession session;
  struct Case {
    std::string company, product;
    bool found;
  };
  // A "." or ".." part, an empty part, a slash or an embedded NUL (the three-byte product) must
  // give no folder, while "..." is an ordinary name and is accepted.
  const Case cases[] = {
      {"Palvenstra Games", "Mirandel", true}, {"..", "Mirandel", false}, {"Palvenstra", ".", false},
      {"", "Mirandel", false},                {"a/b", "c", false},       {"a", std::string("b\0c", 3), false},
      {"...", "x", true},
  };
  for (const auto& c : cases) {
    auto dir = player_log_dir(PlayerLog{c.company, c.product});
    // Stops at the first wrong case and prints it as company|product.
    ASSERT_EQ(dir.has_value(), c.found) << c.company << "|" << c.product;
    if (dir) {
      EXPECT_EQ(*dir, session.config() / c.company / c.product);
    }
  }
  // player_log_path appends Player.log to the folder it is given.
  EXPECT_EQ(player_log_path("/x/y"), std::filesystem::path("/x/y/Player.log"));
}

}  // namespace
}  // namespace tarvo::launcher
