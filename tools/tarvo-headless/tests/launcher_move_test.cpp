// `tarvo-headless launcher` moving and uninstalling a game it installed: move_install answers
// the outcome's kind, uninstall_game the view, and a refusal its sentence.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apply_support.hpp"
#include "game_server.hpp"
#include "tarvo/core/json.hpp"
#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> answers_of(const std::string& out) {
  std::vector<std::string> answers;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    if (line.starts_with(R"({"op":)")) answers.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return answers;
}

TEST(LauncherMove, InstallMoveAndUninstallFromOutside) {
  test::TempDir dir;
  test::GameServer server;
  server.build("b1", {{"game.bin", "game"}, {"data/a.bin", "alpha"}});
  server.publish("live", "b1");
  test::write_file(dir / "launcher.json",
                   server.launcher_config(R"([{"id":"mirandel","name":"Mirandel","folderName":"Mirandel"}])"));
  fs::create_directories(dir / "data");
  const fs::path first = dir / "games" / "Mirandel";
  const fs::path second = dir / "other" / "Mirandel";
  const std::string input = fmt::format(
      "[\"move_install\",\"mirandel\",{0}]\n"
      "[\"choose_install_dir\",\"mirandel\",{0},true]\n[\"wait\",\"job-finished\",60]\n"
      "[\"move_install\",\"mirandel\",{0}]\n[\"move_install\",\"mirandel\",{1}]\n"
      "[\"uninstall_game\",\"mirandel\"]\n",
      core::json::to_compact(first.string()), core::json::to_compact(second.string()));
  const test::ToolResult result = test::run_tool_with_input(
      TARVO_HEADLESS_EXE,
      {"launcher", "--config", (dir / "launcher.json").string(), "--data", (dir / "data").string()}, input);
  ASSERT_EQ(result.status, 0) << result.err;

  const std::vector<std::string> answers = answers_of(result.out);
  ASSERT_EQ(answers.size(), 6u) << result.out;
  EXPECT_EQ(answers[0], R"({"op":"move_install","error":"The game is not installed."})");
  EXPECT_EQ(answers[2], R"({"op":"wait","ok":true})");
  EXPECT_EQ(answers[3], R"({"op":"move_install","ok":{"kind":"unchanged"}})");
  EXPECT_EQ(answers[4], R"({"op":"move_install","ok":{"kind":"moved"}})");
  EXPECT_TRUE(answers[5].starts_with(R"({"op":"uninstall_game","ok":{)")) << answers[5];
  EXPECT_NE(answers[5].find(R"("state":{"kind":"notInstalled")"), std::string::npos) << answers[5];
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second / "game.bin"));
}

}  // namespace
}  // namespace tarvo::launcher
