// `tarvo-headless launcher --windows fake:DIR` watches the game it plays: a copy that freezes
// long enough ends with game-exited "hung", its run record keeps the hang and the capture, and
// the capture lies in the run's folder.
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

// Builds a game whose only file is the fake game program, then drives the launcher mode over
// standard input. The game hangs, and the test checks how the launcher reports and records it.
TEST(WatchCommands, ACopyThatFreezesFor20sEndsHungWithACapture) {
  test::TempDir dir;
  test::GameServer server;
  // The fake game program is packed as bin/game, and that path is set as the build's executable.
  pack::BuildSpec spec = test::build_spec("b1", {{"bin/game", test::read_file(TARVO_FAKEGAME_EXE)}});
  spec.exe = "bin/game";
  test::build_with(server.root(), spec);
  server.publish("live", "b1");
  const fs::path config = dir.path() / "launcher.json";
  // The launcher config lists the one game, "mirandel", whose folder name is Mirandel.
  test::write_file(config, server.launcher_config(R"([{"id":"mirandel","name":"Mirandel","folderName":"Mirandel"}])"));
  // A window at once, frozen (no answer to pings) from half a second for 20 s, then a few
  // seconds of normal play.
  test::write_file(dir.path() / "fakegame.json",
                   R"({"window":{"afterMs":0},"hangs":[{"fromMs":500,"forMs":20000}],"answersPing":false,"exitAfterMs":23000})");
  const fs::path windows = dir.path() / "windows";
  fs::create_directories(windows);
  ::setenv("TARVO_FAKEGAME", (dir.path() / "fakegame.json").c_str(), 1);
  ::setenv("TARVO_FAKE_WINDOWS", windows.c_str(), 1);

  const fs::path game = dir.path() / "games" / "Mirandel";
  const fs::path data = dir.path() / "data";
  // Five commands, one per line. The game path is JSON-encoded with to_compact, so quotes and
  // backslashes in it stay valid. end_stuck_game comes before any install, so it must answer "not
  // installed".
  const std::string input = fmt::format(
      "[\"end_stuck_game\",\"mirandel\"]\n[\"choose_install_dir\",\"mirandel\",{},true]\n[\"wait\",\"job-finished\",60]\n"
      "[\"play\",\"mirandel\"]\n[\"wait\",\"game-exited\",120]\n",
      core::json::to_compact(game.string()));
  const test::ToolResult result = test::run_tool_with_input(
      TARVO_HEADLESS_EXE,
      {"launcher", "--config", config.string(), "--data", data.string(), "--windows", "fake:" + windows.string()}, input);
  ::unsetenv("TARVO_FAKE_WINDOWS");
  ASSERT_EQ(result.status, 0) << result.err;

  std::vector<std::string> answers;
  std::vector<std::string> exits;
  // Splits standard output into lines. A last line with no newline is taken up to the end, because
  // substr with npos minus start reads the rest.
  for (std::size_t start = 0; start < result.out.size();) {
    const std::size_t end = result.out.find('\n', start);
    const std::string line = result.out.substr(start, end - start);
    if (line.starts_with(R"({"op":)")) answers.push_back(line);
    if (line.starts_with(R"({"emit":"game-exited")")) exits.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Each of the five commands gets one {"op":...} answer. Events such as game-exited are emitted
  // lines and are not counted as answers.
  ASSERT_EQ(answers.size(), 5u) << result.out;
  EXPECT_EQ(answers[0], R"({"op":"end_stuck_game","error":"not installed"})");
  EXPECT_EQ(answers[3], R"({"op":"play","ok":{"kind":"launched"}})");
  EXPECT_EQ(answers[4], R"({"op":"wait","ok":true})");
  ASSERT_EQ(exits.size(), 1u) << result.out;
  // Although it hung, the game still exits with code 0, and the event records hung as true.
  EXPECT_TRUE(exits[0].ends_with(R"("exitCode":0,"hung":true}})")) << exits[0];

  // runs.json is checked as text in its pretty-printed form, with a space after each colon.
  const std::string runs = test::read_file(data / "runs" / "runs.json");
  EXPECT_NE(runs.find(R"("captured": true)"), std::string::npos) << runs;
  EXPECT_NE(runs.find(R"("busy": false)"), std::string::npos) << runs;
  EXPECT_NE(runs.find(R"("firstWindowMs": )"), std::string::npos) << runs;
  // firstWindowMs must be present and not null.
  EXPECT_EQ(runs.find(R"("firstWindowMs": null)"), std::string::npos) << runs;
  std::size_t captures = 0;
  // Counts the run folders whose capture folder holds all three files. Exactly one such folder
  // must exist.
  for (const auto& entry : fs::directory_iterator(data / "runs")) {
    if (!entry.is_directory()) continue;
    captures += fs::exists(entry.path() / "capture" / "capture.json") && fs::exists(entry.path() / "capture" / "game.dmp") &&
                        fs::exists(entry.path() / "capture" / "modules.txt")
                    ? 1
                    : 0;
  }
  EXPECT_EQ(captures, 1u);
  EXPECT_NE(result.err.find("hang captured"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tarvo::launcher
