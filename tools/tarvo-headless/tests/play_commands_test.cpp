// `tarvo-headless launcher` plays a game it installed: play and play_another answer the
// outcome, tray_play answers null, and each end of play's copy arrives as game-exited.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game_server.hpp"
#include "tarvo/core/json.hpp"
#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// The fake game binary is packed as `bin/game` and made the build's executable, so play actually
// starts a process.
TEST(PlayCommands, PlayAndTheTraysPlayStartTheInstalledGame) {
  test::TempDir dir;
  test::GameServer server;
  pack::BuildSpec spec = test::build_spec("b1", {{"bin/game", test::read_file(TARVO_FAKEGAME_EXE)}});
  spec.exe = "bin/game";
  test::build_with(server.root(), spec);
  server.publish("live", "b1");
  const fs::path config = dir.path() / "launcher.json";
  test::write_file(config, server.launcher_config(R"([{"id":"mirandel","name":"Mirandel","folderName":"Mirandel"}])"));
  // The file tells the fake game to exit with code 5; the variable is set in this process, so the
  // driver and the game it starts inherit it.
  test::write_file(dir.path() / "fakegame.json", R"({"exitCode":5})");
  ::setenv("TARVO_FAKEGAME", (dir.path() / "fakegame.json").c_str(), 1);

  const fs::path game = dir.path() / "games" / "Mirandel";
  // The order is: install, play and wait for its exit, tray_play and wait, play an unknown id,
  // then play_another with no wait after it.
  const std::string input = fmt::format(
      "[\"choose_install_dir\",\"mirandel\",{},true]\n[\"wait\",\"job-finished\",60]\n"
      "[\"play\",\"mirandel\"]\n[\"wait\",\"game-exited\",60]\n"
      "[\"tray_play\",\"mirandel\"]\n[\"wait\",\"game-exited\",60]\n[\"play\",\"nobody\"]\n"
      "[\"play_another\",\"mirandel\"]\n",
      core::json::to_compact(game.string()));
  const test::ToolResult result = test::run_tool_with_input(
      TARVO_HEADLESS_EXE, {"launcher", "--config", config.string(), "--data", (dir.path() / "data").string()}, input);
  ASSERT_EQ(result.status, 0) << result.err;

  std::vector<std::string> answers;
  std::size_t exits = 0;
  std::size_t outcomes = 0;
  // Splits the output into lines. Lines starting with `{"op":` are answers; only game-exited lines
  // with exactly code 5, 0 seconds and not hung are counted. A last line with no newline is still
  // read before the `npos` break.
  for (std::size_t start = 0; start < result.out.size();) {
    const std::size_t end = result.out.find('\n', start);
    const std::string line = result.out.substr(start, end - start);
    if (line.starts_with(R"({"op":)")) answers.push_back(line);
    if (line == R"({"emit":"game-exited","payload":{"gameId":"mirandel","seconds":0,"exitCode":5,"hung":false}})") ++exits;
    if (line.starts_with(R"({"emit":"play-outcome")")) ++outcomes;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The 8 answers are choose_install_dir, wait, play, wait, tray_play, wait, play of "nobody" and
  // play_another.
  ASSERT_EQ(answers.size(), 8u) << result.out;
  EXPECT_EQ(answers[2], R"({"op":"play","ok":{"kind":"launched"}})");
  EXPECT_EQ(answers[3], R"({"op":"wait","ok":true})");
  EXPECT_EQ(answers[4], R"({"op":"tray_play","ok":null})");
  EXPECT_EQ(answers[5], R"({"op":"wait","ok":true})");
  EXPECT_EQ(answers[6], R"({"op":"play","error":"not installed"})");
  EXPECT_EQ(answers[7], R"({"op":"play_another","ok":{"kind":"launched"}})");
  // Two matching exits, one for each run followed by a wait on game-exited.
  EXPECT_EQ(exits, 2u) << result.out;
  EXPECT_EQ(outcomes, 0u) << "a started game needs no explanation";
}

}  // namespace
}  // namespace tarvo::launcher
