// The fake game as the launcher starts it: a real child process doing what its file asks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
  platform::SpawnedProcess start(std::string_view config, std::vector<std::string> args = {}, bool launcher_var = true,
                                 std::optional<fs::path> windows = std::nullopt) {
    // A file of its own for each start: the game reads it only once it runs.
    const auto file = dir / ("game-" + std::to_string(++started) + ".json");
    write_file(file, config);
    SpawnRequest request;
    request.argv.push_back(TARVO_FAKEGAME_EXE);
    for (auto& arg : args) request.argv.push_back(std::move(arg));
    request.working_dir = dir.path();
    request.env.emplace_back("TARVO_FAKEGAME", file.string());
    if (launcher_var) request.env.emplace_back("TARVO_LAUNCHER", "1");
    if (windows) request.env.emplace_back("TARVO_FAKE_WINDOWS", windows->string());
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
  const std::string text = read_file(record);
  EXPECT_EQ(text.substr(0, text.find(",\n  \"exe\"")),
            "{\n  \"argv\": [\n    \"" TARVO_FAKEGAME_EXE "\",\n    \"-tarvoRunId\",\n    \"two words\"\n  ],\n"
            "  \"cwd\": \"" + dir.path().string() + "\",\n  \"TARVO_LAUNCHER\": \"1\"");
  EXPECT_NE(text.find("\"exe\": \"" + fs::canonical(TARVO_FAKEGAME_EXE).string() + "\""), std::string::npos) << text;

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
  auto busy_hang = start(R"({"window": {}, "hangs": [{"fromMs": 0, "forMs": 600000, "busy": true}], "exitAfterMs": 600000})");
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
  std::chrono::milliseconds hang_cpu{0};
  for (int i = 0; i < 3000 && hang_cpu < milliseconds(200); ++i) {
    hang_cpu = ops.cpu_time(busy_hang.pid).value_or(milliseconds(0));
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_GE(hang_cpu, milliseconds(200));
  // Starting up costs some processor time (much more under sanitizers); sleeping costs none.
  const auto idle_before = ops.cpu_time(idle.pid);
  std::this_thread::sleep_for(milliseconds(300));
  const auto idle_after = ops.cpu_time(idle.pid);
  ASSERT_TRUE(idle_before && idle_after);
  EXPECT_LT(*idle_after - *idle_before, milliseconds(100));

  ASSERT_TRUE(ops.kill(busy.pidfd.get()));
  ASSERT_TRUE(ops.kill(idle.pidfd.get()));
  ASSERT_TRUE(ops.kill(busy_hang.pidfd.get()));
  EXPECT_EQ(exit_code(busy_hang), 137);
  EXPECT_EQ(exit_code(busy), 137);
  EXPECT_EQ(exit_code(idle), 137);
}

// Whether `text` stands in the writable memory of process `pid` (a child of ours, so readable).
bool in_memory_of(platform::ProcessId pid, std::string_view text) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3 || perms[0] != 'r' || perms[1] != 'w') continue;
    // Sanitizers reserve vast shadow regions; the game's own data lies in small ones.
    if (to - from > (64ull << 20)) continue;
    std::string bytes(to - from, '\0');
    mem.clear();
    mem.seekg(static_cast<std::streamoff>(from));
    if (!mem.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) continue;
    if (bytes.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(FakeGame, KeepsItsMemoryMarkerInMemory) {
  // Made of two halves here, so the test's own text does not count as a find.
  const std::string marker = std::string("tarvo-marker-") + "5f2c1e";
  auto game = start(R"({"memoryMarker": ")" + marker + R"(", "exitAfterMs": 600000})");
  bool found = false;
  for (int i = 0; i < 300 && !found; ++i) {
    found = in_memory_of(game.pid, marker);
    if (!found) std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(found);
  ASSERT_TRUE(ProcessOps::system().kill(game.pidfd.get()));
  EXPECT_EQ(exit_code(game), 137);
}

// The text of `file` once it exists (bounded wait).
std::string read_once_written(const fs::path& file) {
  for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(milliseconds(10));
  return read_file(file);
}

TEST_F(FakeGame, WritesItsWindowFileAndRemovesItAtTheEnd) {
  const fs::path windows = dir / "windows";
  fs::create_directory(windows);
  auto frozen = start(R"({"window": {"w": 640, "h": 480}, "hangs": [{"fromMs": 0, "forMs": 600000}], "answersPing": false,
                          "exitAfterMs": 600000})",
                      {}, true, windows);
  const fs::path frozen_file = windows / (std::to_string(frozen.pid) + ".json");
  EXPECT_EQ(read_once_written(frozen_file),
            "{\n  \"windows\": [\n    {\n      \"id\": " + std::to_string(frozen.pid) +
                ",\n      \"visible\": true,\n      \"owned\": false,\n      \"rect\": [\n        0,\n        0,\n"
                "        640,\n        480\n      ],\n      \"hung\": true,\n      \"answersPing\": false\n    }\n  ]\n}");

  auto hidden = start(R"({"window": {"visible": false, "owned": true}, "exitAfterMs": 600000})", {}, true, windows);
  const std::string hidden_text = read_once_written(windows / (std::to_string(hidden.pid) + ".json"));
  for (const char* part : {"\"visible\": false", "\"owned\": true", "800,\n        600", "\"hung\": false",
                           "\"answersPing\": true"}) {
    EXPECT_NE(hidden_text.find(part), std::string::npos) << part;
  }

  // A window that shows after a while is gone again once the game has ended by itself.
  auto brief = start(R"({"window": {"afterMs": 50}, "exitAfterMs": 300, "exitCode": 4})", {}, true, windows);
  EXPECT_EQ(exit_code(brief), 4);
  EXPECT_FALSE(fs::exists(windows / (std::to_string(brief.pid) + ".json")));

  for (auto* game : {&frozen, &hidden}) {
    ASSERT_TRUE(ProcessOps::system().kill(game->pidfd.get()));
    EXPECT_EQ(exit_code(*game), 137);
  }
}

}  // namespace
}  // namespace tarvo::test
