// What a Play leaves in the log when it starts nothing: the line a problem report carries says
// what stood in the way with the answer's own figures, and a Play that only brings the running
// copy forward leaves no such line (a copy runs, which is what the player asked for).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "play_fixture.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/platform/process.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using Kind = PlayOutcome::Kind;

std::vector<std::string> not_started_lines(const Capture& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.messages(Level::Warn)) {
    if (line.find(" started nothing: ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST(PlayLog, ARefusedPlayTellsHowManyFilesNeedARepair) {
  test::PlayFixture game;
  // Two files, so that no other figure of the answer (a count of copies: 0) reads the same.
  game.files["data/b.txt"] = "beta";
  game.v1 = game.build("b2", game.files);
  game.publish("b2", 2);
  ASSERT_TRUE(game.start());
  game.install();
  fs::remove(game.game_dir() / "data" / "a.txt");
  fs::remove(game.game_dir() / "data" / "b.txt");
  Capture log;
  const auto outcome = play(*game.launcher, "mirandel");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, Kind::RepairNeeded);
  ASSERT_EQ(outcome->files, 2);
  EXPECT_EQ(not_started_lines(log),
            std::vector<std::string>{"Play of mirandel started nothing: 2 files of the game need a repair (program: " +
                                     game.exe().string() + ")"});
}

TEST(PlayLog, APlayThatBringsTheRunningCopyForwardIsNotLoggedAsStartingNothing) {
  test::PlayFixture game;
  ASSERT_TRUE(game.start());
  game.install();
  game.game_does(R"({"exitAfterMs":600000})");
  auto child = platform::ProcessOps::system().spawn(platform::SpawnRequest{.argv = {game.exe().string()}});
  ASSERT_TRUE(child) << child.error().text();
  struct Ender {
    platform::SpawnedProcess& child;
    ~Ender() {
      (void)platform::ProcessOps::system().kill(child.pidfd.get());
      (void)platform::ProcessOps::system().wait_exit(child.pidfd.get(), std::nullopt, platform::Reap::yes);
    }
  } ender{*child};
  // Until /proc shows the copy running the installed file.
  const auto running = [&] {
    const auto list = platform::ProcessOps::system().processes();
    return list && std::any_of(list->begin(), list->end(), [&](const auto& p) {
             return p.pid == child->pid && p.exe == game.exe().string();
           });
  };
  for (int i = 0; i < 2000 && !running(); ++i) ::usleep(5000);
  ASSERT_TRUE(running()) << "the copy never ran";

  Capture log;
  const auto outcome = play(*game.launcher, "mirandel");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, Kind::AlreadyRunning);
  EXPECT_EQ(not_started_lines(log), std::vector<std::string>{}) << "the running copy was brought forward";
}

}  // namespace
}  // namespace tarvo::launcher
