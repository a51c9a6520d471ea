// `tarvo-headless launcher` moving and uninstalling a game it installed: move_install answers
// the outcome's kind, uninstall_game the view, and a refusal its sentence. A move that cannot
// save its intent (a full data disk) and one killed before it staged anything leave the game
// where a new start of the driver finds it, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../../../launcher/tests/support/small_data_disk.hpp"
#include "apply_support.hpp"
#include "game_server.hpp"
#include "http_server.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/launcher/settings/settings.hpp"
#include "tarvo/platform/system.hpp"
#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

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

  const std::vector<std::string> answers = test::answers_of(result.out);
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

// Every entry under `folder`, the state folder's included: "path" -> content for files, "path/"
// -> "" for folders, "path@" -> link target for links; nothing when the folder is gone.
std::map<std::string, std::string> whole_tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(folder)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      tree[name + "@"] = fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = test::read_file(entry.path());
    }
  }
  return tree;
}

const test::Files kNewer = {{"game.bin", "game v1"}, {"data/a.bin", "alpha"}, {"data/b.bin", "beta"}};
const test::Files kOlder = {{"game.bin", "game v0"}, {"data/a.bin", "old alpha"}};
constexpr std::string_view kGames = R"([{"id":"mirandel","name":"Mirandel","folderName":"Mirandel"}])";

// A driver over `dir`'s configuration and data folder.
std::vector<std::string> driver_args(const fs::path& dir) {
  return {"launcher", "--config", (dir / "launcher.json").string(), "--data", (dir / "data").string()};
}

std::string quoted(const fs::path& path) { return core::json::to_compact(path.string()); }

// Installs the live build into `folder` through the driver, as the player's choice of folder does.
void install_through_driver(const fs::path& dir, const fs::path& folder) {
  const test::ToolResult result = test::run_tool_with_input(
      TARVO_HEADLESS_EXE, driver_args(dir),
      fmt::format("[\"choose_install_dir\",\"mirandel\",{},true]\n[\"wait\",\"job-finished\",60]\n", quoted(folder)));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> answers = test::answers_of(result.out);
  ASSERT_EQ(answers.size(), 2u) << result.out;
  ASSERT_EQ(answers[1], R"({"op":"wait","ok":true})") << result.err;
}

// A new start of the driver checks the game: the view must show it ready in `folder`, and the
// saved settings name that folder with no move pending.
void expect_new_start_finds(const fs::path& dir, const fs::path& folder) {
  const test::ToolResult result =
      test::run_tool_with_input(TARVO_HEADLESS_EXE, driver_args(dir), "[\"refresh_game\",\"mirandel\"]\n");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> answers = test::answers_of(result.out);
  ASSERT_EQ(answers.size(), 1u) << result.out;
  EXPECT_NE(answers[0].find(R"("installDir":)" + quoted(folder)), std::string::npos) << answers[0];
  EXPECT_NE(answers[0].find(R"("state":{"kind":"ready","installedVersion":"b1"})"), std::string::npos) << answers[0];
  const GameSettings saved = load_settings(dir / "data" / "settings.json").games["mirandel"];
  EXPECT_EQ(saved.install_dir, folder.string());
  EXPECT_EQ(saved.moving_from, std::nullopt);
  EXPECT_EQ(saved.moving_build, std::nullopt);
}

