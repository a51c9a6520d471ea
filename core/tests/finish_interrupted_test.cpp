// Finding a commit that a stopped update left in the staging area and completing it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game_builds.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/update.hpp"

// Declared here so posix_spawn below can hand the spawned program this test's own environment.
extern char** environ;

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;

// Between the two builds, a.txt changes content, gone.txt exists only in v1 and d/b.txt exists
// only in v2. From these, stage() derives the moves {a.txt, d/b.txt} and the deletes {gone.txt}.
const Files kV1 = {{"a.txt", "old a"}, {"gone.txt", "only in v1"}};
const Files kV2 = {{"a.txt", "new a"}, {"d/b.txt", "b"}};

// A game folder holding v1 with v2 staged and, if asked, its journal written: the folder as a
// process that died at the commit point leaves it.
struct Interrupted {
  // Members initialise in declaration order, so the server exists before v1 and v2 are built from
  // it. Every Interrupted gets its own server and temporary folder.
  test::BuildServer server;
  test::TempDir dir;
  pack::ManifestRef v1 = server.build("v1", kV1);
  pack::ManifestRef v2 = server.build("v2", kV2);

  const fs::path& path() const { return dir.path(); }

  // Moves and deletes are always computed against kV1, whatever the folder actually holds. For v3
  // = {a.txt changed, gone.txt unchanged}, this gives the moves {a.txt} and no deletes. The
  // channel is always "beta". The two empty braces start the journal's moves and deletes lists.
  fs::path stage(const pack::ManifestRef& to, const Files& to_files, bool with_journal = true) {
    const fs::path staging = build_staging_dir(path(), to.manifest.build_id);
    Journal journal{to.manifest.build_id, "beta", {}, {}};
    for (const ManifestFile& f : to.manifest.files) {
      // A path is staged under files/ only if it is new or its content differs from v1. For kV2,
      // a.txt differs and d/b.txt is absent from v1, so both are staged.
      if (!kV1.contains(f.path) || kV1.at(f.path) != to_files.at(f.path)) {
        test::write_file(join_relative_path(staging / "files", f.path), to_files.at(f.path));
        journal.moves.push_back(f.path);
      }
    }
    // Every v1 path that the target build lacks becomes a delete, which for kV2 is just gone.txt.
    for (const auto& [p, content] : kV1) {
      if (!to_files.contains(p)) journal.deletes.push_back(p);
    }
    // The manifest goes in first and the journal last, so with_journal=false leaves staged files
    // and a manifest with no commit.json.
    EXPECT_TRUE(write_file_replace(staging / "manifest.json.zst", to.bytes));
    if (with_journal) {
      EXPECT_TRUE(write_file_replace(staging / "commit.json", journal_text(journal)));
    }
    return staging;
  }
};

TEST(FinishInterrupted, NothingToFinishTouchesNothing) {
  const std::vector<std::pair<std::string, std::function<void(Interrupted&)>>> setups = {
      {"no state folder", [](Interrupted&) {}},
      {"no staging folder", [](Interrupted& f) { test::install_build(f.path(), f.v1, kV1); }},
      {"an empty staging folder",
       [](Interrupted& f) {
         test::install_build(f.path(), f.v1, kV1);
         fs::create_directories(staging_dir(f.path()));
       }},
      {"staged files without a journal",
       [](Interrupted& f) {
         test::install_build(f.path(), f.v1, kV1);
         f.stage(f.v2, kV2, false);
         // A plain file sitting directly in the staging folder must be passed over rather than
         // fail the call.
         test::write_file(staging_dir(f.path()) / "stray-file", "not a folder");
       }},
  };
  for (const auto& [name, setup] : setups) {
    SCOPED_TRACE(name);
    Interrupted f;
    setup(f);
    const auto before = test::tree_of(f.path());
    // Only the journal-less case has a v2 staging folder. Recording it lets the check below
    // confirm that it survives as well.
    const bool staged = fs::exists(build_staging_dir(f.path(), "v2"));
    auto finished = finish_interrupted_update(f.path());
    ASSERT_TRUE(finished) << finished.error().display();
    EXPECT_EQ(*finished, std::nullopt);
    EXPECT_EQ(test::tree_of(f.path()), before);
    EXPECT_EQ(fs::exists(build_staging_dir(f.path(), "v2")), staged);
  }
}

