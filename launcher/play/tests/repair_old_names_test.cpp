// Another account's code written into a build file the player left open to its group, and
// hard-linked where the game's loader looks first; a repair or an update then replaces that build
// file. The old file's other name must not stay behind as an ordinary file of the player's for the
// next Play to run. A real game (an ELF program loading its library from $ORIGIN/lib, where the
// system's loader searches glibc-hwcaps/x86-64-v2/ first), a real other account, a real repair and
// update, a real Play.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "failing_calls.hpp"
#include "game_builds.hpp"
#include "launcher_state.hpp"
#include "play_fixture.hpp"
#include "small_data_disk.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/planner.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

using test::outcome_text;

// Every path under `folder` (links not followed) that is the file `inode` of `dev`.
std::vector<std::string> names_of(const fs::path& folder, dev_t dev, ino_t inode) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == inode) {
      names.push_back(it->path().lexically_relative(folder).string());
    }
  }
  return names;
}

// The player left a build file (notes.txt) open to a group another account is in, and the
// build's folder of optimised libraries open to it too. The other account writes its library into
// the build file and links it into that folder under the game library's name. Play does not start
// the game; the player takes write away, then repairs (or updates to a build whose notes.txt
// changed). Afterwards no name of the old file is left where the game or its loader looks (the
// other name is kept only in the launcher's own folder), and the next Play starts the game with
// its own library. Becoming another account needs root.
TEST(ReplacedBuildFile, NoOtherNameOfItStaysForTheNextPlayToRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the link is made by a process of another account";
  struct Case {
    std::string name;
    bool update;
  };
  const std::vector<Case> cases = {{"a repair", false}, {"an update", true}};
  const std::string faster = "bin/lib/glibc-hwcaps/x86-64-v2";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    std::string own = test::read_file(TARVO_ORIGIN_LIBRARY);
    const std::string theirs = test::read_file(TARVO_ORIGIN_PLANTED);
    own.resize(std::max(own.size(), theirs.size()), '\0');
    const test::Files files = {{"bin/game", test::read_file(TARVO_ORIGIN_GAME)},
                               {"bin/lib/liborigin_game.so", own},
                               {faster + "/libfaster.so", "an optimised library"},
                               {"notes.txt", "the game's notes"}};
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    ASSERT_EQ(::chmod(g.exe().c_str(), 0755), 0);
    const fs::path marker = g.game_dir().parent_path() / "theirs-ran";
    ASSERT_EQ(outcome_text(play(*g.launcher, "mirandel")), R"({"kind":"launched"})");
    ASSERT_TRUE(g.events->wait("game-exited"));

    const fs::path notes = g.game_dir() / "notes.txt";
    for (const auto& [path, mode] : {std::pair{notes, 0664}, std::pair{g.game_dir() / faster, 02775}}) {
      ASSERT_EQ(::chown(path.c_str(), ::geteuid(), test::kOtherAccount), 0);
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    }
    const platform::UniqueFd top(::open(g.game_dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const platform::UniqueFd in(::open((g.game_dir() / faster).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(top.ok() && in.ok());
    const int top_fd = top.get();
    const int in_fd = in.get();
    ASSERT_TRUE(test::as_other_account([top_fd, in_fd, &theirs] {
      const int file = ::openat(top_fd, "notes.txt", O_WRONLY | O_TRUNC | O_CLOEXEC);
      const bool written = file >= 0 && ::write(file, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
      if (file >= 0) ::close(file);
      return written && ::linkat(top_fd, "notes.txt", in_fd, "liborigin_game.so", 0) == 0;
    })) << "the other account could not write and link the build file";
    // Held open, so that no new file gets the old one's inode number.
    const platform::UniqueFd held(::open(notes.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat old {};
    ASSERT_TRUE(held.ok() && ::fstat(held.get(), &old) == 0);
    ASSERT_EQ(old.st_nlink, 2u);

    const std::string refused = outcome_text(play(*g.launcher, "mirandel"));
    EXPECT_NE(refused, R"({"kind":"launched"})");
    EXPECT_FALSE(fs::exists(marker)) << "the other account's library was loaded";

    // As the player is told: write taken away from others, then the build's own files put back.
    ASSERT_EQ(::chmod(notes.c_str(), 0644), 0);
    ASSERT_EQ(::chmod((g.game_dir() / faster).c_str(), 0755), 0);
    if (c.update) {
      test::Files next = files;
      next["notes.txt"] = "the game's notes, second edition";
      g.build("b3", next);
      g.publish("b3", 3);
    }
    refresh_game_blocking(*g.launcher, "mirandel");
    ASSERT_TRUE(start_job(*g.launcher, "mirandel", c.update ? core::JobKind::Update : core::JobKind::Repair));
    ASSERT_TRUE(g.events->wait("job-finished"));
    const GameRuntime runtime =
        launcher_state(*g.launcher).runtime.with([](const RuntimeTable& t) { return t.at("mirandel"); });
    EXPECT_FALSE(runtime.job_error) << runtime.job_error->message;

    // Set aside where no loader looks, the launcher's own folder, as a copy of the player's would be.
    EXPECT_EQ(names_of(g.game_dir(), old.st_dev, old.st_ino),
              std::vector<std::string>{".tarvo/set-aside/1/" + faster + "/liborigin_game.so"})
        << "a name of the old file stayed in the game's folder";
    EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), R"({"kind":"launched"})");
    EXPECT_EQ(g.events->wait("game-exited", 2), R"({"gameId":"mirandel","seconds":0,"exitCode":0,"hung":false})");
    EXPECT_FALSE(fs::exists(marker)) << "the other account's library was loaded: " << test::read_file(marker);
  }
}

// A modder's copy of the game's data made with `cp -al data data.orig` inside the game's folder:
// every file of it another name of the build's. An update that replaces data/big.bin keeps the
// copy's big.bin, as it was, in the launcher's own folder, where no loader looks, and the page
// is told where; the next Play starts the game. Needs no root.
TEST(ReplacedBuildFile, APlayersCopyOfItIsKeptAsItWasAndNamedOnThePage) {
  test::PlayFixture g;
  ASSERT_TRUE(g.start());
  test::Files files = {{"bin/game", g.files.at("bin/game")}, {"data/big.bin", "the first big file"}};
  const auto build = g.build("b2", files);
  g.publish("b2", 2);
  g.install(build, files);
  const std::string command =
      "cp -al '" + (g.game_dir() / "data").string() + "' '" + (g.game_dir() / "data.orig").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  files["data/big.bin"] = "the second big file";
  g.build("b3", files);
  g.publish("b3", 3);
  refresh_game_blocking(*g.launcher, "mirandel");
  ASSERT_TRUE(start_job(*g.launcher, "mirandel", core::JobKind::Update));
  const auto finished = g.events->wait("job-finished");
  ASSERT_TRUE(finished) << "the update did not finish";
  const GameRuntime runtime =
      launcher_state(*g.launcher).runtime.with([](const RuntimeTable& t) { return t.at("mirandel"); });
  EXPECT_FALSE(runtime.job_error) << runtime.job_error->message;

  const std::string kept = ".tarvo/set-aside/1/data.orig/big.bin";
  EXPECT_NE(finished->find(R"("setAside":[{"path":"data.orig/big.bin","keptAt":")" + kept + R"("}])"),
            std::string::npos)
      << *finished;
  EXPECT_NE(finished->find(R"("note":"Kept the copy of data.orig/big.bin in the game's folder as )" + kept +
                           R"(: the update replaced the file it shared its content with.")"),
            std::string::npos)
      << *finished;
  EXPECT_EQ(test::read_file(g.game_dir() / kept), "the first big file");
  EXPECT_FALSE(fs::exists(g.game_dir() / "data.orig" / "big.bin"));
  EXPECT_EQ(test::read_file(g.game_dir() / "data" / "big.bin"), "the second big file");

  EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), R"({"kind":"launched"})");
  EXPECT_TRUE(g.events->wait("game-exited")) << "the game's end was never announced";

  // What was kept is no stranger in the launcher's folder to the next job either.
  files["data/big.bin"] = "the third big file";
  g.build("b4", files);
  g.publish("b4", 4);
  refresh_game_blocking(*g.launcher, "mirandel");
  ASSERT_TRUE(start_job(*g.launcher, "mirandel", core::JobKind::Update));
  const auto next = g.events->wait("job-finished", 2);
  ASSERT_TRUE(next) << launcher_state(*g.launcher).runtime.with([](const RuntimeTable& t) {
    const auto& error = t.at("mirandel").job_error;
    return error ? error->message : std::string("no error");
  });
  EXPECT_EQ(next->find("setAside"), std::string::npos) << *next;
  EXPECT_EQ(test::read_file(g.game_dir() / kept), "the first big file");
}

// A commit stopped after it set a copy of the player's aside (its first move failing) is finished
// by the launcher's update check, or by an update job that then fails (the next build's data is
// missing on the server): either way the game's view tells the page what was kept, as a job's
// answer does. Needs no root.
TEST(ReplacedBuildFile, WhatAStoppedCommitKeptReachesThePageWhenACheckOrAFailingJobFinishesIt) {
  const std::string kept = ".tarvo/set-aside/1/data.orig/big.bin";
  for (const bool by_job : {false, true}) {
    SCOPED_TRACE(by_job ? "a job that fails afterwards" : "the update check");
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    test::Files files = {{"bin/game", g.files.at("bin/game")}, {"data/big.bin", "the first big file"}};
    const auto from = g.build("b2", files);
    g.publish("b2", 2);
    g.install(from, files);
    const std::string command =
        "cp -al '" + (g.game_dir() / "data").string() + "' '" + (g.game_dir() / "data.orig").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    files["data/big.bin"] = "the second big file";
    const auto to = g.build("b3", files);
    g.publish("b3", 3);
    // Staged as a finished download leaves it; the commit stops at its first move.
    core::ProgressState progress{[](const core::ProgressSnapshot&) {}, core::JobKind::Update};
    auto plan = core::plan_update(g.game_dir(), std::make_shared<const core::Manifest>(to.manifest),
                                  std::make_shared<const std::vector<std::uint8_t>>(to.bytes),
                                  core::PlanContext{std::make_shared<core::TransferControl>(), progress, {}, 2, false});
    ASSERT_TRUE(plan) << plan.error().display();
    test::stage_by_hand(g.game_dir(), *plan, files);
    ASSERT_EQ(test::in_child_with_failing_calls({SYS_renameat}, EIO,
                                                [&] {
                                                  core::ProgressState in_child{[](const core::ProgressSnapshot&) {},
                                                                               core::JobKind::Update};
                                                  return core::commit_update(g.game_dir(), *plan, "live", in_child) ? 1
                                                                                                                    : 0;
                                                }),
              0)
        << "the commit did not stop at its first move";
    ASSERT_EQ(test::read_file(g.game_dir() / kept), "the first big file");

    if (by_job) {
      files["data/big.bin"] = "the third big file";
      const auto next = g.build("b4", files);
      g.publish("b4", 4);
      for (const core::ManifestChunk& chunk : next.manifest.chunks) {
        fs::remove(g.server_dir.path() / core::chunk_object_path("mirandel", chunk.id));
      }
      ASSERT_TRUE(start_job(*g.launcher, "mirandel", core::JobKind::Update));
      const auto ended = [&] {
        return launcher_state(*g.launcher).runtime.with([](const RuntimeTable& t) {
          const GameRuntime& record = t.at("mirandel");
          return !record.job && record.job_error.has_value();
        });
      };
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!ended() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_TRUE(ended()) << "the job did not fail";
    } else {
      refresh_game_blocking(*g.launcher, "mirandel");
    }
    EXPECT_EQ(test::read_file(g.game_dir() / "data" / "big.bin"), "the second big file") << "the commit was not finished";
    EXPECT_EQ(game_view(*g.launcher, "mirandel").move_note,
              "Kept the copy of data.orig/big.bin in the game's folder as " + kept +
                  ": the update replaced the file it shared its content with.");
  }
}

// Two modder's copies of the data folder (`cp -al data data.orig`, `cp -al data data.bak`): an
// update that replaces data/big.bin keeps both copies of it in the launcher's own folder, still
// one file with two names, both inside the game's folder, and the next Play starts the game
// without splitting them. The game is then uninstalled or moved: the copies are the player's, so
// they stay in the game's folder (an uninstall, whose answer names them), go along (a move by
// copying out of a folder of the game's own to another drive), or stay in a folder that held the
// player's things before the game, named as the player's files there are; always under a name
// the player sees. Needs no root (the second drive's mount runs, for an ordinary user, in a
// namespace of its own where the system allows one).
class KeptCopies : public ::testing::Test {
 protected:
  // Installs (`own`: into a folder of the game's own), copies the data folder twice, updates and
  // plays.
  void update_and_play(bool own = false) {
    ASSERT_TRUE(g.start());
    files = {{"bin/game", g.files.at("bin/game")}, {"data/big.bin", "the first big file"}};
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    if (own) test::install_build(g.game_dir(), build, files, true);
    for (const std::string copy : {"data.orig", "data.bak"}) {
      const std::string command =
          "cp -al '" + (g.game_dir() / "data").string() + "' '" + (g.game_dir() / copy).string() + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    files["data/big.bin"] = "the second big file";
    g.build("b3", files);
    g.publish("b3", 3);
    refresh_game_blocking(*g.launcher, "mirandel");
    ASSERT_TRUE(start_job(*g.launcher, "mirandel", core::JobKind::Update));
    const auto finished = g.events->wait("job-finished");
    ASSERT_TRUE(finished) << "the update did not finish";
    EXPECT_FALSE(runtime().job_error) << runtime().job_error->message;
    expect_one_file(g.game_dir() / ".tarvo/set-aside/1");

    EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), R"({"kind":"launched"})");
    EXPECT_TRUE(g.events->wait("game-exited")) << "the game's end was never announced";
    expect_one_file(g.game_dir() / ".tarvo/set-aside/1");
  }

  GameRuntime runtime() const {
    return launcher_state(*g.launcher).runtime.with([](const RuntimeTable& t) { return t.at("mirandel"); });
  }

  // The two copies of big.bin below `kept`, as they were: one file, whose names are these two.
  static void expect_one_file(const fs::path& kept) {
    struct stat orig {}, bak {};
    ASSERT_EQ(::lstat((kept / "data.orig/big.bin").c_str(), &orig), 0) << kept << ": " << std::strerror(errno);
    ASSERT_EQ(::lstat((kept / "data.bak/big.bin").c_str(), &bak), 0) << kept << ": " << std::strerror(errno);
    EXPECT_EQ(orig.st_ino, bak.st_ino) << "the two copies no longer share their content";
    EXPECT_EQ(orig.st_nlink, 2u);
    EXPECT_EQ(test::read_file(kept / "data.orig/big.bin"), "the first big file");
  }

  // Moves the game by copying to a second drive (a small tmpfs of its own); `own`: out of a
  // folder of the game's own, whose player's files go along, else out of one that held the
  // player's things before the game, which keeps them.
  void move_to_another_drive(bool own) {
    const fs::path drive = g.session.home() / "Drive";
    fs::create_directories(drive);
    const test::SmallDataDisk disk(drive, 0, "512m");
    if (disk.ran_apart()) return;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs as a second drive is not permitted here: " << disk.why();
    update_and_play(own);
    if (HasFatalFailure()) return;
    const fs::path target = drive / "Mirandel";

    const auto moving = move_install_blocking(*g.launcher, "mirandel", target.string());
    ASSERT_TRUE(moving) << moving.error();
    ASSERT_EQ(*moving, MoveOutcome::Started);
    const auto moved = g.events->wait("job-finished", 2);
    ASSERT_TRUE(moved) << "the move did not finish";
    EXPECT_FALSE(runtime().job_error) << runtime().job_error->message;
    if (own) {
      EXPECT_EQ(moved->find("note"), std::string::npos) << "something was left: " << *moved;
      expect_one_file(target / "kept-copies/1");
      EXPECT_FALSE(fs::exists(g.game_dir())) << "the old folder still holds something";
    } else {
      EXPECT_NE(moved->find(g.game_dir().string() + " held more than the game, so your own files there stayed where "
                                                   "they are: data.bak/, data.orig/ and kept-copies/ (36 B)."),
                std::string::npos)
          << *moved;
      expect_one_file(g.game_dir() / "kept-copies/1");
    }
    EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), R"({"kind":"launched"})");
    EXPECT_TRUE(g.events->wait("game-exited", 2)) << "the game's end was never announced";
  }

  test::PlayFixture g;
  test::Files files;
};

TEST_F(KeptCopies, AnUninstallLeavesThemInTheGamesFolderAndSaysSo) {
  update_and_play();
  if (HasFatalFailure()) return;
  const auto view = uninstall_game_blocking(*g.launcher, "mirandel");
  ASSERT_TRUE(view) << view.error();
  expect_one_file(g.game_dir() / "kept-copies/1");
  EXPECT_FALSE(fs::exists(g.game_dir() / ".tarvo"));
  // What the uninstall answers the page with.
  const std::string answer = uninstalled_json(*view, left_in_folder(g.game_dir()));
  EXPECT_NE(answer.find(R"("names":["data.bak/","data.orig/","kept-copies/"],"count":3,)"), std::string::npos)
      << answer;
}

TEST_F(KeptCopies, ACopyingMoveToAnotherDriveCarriesThemOutOfTheGamesOwnFolder) { move_to_another_drive(true); }

TEST_F(KeptCopies, AMoveOutOfAFolderThatHeldThePlayersThingsLeavesThemThereNamed) { move_to_another_drive(false); }

}  // namespace
}  // namespace tarvo::launcher