// The data folder on a full disk (a small tmpfs, filled up): neither road of a move starts, the
// driver answers the settings store's sentence, and once there is room a new start finds the
// game where it was, every byte as before.
TEST(LauncherMove, AMoveWhoseIntentCannotBeSavedLeavesTheGameWhereANewStartFindsIt) {
  test::TempDir dir;
  test::GameServer server;
  server.build("b1", kNewer);
  server.publish("live", "b1");
  test::write_file(dir / "launcher.json", server.launcher_config(kGames));
  const fs::path data = dir / "data";
  fs::create_directories(data);
  const test::SmallDataDisk disk(data);
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the data folder is not permitted here: " << disk.why();
  const fs::path current = dir / "games" / "Mirandel";
  install_through_driver(dir.path(), current);
  const auto game_before = whole_tree(current);
  const std::string settings_before = test::read_file(data / "settings.json");
  disk.fill();
  // A missing folder takes the rename road, one that holds the player's file the copying road.
  const fs::path renamed = dir / "renamed" / "Mirandel";
  const fs::path shared = dir / "shared";
  test::write_file(shared / "readme.txt", "theirs");
  const test::ToolResult moves = test::run_tool_with_input(
      TARVO_HEADLESS_EXE, driver_args(dir.path()),
      fmt::format("[\"move_install\",\"mirandel\",{}]\n[\"move_install\",\"mirandel\",{}]\n", quoted(renamed),
                  quoted(shared)));
  ASSERT_EQ(moves.status, 0) << moves.err;
  const std::vector<std::string> answers = test::answers_of(moves.out);
  ASSERT_EQ(answers.size(), 2u) << moves.out;
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer.starts_with(R"({"op":"move_install","error":"Could not save the settings: )")) << answer;
    EXPECT_NE(answer.find("No space left on device"), std::string::npos) << answer;
  }
  EXPECT_EQ(test::read_file(data / "settings.json"), settings_before);
  EXPECT_FALSE(fs::exists(renamed));
  EXPECT_EQ(whole_tree(shared), (std::map<std::string, std::string>{{"readme.txt", "theirs"}}));

  disk.free();
  expect_new_start_finds(dir.path(), current);
  EXPECT_EQ(whole_tree(current), game_before);
  EXPECT_FALSE(fs::exists(renamed));
  EXPECT_EQ(whole_tree(shared), (std::map<std::string, std::string>{{"readme.txt", "theirs"}}));
}

// The new folder holds an earlier install of the game (intact, or with a file gone); the driver
// starts a move there and is killed while the move's job waits for the manifest of the build it
// makes, before it staged anything. A new start keeps the newer install whole where it was and
// leaves the earlier one as it found it.
TEST(LauncherMove, AMoveIntoAnEarlierInstallKilledBeforeStagingKeepsTheGameWhereItWas) {
  test::GameServer server;
  server.build("b0", kOlder);
  server.build("b1", kNewer);
  server.publish("old", "b0");
  server.publish("live", "b1");
  const std::string manifest = "/" + core::manifest_path("mirandel", platform::platform_word(), "b1");
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "earlier install damaged" : "earlier install intact");
    test::TempDir dir;
    test::HttpServer mirror(server.root());
    test::write_file(dir / "launcher.json", server.launcher_config(kGames, mirror.url()));
    fs::create_directories(dir / "data");
    const fs::path current = dir / "games" / "Mirandel";
    const fs::path target = dir / "older" / "Mirandel";
    const test::ToolResult older =
        test::run_tool(TARVO_HEADLESS_EXE, server.job_args("install", server.root().string(), "old", target));
    ASSERT_EQ(older.status, 0) << older.err;
    if (damaged) fs::remove(target / "data" / "a.bin");
    install_through_driver(dir.path(), current);
    const auto game_before = whole_tree(current);
    const auto older_before = whole_tree(target);

    // The job's manifest request is held (and then left unanswered), so the job cannot stage.
    mirror.always(manifest, test::Reply::hang_up().stall_before(std::chrono::seconds(10)));
    const std::size_t asked_before = mirror.count(manifest);
    test::write_file(dir / "move.txt",
                     fmt::format("[\"move_install\",\"mirandel\",{}]\n[\"wait\",\"job-finished\",600]\n", quoted(target)));
    test::ToolProcess run(TARVO_HEADLESS_EXE, driver_args(dir.path()), dir / "move.txt");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<test::ToolResult> ended;
    while (!(ended = run.poll()) && mirror.count(manifest) == asked_before &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(ended) << "the driver ended before its move job asked for the manifest: " << ended->out << ended->err;
    ASSERT_GT(mirror.count(manifest), asked_before) << "the move job did not ask for the manifest within 60 s";
    run.signal(SIGKILL);
    const test::ToolResult killed = run.wait();
    EXPECT_TRUE(killed.signalled());
    EXPECT_EQ(test::answers_of(killed.out), std::vector<std::string>{R"({"op":"move_install","ok":{"kind":"started"}})"});
    mirror.always(manifest, test::Reply::serve());
    const GameSettings pending = load_settings(dir / "data" / "settings.json").games["mirandel"];
    ASSERT_EQ(pending.install_dir, target.string()) << "the move's intent was saved";
    ASSERT_EQ(pending.moving_from, current.string());
    ASSERT_EQ(pending.moving_build, "b1") << "the job recorded the build it makes";

    expect_new_start_finds(dir.path(), current);
    EXPECT_EQ(whole_tree(current), game_before);
    EXPECT_EQ(whole_tree(target), older_before);
  }
}

}  // namespace
}  // namespace tarvo::launcher