// One case has nothing applied yet and the other has every step applied. Both must reach the same
// v2 tree, so replaying a journal must accept moves already made and deletes already done.
TEST(FinishInterrupted, CompletesTheJournalsBuild) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& game, const fs::path& staging)> progress_before_stop;
  };
  const std::vector<Case> cases = {
      {"stopped at the commit point", [](const fs::path&, const fs::path&) {}},
      {"stopped after every move and delete",
       [](const fs::path& game, const fs::path& staging) {
         // These steps are the ones the stopped process already carried out: the staged files have
         // left files/, and gone.txt is gone.
         fs::rename(staging / "files/a.txt", game / "a.txt");
         fs::create_directories(game / "d");
         fs::rename(staging / "files/d/b.txt", game / "d/b.txt");
         fs::remove(game / "gone.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interrupted f;
    test::install_build(f.path(), f.v1, kV1);
    // This file belongs to neither build. It must survive, so finishing touches only the paths
    // named in the journal.
    test::write_file(f.path() / "mine.txt", "the player's");
    const fs::path staging = f.stage(f.v2, kV2);
    c.progress_before_stop(f.path(), staging);

    log::Capture log;
    auto finished = finish_interrupted_update(f.path());
    ASSERT_TRUE(finished) << finished.error().display();
    EXPECT_EQ(*finished, "v2");
    // The call must log exactly one Info message, naming the build it finishes.
    EXPECT_EQ(log.messages(log::Level::Info), std::vector<std::string>{"finishing interrupted update to v2"});
    auto expected = test::tree_of_build(kV2);
    expected["mine.txt"] = "the player's";
    EXPECT_EQ(test::tree_of(f.path()), expected);
    // The result holds an optional state, so both the read and the presence of a state are
    // checked. The channel comes from the journal's "beta".
    auto state = read_install_state(f.path());
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->build_id, "v2");
    EXPECT_EQ((*state)->channel, "beta");
    // Once the update is complete, the staging folder for v2 is gone.
    EXPECT_FALSE(fs::exists(staging));
    // Nothing is left to finish.
    EXPECT_EQ(finish_interrupted_update(f.path()).value(), std::nullopt);
  }
}

// For each kind of damage, two calls must fail with the same kind and text, and the tree and the
// v1 install state must stay untouched. A failure therefore neither applies part of the journal
// nor consumes it.
TEST(FinishInterrupted, ADamagedCommitFailsTheSameWayOnEveryCall) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& staging)> damage;
    ErrorKind kind;
    std::string text_start;
  };
  const std::vector<Case> cases = {
      {"no saved manifest", [](const fs::path& s) { fs::remove(s / "manifest.json.zst"); }, ErrorKind::Io,
       "could not read "},
      {"a journal that is not JSON", [](const fs::path& s) { test::write_file(s / "commit.json", "{\"buildId\": "); },
       ErrorKind::InvalidData, "invalid data: JSON: EOF while parsing a value at line 1 column 12"},
      {"a journal without deletes",
       [](const fs::path& s) {
         // This journal is valid JSON but has no deletes list, so it must be refused rather than
         // read as having no deletes.
         test::write_file(s / "commit.json", R"({"buildId":"v2","channel":"beta","moves":["a.txt","d/b.txt"]})");
       },
       ErrorKind::InvalidData, "invalid data: JSON: missing field `deletes`"},
      {"a saved manifest that does not decode", [](const fs::path& s) { test::write_file(s / "manifest.json.zst", "zz"); },
       ErrorKind::Integrity, "downloaded data failed its integrity check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interrupted f;
    test::install_build(f.path(), f.v1, kV1);
    const fs::path staging = f.stage(f.v2, kV2);
    c.damage(staging);
    const auto before = test::tree_of(f.path());
    // A second call proves that the first failure left the staged state exactly as the second call
    // finds it.
    for (int call = 0; call < 2; ++call) {
      auto finished = finish_interrupted_update(f.path());
      ASSERT_FALSE(finished);
      EXPECT_EQ(finished.error().kind(), c.kind);
      EXPECT_TRUE(finished.error().display().starts_with(c.text_start)) << finished.error().display();
    }
    EXPECT_EQ(test::tree_of(f.path()), before);
    EXPECT_EQ(read_install_state(f.path()).value()->build_id, "v1");
  }
}

