// The tool raises its soft limit on open files to the hard one, as the launcher does: an install
// of many files from a local folder holds more at once than a low soft limit (64, as some
// sessions are given) allows, and would fail with "Too many open files" part way.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "game_server.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/testing/tool_process.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;

TEST(HeadlessLimits, AnInstallOfThousandsOfFilesFromALocalFolderFinishesUnderASoftLimitOf64) {
  rlimit given {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &given), 0);
  if (given.rlim_max != RLIM_INFINITY && given.rlim_max < 4096) {
    GTEST_SKIP() << "the hard limit on open files here (" << given.rlim_max << ") is below what the install needs";
  }
  test::GameServer server;
  test::Files files;
  for (int i = 0; i < 3001; ++i) files.emplace(fmt::format("data/{:02}/file{:04}.bin", i % 50, i), fmt::format("{}", i));
  files.emplace("bin/game", "game");
  server.build("v1", files);
  server.publish("live", "v1");
  test::TempDir dir;
  const fs::path game = dir / "game";

  // The tool inherits this process's limits; its own stay as they were for the test.
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{given};
  rlimit low = given;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const test::ToolResult installed =
      test::run_tool(TARVO_HEADLESS_EXE, server.job_args("install", server.root().string(), "live", game));
  ::setrlimit(RLIMIT_NOFILE, &given);

  ASSERT_EQ(installed.status, 0) << installed.err.substr(installed.err.size() > 2000 ? installed.err.size() - 2000 : 0);
  const auto state = read_install_state(game);
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->build_id, "v1");
  EXPECT_EQ(test::read_file(game / "data/00/file3000.bin"), "3000");
}

}  // namespace
}  // namespace tarvo::core
