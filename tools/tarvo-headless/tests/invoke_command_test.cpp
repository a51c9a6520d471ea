// The pages' commands from a terminal: `tarvo-headless invoke`, the driver's "invoke"
// operation, and `tarvo-headless commands`, whose table the front-end's fake back-end follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarvo/core/json.hpp"
#include "tarvo/core/json_value.hpp"
#include "tarvo/launcher/settings/settings.hpp"
#include "tarvo/pack/sign.hpp"
#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// Keeps empty lines. A final newline adds no empty element because getline stops at end-of-input.
std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Each command name is followed by an optional JSON argument and answered on its own line as "ok
// <json>" or "err <json string>". Any err makes the exit status 1.
TEST(InvokeCommand, AnswersEachCallOnItsOwnLine) {
  test::TempDir data;
  const test::ToolResult result = test::run_tool(
      TARVO_HEADLESS_EXE, {"invoke", "--data", data.path().string(), "start_install", R"({"gameId":"mirandel"})"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "err \"Choose an install folder first.\"\n");

  // --pick supplies the folder picker's answer. Calls after an err still run, and "Bootstrap"
  // fails because the command name does not match any command.
  const test::ToolResult mixed = test::run_tool(
      TARVO_HEADLESS_EXE, {"invoke", "--data", data.path().string(), "--pick", "/srv/games", "pick_folder",
                           "open_url", R"({"url":"https://a.test/$(id);\"x\""})", "Bootstrap", "update_settings",
                           R"({"patch":[null,0]})"});
  EXPECT_EQ(mixed.status, 1) << mixed.err;
  EXPECT_EQ(lines(mixed.out), (std::vector<std::string>{
                                  R"(ok "/srv/games")", "ok null", R"(err "command Bootstrap not found")",
                                  "ok " + load_settings(data.path() / "settings.json").serialize()}));
  // Picker and opener requests go to stderr as JSON. The link keeps its shell characters and
  // quotes as they were given.
  EXPECT_NE(mixed.err.find(R"({"picker":"folder","title":null})"), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find(R"({"opener":"url","target":"https://a.test/$(id);\"x\""})"), std::string::npos)
      << mixed.err;

  // --window pet checks every call against that window's permissions: pet_dragging passes,
  // start_install is refused.
  const test::ToolResult pet = test::run_tool(
      TARVO_HEADLESS_EXE, {"invoke", "--data", data.path().string(), "--window", "pet", "pet_dragging",
                           R"({"on":true})", "start_install", R"({"gameId":"mirandel"})"});
  EXPECT_EQ(lines(pet.out),
            (std::vector<std::string>{"ok null", R"(err "command start_install not allowed for window pet")"}));
  // invoke with no command, and invoke with an unknown option, both end with usage status 2.
  EXPECT_EQ(test::run_tool(TARVO_HEADLESS_EXE, {"invoke", "--data", data.path().string()}).status, 2);
  EXPECT_EQ(test::run_tool(TARVO_HEADLESS_EXE, {"invoke", "--bogus", "bootstrap"}).status, 2);
}

// The driver's invoke operation takes the command, its argument object and an optional window
// name. The ftp link is refused by open_url itself, not by the permission check.
TEST(InvokeCommand, TheDriverInvokesThroughTheSamePermissionCheck) {
  test::TempDir dir;
  const pack::SigningKey key = pack::SigningKey::generate("k1");
  test::write_file(dir.path() / "launcher.json",
                   R"({"cdn":[")" + (dir.path() / "server").string() + R"("],"trustedKeys":[{"kid":"k1","public":")" +
                       key.public_base64() + R"("}],"games":[{"id":"mirandel","name":"Mirandel","folderName":"M"}]})");
  const test::ToolResult result = test::run_tool_with_input(
      TARVO_HEADLESS_EXE,
      {"launcher", "--config", (dir.path() / "launcher.json").string(), "--data", (dir.path() / "data").string()},
      R"(["invoke","open_url",{"url":"ftp://x"}])" "\n"
      R"(["invoke","pet_hitbox",{"x":1,"y":2,"w":3,"h":4},"pet"])" "\n"
      R"(["invoke","start_install",{"gameId":"mirandel"},"pet"])" "\n");
  std::vector<std::string> answers;
  // Only answer lines are kept; the tray and window lines the driver prints are dropped.
  for (const std::string& line : lines(result.out)) {
    if (line.starts_with(R"({"op":)")) answers.push_back(line);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"op":"invoke","error":"Only web links can be opened."})",
                                               R"({"op":"invoke","ok":null})",
                                               R"({"op":"invoke","error":"command start_install not allowed for window pet"})"}))
      << result.err;
}

// The front-end's fake back-end lists the commands; both tables agree on names, order and
// arguments.
TEST(CommandsCommand, PrintsTheTableTheFrontEndFollows) {
  // Every printed row must say it runs on "ui" or "async", with "main" as its first window. Only
  // name and args are compared with the front-end's table.
  const test::ToolResult result = test::run_tool(TARVO_HEADLESS_EXE, {"commands"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> rows = lines(result.out);
  // The fake table lives in the front-end's e2e/fake folder, found from the parent of
  // TARVO_FRONTEND_DIST.
  std::ifstream file(fs::path(TARVO_FRONTEND_DIST).parent_path() / "e2e" / "fake" / "commands.json");
  std::stringstream text;
  text << file.rdbuf();
  const auto fake = core::json::parse<core::json::Value>(text.str());
  ASSERT_TRUE(fake) << fake.error().text();
  std::vector<std::string> expected;
  // Fake rows are compared whole, re-serialized compactly so the file's spacing does not matter,
  // so each fake row may hold only name and args.
  for (const core::json::Value& row : *fake->as_array()) expected.push_back(core::json::to_compact(row));

  std::vector<std::string> printed;
  for (const std::string& line : rows) {
    const auto row = core::json::parse<core::json::Value>(line);
    ASSERT_TRUE(row) << line;
    const std::string runs = *row->find("runs")->as_string();
    EXPECT_TRUE(runs == "ui" || runs == "async") << line;
    EXPECT_EQ(*row->find("windows")->as_array()->front().as_string(), "main") << line;
    core::json::Value::Object names;
    names["name"] = *row->find("name");
    names["args"] = *row->find("args");
    printed.push_back(core::json::to_compact(core::json::Value(names)));
  }
  EXPECT_EQ(printed, expected);
}

}  // namespace
}  // namespace tarvo::launcher