// v3 is staged before v2, yet v2 finishes first, so the order comes from the folder names. Each
// call completes only one journal. v3's staging is computed against kV1, so its only move is
// a.txt.
TEST(FinishInterrupted, TwoJournalsAreFinishedOnePerCallInNameOrder) {
  Interrupted f;
  const Files v3 = {{"a.txt", "third a"}, {"gone.txt", "only in v1"}};
  const auto v3ref = f.server.build("v3", v3);
  test::install_build(f.path(), f.v1, kV1);
  f.stage(v3ref, v3);
  f.stage(f.v2, kV2);

  EXPECT_EQ(finish_interrupted_update(f.path()).value(), "v2");
  EXPECT_EQ(read_install_state(f.path()).value()->build_id, "v2");
  EXPECT_EQ(finish_interrupted_update(f.path()).value(), "v3");
  EXPECT_EQ(read_install_state(f.path()).value()->build_id, "v3");
  EXPECT_EQ(test::read_file(f.path() / "a.txt"), "third a");
  EXPECT_EQ(finish_interrupted_update(f.path()).value(), std::nullopt);
}

TEST(FinishInterrupted, ARunningGameStopsItBeforeTheFirstMove) {
  // A rename over a running program succeeds here, so the journal's moves would swap the game's
  // files under it.
  const std::string program = test::read_file("/bin/sleep");
  // bin/game is a copy of /bin/sleep, so running it simply sleeps. v2 appends bytes so that its
  // content differs.
  const Files v1 = {{"bin/game", program}, {"gone.txt", "only in v1"}};
  const Files v2 = {{"bin/game", program + "v2"}, {"data/b.txt", "b"}};
  test::BuildServer server;
  pack::BuildSpec spec1 = test::build_spec("v1", v1), spec2 = test::build_spec("v2", v2);
  // Naming the executable gives find_exe_in_use a file to look for.
  spec1.exe = spec2.exe = "bin/game";
  const auto b1 = test::build_with(server.root(), spec1), b2 = test::build_with(server.root(), spec2);
  test::TempDir game;
  test::install_build(game.path(), b1, v1);
  // Setting owner_all adds the execute bit that posix_spawn needs.
  fs::permissions(game / "bin/game", fs::perms::owner_all);
  // The staging folder is built by hand because stage() compares against kV1. Its journal carries
  // channel "live" and explicit moves and deletes.
  const fs::path staging = build_staging_dir(game.path(), "v2");
  test::write_file(staging / "files/bin/game", v2.at("bin/game"));
  test::write_file(staging / "files/data/b.txt", "b");
  ASSERT_TRUE(write_file_replace(staging / "manifest.json.zst", b2.bytes));
  ASSERT_TRUE(write_file_replace(staging / "commit.json",
                                 journal_text(Journal{"v2", "live", {"bin/game", "data/b.txt"}, {"gone.txt"}})));

  pid_t pid = 0;
  std::string arg0 = (game / "bin/game").string(), arg1 = "30";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  // The argument 30 keeps sleep running far longer than the test needs.
  ASSERT_EQ(::posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, environ), 0);
  // If an ASSERT returns early, the destructor kills and reaps the child. A pid of 0 or less
  // disarms it.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  // The loop polls every 10 ms for up to 500 rounds (5 s) until the running process is seen using
  // the executable. A timeout is not a failure in itself; the refusal check that follows is.
  for (int i = 0; i < 500 && !find_exe_in_use(game.path(), b2.manifest); ++i) ::usleep(10'000);
  const auto before = test::tree_of(game.path());

  // The refusal must come before any move: the tree is unchanged and commit.json is still there.
  auto refused = finish_interrupted_update(game.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), path_display(game / "bin/game") + " is in use; close the game and try again");
  EXPECT_EQ(test::tree_of(game.path()), before);
  EXPECT_TRUE(fs::exists(staging / "commit.json"));

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child is already killed and reaped, so disarming the reaper stops it signalling a pid that
  // may later be reused.
  reaper.pid = 0;
  // Once the game has ended, the same journal completes. The tree equals v2 exactly because no
  // player file was added.
  EXPECT_EQ(finish_interrupted_update(game.path()).value(), "v2");
  EXPECT_EQ(test::tree_of(game.path()), test::tree_of_build(v2));
}

}  // namespace
}  // namespace tarvo::core
