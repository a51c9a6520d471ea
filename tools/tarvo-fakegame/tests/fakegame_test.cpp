// The fake game as the launcher starts it: a real child process doing what its file asks.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tarvo/platform/process.hpp"
#include "test_support.hpp"

namespace tarvo::test {
namespace {

namespace fs = std::filesystem;
using platform::ProcessOps;
using platform::Reap;
using platform::SpawnRequest;
using std::chrono::milliseconds;

class FakeGame : public ::testing::Test {
 protected:
  // Starts the game with `config` as its file, the given arguments after the program, and
  // TARVO_LAUNCHER=1 unless `launcher_var` is false.
  platform::SpawnedProcess start(std::string_view config, std::vector<std::string> args = {}, bool launcher_var = true) {
    // A file of its own for each start: the game reads it only once it runs.
    const auto file = dir / ("game-" + std::to_string(++started) + ".json");
    write_file(file, config);
    SpawnRequest request;
    request.argv.push_back(TARVO_FAKEGAME_EXE);
    for (auto& arg : args) request.argv.push_back(std::move(arg));
    request.working_dir = dir.path();
    request.env.emplace_back("TARVO_FAKEGAME", file.string());
    if (launcher_var) request.env.emplace_back("TARVO_LAUNCHER", "1");
    auto child = ProcessOps::system().spawn(request);
    EXPECT_TRUE(child) << child.error().text();
    return std::move(*child);
  }
  static int exit_code(const platform::SpawnedProcess& game) {
    auto code = ProcessOps::system().wait_exit(game.pidfd.get(), std::nullopt, Reap::yes);
    return code && *code ? **code : -1;
  }

  TempDir dir;
  int started = 0;
};

TEST_F(FakeGame, RecordsItsArgumentsFolderAndLauncherVariable) {
  const auto record = (dir / "record.json").string();
  auto game = start(R"({"record": ")" + record + R"("})", {"-tarvoRunId", "two words"});
  EXPECT_EQ(exit_code(game), 0);
  EXPECT_EQ(read_file(record), "{\n  \"argv\": [\n    \"" TARVO_FAKEGAME_EXE "\",\n    \"-tarvoRunId\",\n    \"two words\"\n  ],\n"
                               "  \"cwd\": \"" + dir.path().string() + "\",\n  \"TARVO_LAUNCHER\": \"1\"\n}");

  ::unsetenv("TARVO_LAUNCHER");
  auto bare = start(R"({"record": ")" + record + R"("})", {}, false);
  EXPECT_EQ(exit_code(bare), 0);
  EXPECT_NE(read_file(record).find("\"TARVO_LAUNCHER\": null"), std::string::npos);
}

TEST_F(FakeGame, WritesItsLogWhereTheArgumentsOrItsFileSay) {
  const auto by_arg = dir / "arg" / "game.log";
  const auto by_file = dir / "LocalLow" / "Player.log";
  const std::string config = R"({"log": "booted\n", "logPath": ")" + by_file.string() + R"("})";
  EXPECT_EQ(exit_code(start(config, {"-logFile", by_arg.string()})), 0);
  EXPECT_EQ(read_file(by_arg), "booted\n");
  EXPECT_FALSE(fs::exists(by_file));
  EXPECT_EQ(exit_code(start(config)), 0);
  EXPECT_EQ(read_file(by_file), "booted\n");
}

TEST_F(FakeGame, EndsWithItsCodeOrSignal) {
  const struct {
    const char* config;
    int code;
  } cases[] = {
      {"{}", 0},
      {R"({"exitCode": 3})", 3},
      {R"({"signal": 9, "exitCode": 3})", 137},
      {R"({"signal": 15})", 143},
      {R"({"exitAfterMs": 10, "exitCode": 1, "unknownKey": [1]})", 1},
      {R"({"exitCode": "3"})", 2},  // a file it cannot read
      {R"({"cpu": "lazy"})", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_code(start(c.config)), c.code) << c.config;
}

TEST_F(FakeGame, RunsIdleOrBusyUntilItsTime) {
  auto& ops = ProcessOps::system();
  auto busy = start(R"({"exitAfterMs": 600000, "cpu": "busy"})");
  auto idle = start(R"({"exitAfterMs": 600000})");
  auto still = ops.wait_exit(busy.pidfd.get(), milliseconds(0), Reap::yes);
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value());

  // However slow the machine, a busy game gathers processor time while an idle one does not.
  std::chrono::milliseconds busy_cpu{0};
  for (int i = 0; i < 3000 && busy_cpu < milliseconds(200); ++i) {
    busy_cpu = ops.cpu_time(busy.pid).value_or(milliseconds(0));
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_GE(busy_cpu, milliseconds(200));
  EXPECT_LT(ops.cpu_time(idle.pid).value_or(milliseconds(1000)), milliseconds(100));

  ASSERT_TRUE(ops.kill(busy.pidfd.get()));
  ASSERT_TRUE(ops.kill(idle.pidfd.get()));
  EXPECT_EQ(exit_code(busy), 137);
  EXPECT_EQ(exit_code(idle), 137);
}

}  // namespace
}  // namespace tarvo::test
