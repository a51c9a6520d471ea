// What a commit does with the other names (hard links) of the old build files it replaces or
// deletes: inside the game folder they are set aside into the state folder, one log line each,
// wherever they are and whatever they are called, and the update's answer names them; outside
// it, behind a link of the player's, through a folder or file bound into it, and at a path the
// new build keeps, they stay; the player's own links to those files are no names of them. A name
// that cannot be set aside fails the commit before anything moves, and a commit stopped after
// setting names aside still names them when it is carried on. A hard link of the player's own
// file is made without root, so this runs for everyone; the other account's link, with a real
// Play and repair, is in the launcher's tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include "../../launcher/tests/support/failing_calls.hpp"
#include "game_builds.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/planner.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/core/update.hpp"

namespace tarvo::core {

void PrintTo(const SetAside& name, std::ostream* out) { *out << name.path << " -> " << name.kept_at; }

namespace {

namespace fs = std::filesystem;
using test::Files;

void link_at(const fs::path& file, const fs::path& name) {
  fs::create_directories(name.parent_path());
  ASSERT_EQ(::link(file.c_str(), name.c_str()), 0) << name;
}

UpdateOptions update_options() {
  UpdateOptions o;
  o.channel = "live";
  o.threads = 2;
  o.kind = JobKind::Update;
  return o;
}

// A game folder with build v1 installed, v2 packed beside it: data/big.bin changes, the rest stays.
struct Game {
  test::BuildServer server;
  test::TempDir dir;
  const fs::path game = dir / "game";
  const Files v1 = {{"bin/game", "the game"}, {"data/big.bin", "the old big file"}, {"data/small.bin", "small"}};
  const Files v2 = {{"bin/game", "the game"}, {"data/big.bin", "the new big file"}, {"data/small.bin", "small"}};
  pack::ManifestRef from = server.build("v1", v1);
  pack::ManifestRef to = server.build("v2", v2);

  Game() { test::install_build(game, from, v1); }

  Result<UpdateReport> update() {
    test::HookedSource source(server.root());
    return run_update(game, source, std::make_shared<const Manifest>(to.manifest),
                      std::make_shared<const std::vector<std::uint8_t>>(to.bytes), update_options(),
                      std::make_shared<TransferControl>(), {});
  }

  // Plans v2 and stages it, as a finished download leaves it, for a commit to run.
  UpdatePlan staged() {
    ProgressState progress{[](const ProgressSnapshot&) {}, JobKind::Update};
    auto plan = plan_update(game, std::make_shared<const Manifest>(to.manifest),
                            std::make_shared<const std::vector<std::uint8_t>>(to.bytes),
                            PlanContext{std::make_shared<TransferControl>(), progress, {}, 2, false});
    EXPECT_TRUE(plan) << plan.error().display();
    test::stage_by_hand(game, *plan, v2);
    return std::move(*plan);
  }

