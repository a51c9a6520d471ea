// game-view: the shape of a game's view the launcher prints is the one the pages' types were
// generated from (frontend/src/rail/gameViewShape.jsonl); a field, state or enum value added on
// either side alone fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarvo/testing/tool_process.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(std::istream& in) {
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

TEST(GameViewCommand, PrintsTheShapeThePagesTypesWereGeneratedFrom) {
  const test::ToolResult result = test::run_tool(TARVO_HEADLESS_EXE, {"game-view"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream printed(result.out);
  std::ifstream kept(fs::path(TARVO_FRONTEND_DIST).parent_path() / "src" / "rail" / "gameViewShape.jsonl");
  ASSERT_TRUE(kept) << "frontend/src/rail/gameViewShape.jsonl is missing";
  EXPECT_EQ(lines(printed), lines(kept))
      << "the view changed: regenerate the pages' types with "
         "`tarvo-headless game-view | npm run game-view-types` in frontend/";
}

TEST(GameViewCommand, TakesNoArguments) {
  const test::ToolResult result = test::run_tool(TARVO_HEADLESS_EXE, {"game-view", "extra"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("unexpected argument 'extra'"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tarvo::launcher