  // A modder's copy of the data folder that costs no room: every file of it another name.
  void copy_data() const {
    const std::string command = "cp -al '" + (game / "data").string() + "' '" + (game / "data.orig").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST(FinishCommit, OtherNamesOfReplacedBuildFilesAreSetAsideAndNamedInTheAnswer) {
  test::BuildServer server;
  test::TempDir dir;
  const fs::path game = dir / "game";
  const Files v1 = {{"bin/game", "the old game"},
                    {"lib/libwho.so", "the game's library"},
                    {"notes.txt", "old notes"},
                    {"same.txt", "alike"},
                    {"twin.txt", "alike"},
                    {"data/old.pak", "only in v1"}};
  const Files v2 = {{"bin/game", "the new game"},
                    {"lib/libwho.so", "the game's library"},
                    {"notes.txt", "new notes"},
                    {"same.txt", "changed"},
                    {"twin.txt", "alike"}};
  const auto from = server.build("v1", v1);
  const auto to = server.build("v2", v2);
  test::install_build(game, from, v1);

  // Other names of files the commit replaces or deletes, where the loader or an interpreter looks
  // (beside the build's library, deep in a folder of the player's), and where no one looks.
  link_at(game / "notes.txt", game / "lib" / "libm.so.6");
  link_at(game / "notes.txt", game / "mods" / "a" / "b" / "c" / "d" / "util.cpython-311-x86_64-linux-gnu.so");
  link_at(game / "bin" / "game", game / "bin" / "game.bak");
  link_at(game / "data" / "old.pak", game / "lib" / "old.so");
  // What is not the game folder's: outside it, and behind a link of the player's leading out.
  link_at(game / "notes.txt", dir / "outside" / "notes-copy.txt");
  link_at(game / "notes.txt", dir / "elsewhere" / "libm.so.6");
  fs::create_directory_symlink(dir / "elsewhere", game / "linked");
  // The player's own links to replaced files are no names of them.
  fs::create_symlink("../notes.txt", game / "mods" / "notes-link");
  fs::create_symlink(game / "bin" / "game", game / "mods" / "game-link");
  // A build file the new build keeps as it is, another name of one it replaces.
  ASSERT_EQ(::unlink((game / "twin.txt").c_str()), 0);
  link_at(game / "same.txt", game / "twin.txt");
  test::write_file(game / "mods" / "mine.txt", "the player's own");

  log::Capture log;
  test::HookedSource source(server.root());
  const auto report = run_update(game, source, std::make_shared<const Manifest>(to.manifest),
                                 std::make_shared<const std::vector<std::uint8_t>>(to.bytes), update_options(),
                                 std::make_shared<TransferControl>(), {});
  ASSERT_TRUE(report) << report.error().display();

  Files want = v2;
  want.emplace("linked@", (dir / "elsewhere").string());
  want.emplace("mods/mine.txt", "the player's own");
  want.emplace("mods/notes-link@", "../notes.txt");
  want.emplace("mods/game-link@", (game / "bin" / "game").string());
  for (const std::string folder : {"bin/", "lib/", "mods/", "mods/a/", "mods/a/b/", "mods/a/b/c/", "mods/a/b/c/d/"}) {
    want.emplace(folder, "");
  }
  EXPECT_EQ(test::tree_of(game), want);
  EXPECT_EQ(test::read_file(dir / "outside" / "notes-copy.txt"), "old notes") << "a name outside the game folder";
  EXPECT_EQ(test::read_file(dir / "elsewhere" / "libm.so.6"), "old notes") << "a name behind the player's link";

  const std::string aside = ".tarvo/set-aside/1/";
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"bin/game.bak", "the old game"},
      {"lib/libm.so.6", "old notes"},
      {"lib/old.so", "only in v1"},
      {"mods/a/b/c/d/util.cpython-311-x86_64-linux-gnu.so", "old notes"}};
  std::vector<SetAside> named;
  for (const auto& [path, content] : kept) {
    named.push_back({path, aside + path});
    EXPECT_EQ(test::read_file(game / (aside + path)), content) << path;
  }
  EXPECT_EQ(report->set_aside, named);
  struct stat st {};
  ASSERT_EQ(::lstat((game / ".tarvo/set-aside").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "the place of the player's names is theirs alone";

  std::vector<std::string> told;
  for (const auto& line : log.lines()) {
    if (line.message.find("another name of a build file") != std::string::npos) told.push_back(line.message);
  }
  std::ranges::sort(told);
  std::vector<std::string> lines;
  for (const auto& [path, content] : kept) {
    lines.push_back("set aside " + (game / path).string() + " as " + (game / (aside + path)).string() +
                    ": another name of a build file being replaced or deleted");
  }
  EXPECT_EQ(told, lines);
}

// The modder's `cp -al data data.orig`: the copy of the replaced file is kept, that of the
// file the update keeps is left where it is, and a second update that finds a new copy keeps it
// in a place of its own.
TEST(FinishCommit, ACopyMadeWithHardLinksKeepsTheReplacedFileAsItWas) {
  Game g;
  g.copy_data();
  // A folder the player closed to themselves holds nothing anyone else put there.
  fs::create_directories(g.game / "closed");
  ASSERT_EQ(::chmod((g.game / "closed").c_str(), 0), 0);
  const auto first = g.update();
  ASSERT_EQ(::chmod((g.game / "closed").c_str(), 0700), 0);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->set_aside, (std::vector<SetAside>{{"data.orig/big.bin", ".tarvo/set-aside/1/data.orig/big.bin"}}));
  EXPECT_EQ(test::read_file(g.game / ".tarvo/set-aside/1/data.orig/big.bin"), "the old big file");
  EXPECT_EQ(test::read_file(g.game / "data.orig/small.bin"), "small");
  EXPECT_FALSE(fs::exists(g.game / "data.orig/big.bin"));
  EXPECT_EQ(test::read_file(g.game / "data/big.bin"), "the new big file");
  struct stat st {};
  ASSERT_EQ(::stat((g.game / ".tarvo/set-aside/1/data.orig/big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u) << "the kept copy shares nothing with the build any more";

  // Back to v1 and the copy made again: the next commit's names go to a folder of their own.
  std::swap(g.from, g.to);
  fs::remove_all(g.game / "data.orig");
  g.copy_data();
  const auto back = g.update();
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->set_aside, (std::vector<SetAside>{{"data.orig/big.bin", ".tarvo/set-aside/2/data.orig/big.bin"}}));
  EXPECT_EQ(test::read_file(g.game / ".tarvo/set-aside/1/data.orig/big.bin"), "the old big file");
  EXPECT_EQ(test::read_file(g.game / ".tarvo/set-aside/2/data.orig/big.bin"), "the new big file");
}

// The copies a commit kept are the player's: whatever ends the install (an uninstall, one
// stopped at a build file and run again, an install that takes over the stopped one) leaves them
// in the game folder under a name the player sees and that was free, one log line saying where;
// a drive that does not know "no replace" does not put them over the player's folder of that name.
TEST(FinishCommit, WhatACommitKeptStaysInTheGameFolderWhenTheInstallEnds) {
  enum class End { Uninstall, RunAgain, TakeOver };
  struct Case {
    std::string name;
    End end;
    bool players_folder;  // the player has a folder "kept-copies" of their own
    int renameat2_fails;  // 0, or the error every renameat2 gets
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"an uninstall", End::Uninstall, false, 0, "kept-copies"},
      {"an uninstall beside the player's folder of that name", End::Uninstall, true, 0, "kept-copies-2"},
      {"the same on a drive without the flag", End::Uninstall, true, EINVAL, "kept-copies-2"},
      {"an uninstall stopped at a build file, run again", End::RunAgain, false, 0, "kept-copies"},
      {"an uninstall stopped at a build file, taken over by an install", End::TakeOver, false, 0, "kept-copies"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game g;
    g.copy_data();
    ASSERT_TRUE(g.update());
    ASSERT_EQ(test::read_file(g.game / ".tarvo/set-aside/1/data.orig/big.bin"), "the old big file");
    if (c.players_folder) test::write_file(g.game / "kept-copies" / "mine.txt", "mine");
    if (c.end != End::Uninstall) {
      // A folder where the build has a file stops the deletion there, its mark left.
      fs::remove(g.game / "data/small.bin");
      fs::create_directory(g.game / "data/small.bin");
      ASSERT_FALSE(delete_install_files(g.game));
      ASSERT_TRUE(uninstall_pending(g.game));
      fs::remove(g.game / "data/small.bin");
    }
    log::Capture log;
    const fs::path told = g.dir / "told";
    const auto end = [&] {
      const Result<void> ended = c.end == End::TakeOver ? take_over_uninstalled(g.game) : delete_install_files(g.game);
      test::write_file(told, ended ? "ok" : ended.error().display());
      return 0;
    };
    if (c.renameat2_fails != 0) {
      ASSERT_EQ(test::in_child_with_failing_calls({SYS_renameat2}, c.renameat2_fails, end), 0);
    } else {
      end();
    }
    ASSERT_EQ(test::read_file(told), "ok");
    const fs::path kept = g.game / c.kept / "1/data.orig/big.bin";
    ASSERT_TRUE(fs::exists(kept)) << "the kept copy is gone";
    EXPECT_EQ(test::read_file(kept), "the old big file");
    EXPECT_EQ(test::read_file(g.game / "data.orig/small.bin"), "small");
    EXPECT_FALSE(fs::exists(g.game / ".tarvo/set-aside"));
    if (c.end != End::TakeOver) {
      EXPECT_FALSE(fs::exists(g.game / ".tarvo"));
    }
    if (c.players_folder) {
      EXPECT_EQ(test::tree_of(g.game / "kept-copies"), (Files{{"mine.txt", "mine"}})) << "the player's folder";
    }
    if (c.renameat2_fails == 0) {
      std::vector<std::string> lines;
      for (const auto& line : log.lines()) {
        if (line.message.starts_with("kept the copies")) lines.push_back(line.message);
      }
      EXPECT_EQ(lines, std::vector<std::string>{"kept the copies the launcher had set aside in " +
                                                (g.game / ".tarvo/set-aside").string() + " as " +
                                                (g.game / c.kept).string()});
    }
  }
}

// A name the commit cannot move aside, or a folder it cannot list, fails it before anything of
// the build moves, and the name stays where it was; a drive that does not know "no replace"
// still has its names set aside.
TEST(FinishCommit, ANameThatCannotBeSetAsideFailsTheCommitBeforeAnyMove) {
  struct Case {
    std::string name;
    long call;
    int error;
    std::string told;  // the start of the error, where the commit fails
  };
  const std::vector<Case> cases = {
      {"the name cannot be moved", SYS_renameat2, EACCES, "could not replace {game}/data.orig/big.bin: "},
      {"a folder cannot be listed", SYS_getdents64, EIO, "could not inspect {game}: "},
      {"a drive without the flag", SYS_renameat2, EINVAL, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game g;
    g.copy_data();
    const UpdatePlan plan = g.staged();
    const fs::path told = g.dir / "told";
    const int answer = test::in_child_with_failing_calls({c.call}, c.error, [&] {
      ProgressState progress{[](const ProgressSnapshot&) {}, JobKind::Update};
      const auto committed = commit_update(g.game, plan, "live", progress);
      test::write_file(told, committed ? "ok" : committed.error().display());
      return 0;
    });
    ASSERT_EQ(answer, 0);
    if (c.told.empty()) {
      EXPECT_EQ(test::read_file(told), "ok");
      EXPECT_EQ(test::read_file(g.game / ".tarvo/set-aside/1/data.orig/big.bin"), "the old big file");
      EXPECT_EQ(test::read_file(g.game / "data/big.bin"), "the new big file");
      continue;
    }
    std::string start = c.told;
    start.replace(start.find("{game}"), 6, g.game.string());
    EXPECT_THAT(test::read_file(told), ::testing::StartsWith(start));
    EXPECT_EQ(test::read_file(g.game / "data.orig/big.bin"), "the old big file");
    EXPECT_EQ(test::read_file(g.game / "data/big.bin"), "the old big file") << "a build file moved";
    struct stat st {};
    ASSERT_EQ(::stat((g.game / "data/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
  }
}

// A commit stopped after it set a name aside (its first move failing) is carried on by the next
// run, whose answer names what the stopped one kept.
TEST(FinishCommit, TheRunThatCarriesOnAStoppedCommitNamesWhatItSetAside) {
  Game g;
  g.copy_data();
  const UpdatePlan plan = g.staged();
  const int answer = test::in_child_with_failing_calls({SYS_renameat}, EIO, [&] {
    ProgressState progress{[](const ProgressSnapshot&) {}, JobKind::Update};
    return commit_update(g.game, plan, "live", progress) ? 1 : 0;
  });
  ASSERT_EQ(answer, 0) << "the commit did not stop at its first move";
  ASSERT_FALSE(fs::exists(g.game / "data.orig/big.bin"));
  ASSERT_EQ(test::read_file(g.game / "data/big.bin"), "the old big file");

  const auto report = g.update();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->set_aside, (std::vector<SetAside>{{"data.orig/big.bin", ".tarvo/set-aside/1/data.orig/big.bin"}}));
  EXPECT_EQ(test::read_file(g.game / ".tarvo/set-aside/1/data.orig/big.bin"), "the old big file");
  EXPECT_EQ(test::read_file(g.game / "data/big.bin"), "the new big file");
}

// A mod tool's folder elsewhere on the same drive, bound into the game folder, holds another name
// of a replaced file, and so does a file bound onto a name there: both are places outside, and
// stay as they are. Runs in a child with mounts of its own (as an ordinary user inside a user
// namespace of its own, where the system allows one).
TEST(FinishCommit, NamesBoundIntoTheGameFolderFromElsewhereStayUntouched) {
  Game g;
  const fs::path stage = g.dir / "ModStage";
  link_at(g.game / "data/big.bin", stage / "orig" / "big.bin");
  link_at(g.game / "data/big.bin", g.dir / "kept.bin");
  fs::create_directories(g.game / "mods" / "stage");
  test::write_file(g.game / "mods" / "bound.bin", "");
  const UpdatePlan plan = g.staged();
  const fs::path told = g.dir / "told";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) std::_Exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) std::_Exit(77);
    const fs::path kept = g.dir / "kept.bin";
    if (::mount(stage.c_str(), (g.game / "mods" / "stage").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(kept.c_str(), (g.game / "mods" / "bound.bin").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      std::_Exit(77);
    }
    ProgressState progress{[](const ProgressSnapshot&) {}, JobKind::Update};
    const auto committed = commit_update(g.game, plan, "live", progress);
    test::write_file(told, committed ? "ok" : committed.error().display());
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this account may not make a mount namespace of its own here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_file(told), "ok");
  EXPECT_EQ(test::read_file(stage / "orig" / "big.bin"), "the old big file") << "a name in the bound folder";
  EXPECT_EQ(test::read_file(g.dir / "kept.bin"), "the old big file") << "the bound file";
  EXPECT_FALSE(fs::exists(g.game / ".tarvo/set-aside")) << "something was set aside through a mount";
  EXPECT_EQ(test::read_file(g.game / "data/big.bin"), "the new big file");
}

}  // namespace
}  // namespace tarvo::core
