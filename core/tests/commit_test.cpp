// Committing staged builds into game folders: the journal's exact form, what the commit moves,
// deletes, prunes, creates and records, and that a commit stopped anywhere completes when it is
// carried out again.
#include "tarvo/core/commit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "game_builds.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;

// One game folder with an installed build, and the builds it can be updated to.
struct GameFolder {
  // Packs builds; the builds made here are installed into dir and planned against.
  test::BuildServer server;
  test::TempDir dir;
  // The shared stop control passed to plan_update through PlanContext.
  TransferControlPtr stop = std::make_shared<TransferControl>();
  std::function<void(const ProgressSnapshot&)> on_progress;
  // Forwards each progress snapshot to on_progress when a test has set one, so a test can inspect
  // the folder mid-commit.
  ProgressState progress{[this](const ProgressSnapshot& s) {
                           if (on_progress) on_progress(s);
                         },
                         JobKind::Update};

  const fs::path& path() const { return dir.path(); }
  // The staging folder for a build id inside the game folder. Tests read commit.json,
  // manifest.json.zst and files/ from it.
  fs::path staging(const pack::ManifestRef& ref) const { return build_staging_dir(path(), ref.manifest.build_id); }

  UpdatePlan plan(const pack::ManifestRef& ref) {
    auto plan = plan_update(path(), std::make_shared<const Manifest>(ref.manifest),
                            std::make_shared<const std::vector<std::uint8_t>>(ref.bytes),
                            PlanContext{stop, progress, {}, 2, false});
    // EXPECT is used because gtest's ASSERT only works in functions returning void.
    EXPECT_TRUE(plan) << plan.error().display();
    return std::move(*plan);
  }

  // Installs `from`, plans `to` and stages what the plan rebuilds.
  UpdatePlan prepare(const pack::ManifestRef& from, const Files& from_files, const pack::ManifestRef& to,
                     const Files& to_files) {
    // The order matters: from must be installed before planning so the plan compares against it,
    // and only what the plan rebuilds is then staged, by hand, from to_files.
    test::install_build(path(), from, from_files);
    UpdatePlan p = plan(to);
    test::stage_by_hand(path(), p, to_files);
    return p;
  }
};

// Takes tree by value and adds the extra entries. A key already present keeps the tree's value,
// since map::insert does not overwrite.
std::map<std::string, std::string> with(std::map<std::string, std::string> tree,
                                        const std::map<std::string, std::string>& extra) {
  tree.insert(extra.begin(), extra.end());
  return tree;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // lstat reads a link's own mode rather than its target's. Masking with 07777 keeps the
  // permission, setuid, setgid and sticky bits and drops the file type.
  return st.st_mode & 07777;
}

TEST(Journal, TextIsThePrettyFormByteForByte) {
  // The non-ASCII name with quotes checks that journal_text keeps UTF-8 bytes as they are and
  // escapes only the quotes.
  const Journal journal{"B2", "live", {"data/a.pak", "naïve \"q\".txt"}, {}};
  EXPECT_EQ(journal_text(journal),
            "{\n"
            "  \"buildId\": \"B2\",\n"
            "  \"channel\": \"live\",\n"
            "  \"moves\": [\n"
            "    \"data/a.pak\",\n"
            "    \"naïve \\\"q\\\".txt\"\n"
            "  ],\n"
            "  \"deletes\": []\n"
            "}");
  // Parsing the text back gives an equal journal.
  EXPECT_EQ(parse_journal(journal_text(journal)), journal);
}

TEST(Journal, ReadingRules) {
  struct Case {
    std::string text;
    std::optional<Journal> read;  // none: the error below
    std::string error;
  };
  const Journal j{"b1", "live", {"a"}, {"b"}};
  // Accepted: keys in any order with unknown members skipped, the array form in field order, and
  // surrounding whitespace. Rejected, each with line and column: a missing member, a duplicate, a
  // wrong type, trailing text, and text cut short.
  const std::vector<Case> cases = {
      {R"({"deletes":["b"],"extra":{"x":[1]},"moves":["a"],"channel":"live","buildId":"b1"})", j, ""},
      {R"(["b1","live",["a"],["b"]])", j, ""},
      {" {\"buildId\":\"b1\",\"channel\":\"live\",\"moves\":[\"a\"],\"deletes\":[\"b\"]}\n", j, ""},
      {R"({"buildId":"b1","channel":"live","moves":["a"]})", std::nullopt,
       "invalid data: JSON: missing field `deletes` at line 1 column 47"},
      {R"({"buildId":"b1","buildId":"b1","channel":"live","moves":[],"deletes":[]})", std::nullopt,
       "invalid data: JSON: duplicate field `buildId` at line 1 column 25"},
      {R"({"buildId":"b1","channel":"live","moves":[1],"deletes":[]})", std::nullopt,
       "invalid data: JSON: invalid type: integer `1`, expected a string at line 1 column 43"},
      {R"({"buildId":"b1","channel":"live","moves":[],"deletes":[]} x)", std::nullopt,
       "invalid data: JSON: trailing characters at line 1 column 59"},
      {"{\"buildId\":\"b1\",\"chan", std::nullopt, "invalid data: JSON: EOF while parsing a string at line 1 column 21"},
  };
  for (const Case& c : cases) {
    auto read = parse_journal(c.text);
    if (c.read) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().display();
      EXPECT_EQ(*read, *c.read) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().kind(), ErrorKind::InvalidData);
      EXPECT_EQ(read.error().display(), c.error) << c.text;
    }
  }
}

TEST(CommitUpdate, LeavesExactlyTheNewBuildAndThePlayersFiles) {
  GameFolder game;
  const Files v1 = {{"game.bin", test::random_text(20000, 1)},
                    {"keep.txt", "same in both"},
                    {"data/old.pak", test::random_text(5000, 2)},
                    {"data/stay.pak", "unchanged"},
                    {"old/a/gone.dat", "only in v1"}};
  const Files v2 = {{"game.bin", test::random_text(20000, 1) + "patched"},
                    {"keep.txt", "same in both"},
                    {"data/stay.pak", "unchanged"},
                    {"data/new.pak", test::random_text(7000, 3)},
                    {"tools/run.sh", "#!/bin/sh\n"}};
  const auto from = game.server.build("v1", v1);
  pack::BuildSpec spec = test::build_spec("v2", v2);
  // The spec names "GAME.bin" while the file is "game.bin"; the file still ends up with mode 0755
  // below.
  spec.exe = "GAME.bin";  // the launch executable is found ignoring case
  spec.executables = {"tools/run.sh"};
  // saves/slots is a listed empty folder, which the commit must create.
  spec.dirs = {"saves/slots"};
  const auto to = test::build_with(game.server.root(), spec);
  // A file that is in neither build; the commit must leave it where it is.
  test::write_file(game.path() / "logs/player.log", "the player's own");

  UpdatePlan plan = game.prepare(from, v1, to, v2);
  // obsolete holds the v1 files absent from v2, in sorted order.
  ASSERT_EQ(plan.obsolete, (std::vector<std::string>{"data/old.pak", "old/a/gone.dat"}));

  // At the commit point (the finalizing phase begins) the journal and the manifest are saved.
  std::string journal_seen, manifest_seen;
  // The staging files are captured when the Finalizing phase begins, because the staging folder is
  // gone once the commit returns.
  game.on_progress = [&](const ProgressSnapshot& s) {
    if (s.phase != ProgressPhase::Finalizing) return;
    journal_seen = test::read_file(game.staging(to) / "commit.json");
    manifest_seen = test::read_file(game.staging(to) / "manifest.json.zst");
  };
  ASSERT_TRUE(commit_update(game.path(), plan, "beta", game.progress));

  // The moves are the rebuilt files, sorted. keep.txt and data/stay.pak are unchanged and do not
  // appear. The "beta" given to commit_update is recorded as the channel.
  EXPECT_EQ(journal_seen, journal_text(Journal{"v2", "beta", {"data/new.pak", "game.bin", "tools/run.sh"},
                                               {"data/old.pak", "old/a/gone.dat"}}));
  EXPECT_EQ(manifest_seen, test::text_of(to.bytes));
  // The result must be exactly v2 plus saves/slots and the player's logs folder. The equality also
  // shows old/a is removed once gone.dat is deleted.
  EXPECT_EQ(test::tree_of(game.path()),
            with(test::tree_of_build(v2, {"saves/slots"}), {{"logs/", ""}, {"logs/player.log", "the player's own"}}));
  EXPECT_FALSE(fs::exists(game.staging(to)));
  // The new manifest's bytes are kept in the state folder after staging is removed.
  EXPECT_EQ(test::read_file(state_dir(game.path()) / "manifest.json.zst"), test::text_of(to.bytes));

  auto state = read_install_state(game.path());
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->build_id, "v2");
  EXPECT_EQ((*state)->channel, "beta");
  EXPECT_NE((*state)->updated_at, "2026-01-01T00:00:00Z");
  // One stamp per v2 file, each equal to the stamp read from the file as it is now on disk.
  ASSERT_EQ((*state)->stamps.size(), v2.size());
  for (const auto& [path, content] : v2) {
    EXPECT_EQ((*state)->stamps.at(path), read_file_stamp(join_relative_path(game.path(), path)).value()) << path;
  }

  EXPECT_EQ(mode_of(game.path() / "game.bin"), 0755);
  EXPECT_EQ(mode_of(game.path() / "tools/run.sh"), 0755);
  // Only the execute bits are checked here, so the umask's effect on the read/write bits does not
  // matter.
  EXPECT_EQ(mode_of(game.path() / "keep.txt") & 0111, 0);
  EXPECT_EQ(mode_of(game.path() / "data/new.pak") & 0111, 0);
}

TEST(CommitUpdate, WithNothingToMoveStillRefreshesFoldersAndState) {
  GameFolder game;
  const Files v1 = {{"a.txt", "a"}, {"b/c.txt", "c"}};
  pack::BuildSpec spec = test::build_spec("v1", v1);
  spec.dirs = {"empty"};
  const auto build = test::build_with(game.server.root(), spec);
  test::install_build(game.path(), build, v1);
  // The listed empty folder is removed, and leftover folders are put in staging. The commit must
  // recreate the first and delete the second.
  fs::remove(game.path() / "empty");
  fs::create_directories(game.staging(build) / "files/left/over");

  UpdatePlan plan = game.plan(build);
  // Nothing is rebuilt or obsolete, yet the commit still runs its folder, cleanup and state steps.
  ASSERT_TRUE(plan.rebuild.empty());
  ASSERT_TRUE(plan.obsolete.empty());
  ASSERT_TRUE(commit_update(game.path(), plan, "live", game.progress));

  EXPECT_EQ(test::tree_of(game.path()), test::tree_of_build(v1, {"empty"}));
  EXPECT_FALSE(fs::exists(game.staging(build)));
  auto state = read_install_state(game.path());
  ASSERT_TRUE(state && *state);
  EXPECT_NE((*state)->updated_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ((*state)->stamps.size(), 2u);
}

TEST(CommitUpdate, RefusesIncompleteStagingBeforeWritingAnything) {
  // Each fault damages one staged file: one byte short, missing, replaced by a folder, or a
  // symlink to a renamed copy with the right content. All four count as incomplete.
  const std::vector<std::pair<std::string, std::function<void(const fs::path& staged)>>> faults = {
      {"one byte short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1); }},
      {"missing", [](const fs::path& p) { fs::remove(p); }},
      {"a folder",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       }},
      {"a link to the right content",
       [](const fs::path& p) {
         fs::rename(p, p.parent_path() / "elsewhere");
         fs::create_symlink("elsewhere", p);
       }},
  };
  for (const auto& [name, fault] : faults) {
    SCOPED_TRACE(name);
    GameFolder game;
    const Files v1 = {{"a.txt", "old a"}, {"gone.txt", "old"}};
    const Files v2 = {{"a.txt", "new a"}, {"d/b.txt", test::random_text(3000, 4)}};
    const auto from = game.server.build("v1", v1);
    const auto to = game.server.build("v2", v2);
    UpdatePlan plan = game.prepare(from, v1, to, v2);
    // Only d/b.txt is damaged; a.txt stays correctly staged.
    fault(game.staging(to) / "files/d/b.txt");

    auto committed = commit_update(game.path(), plan, "live", game.progress);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().display(), "invalid data: staging is incomplete (d/b.txt)");
    // The refusal comes before the commit point: no journal or saved manifest exists, and the tree
    // and state still show v1.
    EXPECT_FALSE(fs::exists(game.staging(to) / "commit.json"));
    EXPECT_FALSE(fs::exists(game.staging(to) / "manifest.json.zst"));
    EXPECT_EQ(test::tree_of(game.path()), test::tree_of_build(v1));
    EXPECT_EQ(read_install_state(game.path()).value()->build_id, "v1");
  }
}

// finish_commit with a journal written by hand, over a build the packer made.
struct HandCommit {
  GameFolder game;
  pack::ManifestRef build;

  // Only the v2 build is made; the game folder stays empty until the test writes into it.
  explicit HandCommit(const Files& files, std::vector<std::string> dirs = {}) {
    pack::BuildSpec spec = test::build_spec("v2", files);
    spec.dirs = std::move(dirs);
    build = test::build_with(game.server.root(), spec);
  }
  // The path of a staged file under the staging folder's files/.
  fs::path staged(std::string_view path) const { return join_relative_path(game.staging(build) / "files", path); }
  Result<void> finish(const Journal& journal) {
    // Calls finish_commit directly with a journal the test chose, without going through
    // commit_update.
    return finish_commit(game.path(), game.staging(build), journal, build.manifest, build.bytes, game.progress);
  }
};

TEST(FinishCommit, DeletesSkipNewFilesInAnyCaseAndPruneUpToKeptFolders) {
  // The build holds data/old.pak and a/keep.dat, and lists the empty folder x/y.
  HandCommit c({{"data/old.pak", "new content"}, {"a/keep.dat", "k"}}, {"x/y"});
  const fs::path root = c.game.path();
  test::write_file(root / "data/old.pak", "new content");
  test::write_file(root / "a/keep.dat", "k");
  test::write_file(root / "Data/Old.pak", "old spelling");
  test::write_file(root / "a/b/c.dat", "old");
  test::write_file(root / "x/y/old.dat", "old");
  test::write_file(root / "p/q/r.dat", "old");
  test::write_file(root / "p/mine.txt", "the player's");

  // The deletes are an old spelling, a file under a/b, one inside the kept x/y, one in p/q beside
  // a player file, and a path that never existed. The expected tree keeps a, x/y and p (each still
  // in use) and drops a/b and p/q.
  ASSERT_TRUE(c.finish(Journal{"v2", "live", {}, {"Data/Old.pak", "a/b/c.dat", "x/y/old.dat", "p/q/r.dat", "never/there"}}));
  // Data/Old.pak is another file on this case-sensitive disk, so it goes, and so does Data/,
  // another folder than the build's data/ that it left empty.
  EXPECT_EQ(test::tree_of(root), (std::map<std::string, std::string>{{"a/", ""},
                                                                      {"a/keep.dat", "k"},
                                                                      {"data/", ""},
                                                                      {"data/old.pak", "new content"},
                                                                      {"p/", ""},
                                                                      {"p/mine.txt", "the player's"},
                                                                      {"x/", ""},
                                                                      {"x/y/", ""}}));
}

TEST(FinishCommit, AnOldSpellingIsDeletedOnlyWhenItIsAnotherFile) {
  struct Case {
    std::string name;
    bool same_file;  // what a disk that ignores case shows: both spellings open one file
  };
  for (const Case& k : std::vector<Case>{{"two files on a case-sensitive disk", false},
                                          {"one file under two spellings", true}}) {
    SCOPED_TRACE(k.name);
    HandCommit c(Files{{"data/level.pak", "new content"}});
    const fs::path root = c.game.path();
    test::write_file(root / "data/level.pak", "new content");
    if (k.same_file) {
      // A hard link gives one file two spellings, the way a disk that ignores case would show it.
      fs::create_hard_link(root / "data/level.pak", root / "data/Level.pak");
    } else {
      test::write_file(root / "data/Level.pak", "old spelling");
    }
    // The expectation below requires data/Level.pak to be deleted only when it is a different file
    // from data/level.pak, and the new content to survive either way.
    ASSERT_TRUE(c.finish(Journal{"v2", "live", {}, {"data/Level.pak"}}));
    EXPECT_EQ(fs::exists(root / "data/Level.pak"), k.same_file);
    EXPECT_EQ(test::read_file(root / "data/level.pak"), "new content");
  }
}

TEST(FinishCommit, MissingUpdateDataStopsTheCommitAndKeepsTheJournal) {
  struct Case {
    std::string name;
    std::optional<std::string> target;  // what stands at the target when the staged file is gone
  };
  for (const Case& k : std::vector<Case>{{"nothing at the target", std::nullopt},
                                          {"a target of another size", "short"}}) {
    SCOPED_TRACE(k.name);
    GameFolder game;
    const Files v1 = {{"a.txt", "old a"}};
    const Files v2 = {{"a.txt", "new a, longer"}, {"b.txt", "b"}};
    const auto from = game.server.build("v1", v1);
    const auto to = game.server.build("v2", v2);
    UpdatePlan plan = game.prepare(from, v1, to, v2);
    // The staging check passes; then a.txt goes missing before its move (stopped and tampered).
    const Journal journal{"v2", "live", {"a.txt", "b.txt"}, {}};
    // The journal is written into staging as if the commit point had been passed.
    ASSERT_TRUE(write_file_replace(game.staging(to) / "commit.json", journal_text(journal)));
    // Both the staged and the installed a.txt are removed. In the second case a shorter "short"
    // then stands at the target, which does not match the new file's size.
    fs::remove(game.staging(to) / "files/a.txt");
    fs::remove(game.path() / "a.txt");
    if (k.target) test::write_file(game.path() / "a.txt", *k.target);

    auto finished = finish_commit(game.path(), game.staging(to), journal, to.manifest, to.bytes, game.progress);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().display(), "invalid data: update data for a.txt is missing; run Verify & repair");
    // The journal stays, so a later run can resume, and the state still names v1.
    EXPECT_TRUE(fs::exists(game.staging(to) / "commit.json"));
    EXPECT_EQ(read_install_state(game.path()).value()->build_id, "v1");
  }
}

// The old files a commit replaces or deletes are let go by the time it returns: a descriptor
// still held on one would keep its blocks taken for as long as the launcher runs.
TEST(FinishCommit, TheOldFilesAreLetGoByTheTimeItReturns) {
  // 9 << 20 is 9 MiB; the old files are 9 and 10 MiB.
  const std::string replacement(9 << 20, 'n');
  HandCommit c({{"data/big.pak", replacement}});
  const fs::path root = c.game.path();
  const Files old = {{"data/big.pak", std::string(9 << 20, 'o')}, {"data/gone.pak", std::string(10 << 20, 'g')}};
  test::install_build(root, c.game.server.build("v1", old), old);
  test::write_file(c.staged("data/big.pak"), replacement);

  ASSERT_TRUE(c.finish(Journal{"v2", "live", {"data/big.pak"}, {"data/gone.pak"}}));
  EXPECT_TRUE(test::read_file(root / "data/big.pak") == replacement);
  EXPECT_FALSE(fs::exists(root / "data/gone.pak"));
  // On Linux each entry in /proc/self/fd is a symlink to what the process has open. A target under
  // the game folder means a descriptor is still held there.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    // Entries whose link cannot be read are skipped.
    EXPECT_FALSE(!ec && target.native().starts_with(root.native())) << "still open: " << target;
  }
}

// A commit stopped after any number of its steps completes when it runs again; a file whose
// move an earlier run made gets no stamp, so the next update checks it.
TEST(FinishCommit, CompletesFromEveryStopPoint) {
  struct Case {
    std::string name;
    Files v1, v2;
    // The commit's own steps in the order it takes them; each stop point does the first k.
    std::vector<std::string> steps;  // "move P" or "delete P"
  };
  // In the second case "a" goes from file to folder and "c" from folder to file. Its steps show
  // a's delete before the move under a, and c's deletes before the move of c.
  const std::vector<Case> cases = {
      {"plain update",
       {{"a.txt", "old a"}, {"gone/x.txt", "x"}, {"keep.txt", "k"}},
       {{"a.txt", "new a"}, {"n/b.txt", "b"}, {"keep.txt", "k"}},
       {"move a.txt", "move n/b.txt", "delete gone/x.txt"}},
      {"a file becomes a folder and a folder a file",
       {{"a", "file a"}, {"c/d.txt", "d"}, {"c/e/f.txt", "f"}},
       {{"a/b.txt", "now under a"}, {"c", "now a file"}},
       {"delete a", "move a/b.txt", "delete c/d.txt", "delete c/e/f.txt", "move c"}},
  };
  for (const Case& k : cases) {
    // stop runs from 0 (nothing done) to every step done, one fresh game folder each time.
    for (std::size_t stop = 0; stop <= k.steps.size(); ++stop) {
      SCOPED_TRACE(k.name + ", stopped after " + std::to_string(stop) + " steps");
      GameFolder game;
      const auto from = game.server.build("v1", k.v1);
      const auto to = game.server.build("v2", k.v2);
      test::write_file(game.path() / "mine.txt", "the player's");
      UpdatePlan plan = game.prepare(from, k.v1, to, k.v2);
      // The journal's moves are the rebuilt files' paths in plan.rebuild order, and its deletes
      // are the plan's obsolete list.
      Journal journal{"v2", "live", {}, plan.obsolete};
      for (const std::uint32_t i : plan.rebuild) journal.moves.push_back(to.manifest.files[i].path);

      std::set<std::string> moved_before;
      for (std::size_t s = 0; s < stop; ++s) {
        const std::string& step = k.steps[s];
        const std::string path = step.substr(step.find(' ') + 1);
        const fs::path target = join_relative_path(game.path(), path);
        if (step.starts_with("move ")) {
          // Repeats a move an earlier run made: the parent folders are created, then the staged
          // file is renamed into place.
          fs::create_directories(target.parent_path());
          fs::rename(join_relative_path(game.staging(to) / "files", path), target);
          moved_before.insert(path);
        } else {
          fs::remove(target);
          // Repeats a delete, then removes the parents it left empty, stopping at the game folder.
          for (fs::path up = target.parent_path(); up != game.path() && fs::is_empty(up); up = up.parent_path()) {
            fs::remove(up);
          }
        }
      }

      ASSERT_TRUE(finish_commit(game.path(), game.staging(to), journal, to.manifest, to.bytes, game.progress));
      EXPECT_EQ(test::tree_of(game.path()), with(test::tree_of_build(k.v2), {{"mine.txt", "the player's"}}));
      auto state = read_install_state(game.path());
      ASSERT_TRUE(state && *state);
      EXPECT_EQ((*state)->build_id, "v2");
      // A file the earlier run moved has no stamp, and every other v2 file has one.
      for (const auto& [path, content] : k.v2) EXPECT_EQ((*state)->stamps.contains(path), !moved_before.contains(path)) << path;

      // And once more on the finished folder: the same tree.
      ASSERT_TRUE(finish_commit(game.path(), game.staging(to), journal, to.manifest, to.bytes, game.progress));
      // A second run over the finished folder leaves the same tree.
      EXPECT_EQ(test::tree_of(game.path()), with(test::tree_of_build(k.v2), {{"mine.txt", "the player's"}}));
    }
  }
}

TEST(FinishCommit, AFileMissingAfterTheMovesGetsNoStamp) {
  GameFolder game;
  const Files v1 = {{"a.txt", "a"}, {"b.txt", "old b"}};
  const Files v2 = {{"a.txt", "a"}, {"b.txt", "new b"}};
  const auto from = game.server.build("v1", v1);
  const auto to = game.server.build("v2", v2);
  UpdatePlan plan = game.prepare(from, v1, to, v2);
  // a.txt is intact in the plan and not among the moves, so its removal stops nothing; it just
  // gets no stamp.
  fs::remove(game.path() / "a.txt");

  ASSERT_TRUE(commit_update(game.path(), plan, "live", game.progress));
  auto state = read_install_state(game.path());
  ASSERT_TRUE(state && *state);
  // Only b.txt, the file the commit moved, is stamped.
  EXPECT_EQ((*state)->stamps.size(), 1u);
  EXPECT_TRUE((*state)->stamps.contains("b.txt"));
}

// A file the planner took as intact by its stamp may change before the commit (the old game
// still running wrote it); a stamp taken now would vouch for content nobody checked.
TEST(CommitUpdate, AnIntactFileChangedSincePlanningGetsNoStamp) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"rewritten at another size", [](const fs::path& p) { test::write_file(p, "rewritten, longer"); }},
      {"rewritten at the same size",
       [](const fs::path& p) {
         test::write_file(p, "KEEP");
         // The new content has the same size as "keep", so the write time is moved 5 seconds on to
         // make the stamp differ.
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GameFolder game;
    const Files v1 = {{"keep.txt", "keep"}, {"b.txt", "old b"}};
    const Files v2 = {{"keep.txt", "keep"}, {"b.txt", "new b"}};
    const auto from = game.server.build("v1", v1);
    const auto to = game.server.build("v2", v2);
    UpdatePlan plan = game.prepare(from, v1, to, v2);
    // keep.txt is the one file the plan took as intact by its stamp.
    ASSERT_EQ(plan.intact_files, 1u);
    k.change(game.path() / "keep.txt");

    ASSERT_TRUE(commit_update(game.path(), plan, "live", game.progress));
    auto state = read_install_state(game.path());
    ASSERT_TRUE(state && *state);
    EXPECT_FALSE((*state)->stamps.contains("keep.txt"));
    EXPECT_TRUE((*state)->stamps.contains("b.txt"));
    // So the next update looks at its content and finds it wrong.
    const UpdatePlan next = game.plan(to);
    // The next plan checks keep.txt's content, finds it wrong, and rebuilds only that file.
    ASSERT_EQ(next.rebuild.size(), 1u);
    EXPECT_EQ(to.manifest.files[next.rebuild[0]].path, "keep.txt");
  }
}

// The executable mark follows the build on every file, whether the commit moved it or not.
TEST(CommitUpdate, ModesFollowTheBuildsExecutableMarks) {
  GameFolder game;
  const Files v1 = {{"run.sh", "#!/bin/sh\n"}, {"data.txt", "d"}, {"tool", "t1"}, {"game", "g"}};
  const Files v2 = {{"run.sh", "#!/bin/sh\n"}, {"data.txt", "d"}, {"tool", "t2"}, {"game", "g"}};
  pack::BuildSpec spec1 = test::build_spec("v1", v1), spec2 = test::build_spec("v2", v2);
  spec1.executables = {"run.sh"};
  spec2.executables = {"tool"};  // run.sh loses its mark; tool, rebuilt, gains it
  spec2.exe = "game";            // the launch executable, intact
  const auto from = test::build_with(game.server.root(), spec1), to = test::build_with(game.server.root(), spec2);
  UpdatePlan plan = game.prepare(from, v1, to, v2);
  // Modes are changed by hand after planning: run.sh to 0755 and data.txt to 0700.
  fs::permissions(game.path() / "run.sh", static_cast<fs::perms>(0755));
  fs::permissions(game.path() / "data.txt", static_cast<fs::perms>(0700));
  // run.sh, data.txt and game are intact; tool is rebuilt.
  ASSERT_EQ(plan.intact_files, 3u);

  ASSERT_TRUE(commit_update(game.path(), plan, "live", game.progress));
  // The exact 0644 and 0755 show that the commit sets the whole mode, not just the execute bits,
  // on moved and unmoved files alike.
  EXPECT_EQ(mode_of(game.path() / "run.sh"), 0644u);
  EXPECT_EQ(mode_of(game.path() / "data.txt"), 0644u);
  EXPECT_EQ(mode_of(game.path() / "tool"), 0755u);
  EXPECT_EQ(mode_of(game.path() / "game"), 0755u);
}

// These reasons follow "could not replace <path>: " in the refusal text.
const std::string kHoldsPlayersFiles = "it holds files that are not part of the game; move them elsewhere and try again";
const std::string kIsPlayersFile = "it is a file that is not part of the game; move it elsewhere and try again";
const std::string kIsLink =
    "it is a link, and the game's files are never written through or over a link; put what it leads to in its "
    "place, or move the link elsewhere, and try again";

// A build that adds a file where the player keeps one of their own refuses, naming it, before
// its commit point: inside the game folder, behind a link the player made, and in a first
// install into a folder that already has files. Only a file the installed build has is replaced.
TEST(CommitUpdate, AFileOfThePlayersInTheBuildsWayIsNeverReplaced) {
  struct Case {
    std::string name;
    std::optional<Files> v1;  // none: a first install
    Files v2;
    std::function<void(const fs::path& game, const fs::path& outside)> player;
    std::string failing;  // the place named, or "" when the commit goes through
    std::string reason;
  };
  const Files v1 = {{"game.bin", "game v1"}, {"docs/manual.txt", "manual"}, {"config.ini", "defaults"}};
  const Files v2 = {{"game.bin", "game v2"},     {"docs/manual.txt", "manual 2"}, {"docs/readme.txt", "the build's"},
                    {"notes.txt", "the build's"}, {"config.ini", "defaults 2"}};
  // The last case changes no paths, but the saved manifest in the state folder is overwritten
  // first. v1's files must still be replaced.
  const std::vector<Case> cases = {
      {"an update inside the game folder", v1, v2,
       [](const fs::path& game, const fs::path&) { test::write_file(game / "notes.txt", "the player's notes"); },
       "notes.txt", kIsPlayersFile},
      {"an update whose new file lies behind a link the player made", v1, v2,
       [](const fs::path& game, const fs::path& outside) {
         test::write_file(outside / "Documents/readme.txt", "the player's readme");
         test::write_file(outside / "Documents/manual.txt", "manual");
         fs::remove_all(game / "docs");
         // docs becomes a link to an outside folder that already has a matching manual.txt. v2
         // adds docs/readme.txt behind it, so the link itself is the place named.
         fs::create_directory_symlink(outside / "Documents", game / "docs");
       },
       "docs", kIsLink},
      {"a first install into a folder that already has files", std::nullopt, v2,
       [](const fs::path& game, const fs::path&) { test::write_file(game / "notes.txt", "the player's notes"); },
       "notes.txt", kIsPlayersFile},
      {"a link of the player's where the build's file was", v1, v2,
       [](const fs::path& game, const fs::path& outside) {
         test::write_file(outside / "my.ini", "the player's settings");
         fs::remove(game / "config.ini");
         // config.ini is replaced by a link to a file outside the game folder, and that link is
         // the place named.
         fs::create_symlink(outside / "my.ini", game / "config.ini");
       },
       "config.ini", kIsLink},
      {"the installed build's files are replaced, also when only its state names them", v1,
       {{"game.bin", "game v2"}, {"docs/manual.txt", "manual"}, {"config.ini", "defaults"}},
       [](const fs::path& game, const fs::path&) { test::write_file(state_dir(game) / "manifest.json.zst", "damaged"); },
       "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GameFolder game;
    test::TempDir outside;
    const auto to = game.server.build("v2", k.v2);
    if (k.v1) test::install_build(game.path(), game.server.build("v1", *k.v1), *k.v1);
    k.player(game.path(), outside.path());
    UpdatePlan plan = game.plan(to);
    test::stage_by_hand(game.path(), plan, k.v2);
    // Both trees are snapshotted to show that a refusal changes nothing inside or outside the game
    // folder.
    const auto before = test::tree_of(game.path());
    const auto outside_before = test::tree_of(outside.path());

    auto committed = commit_update(game.path(), plan, "live", game.progress);
    if (k.failing.empty()) {
      ASSERT_TRUE(committed) << committed.error().display();
      EXPECT_EQ(test::tree_of(game.path()), test::tree_of_build(k.v2));
      continue;
    }
    // ADD_FAILURE and continue instead of ASSERT, so the remaining cases still run.
    if (committed) {
      ADD_FAILURE() << "the commit went through over the player's " << k.failing;
      continue;
    }
    EXPECT_EQ(committed.error().display(),
              "could not replace " + path_display(join_relative_path(game.path(), k.failing)) + ": " + k.reason);
    EXPECT_EQ(test::tree_of(game.path()), before);
    EXPECT_EQ(test::tree_of(outside.path()), outside_before);
    // No journal and every staged file still present: the refusal came before the commit point.
    EXPECT_FALSE(fs::exists(game.staging(to) / "commit.json"));
    for (const std::uint32_t i : plan.rebuild) {
      EXPECT_TRUE(fs::exists(join_relative_path(game.staging(to) / "files", to.manifest.files[i].path)));
    }
  }
}

// A build that needs a place the player's files take fails before its commit point: the rename
// would otherwise fail after it, and every later update and repair with it.
TEST(CommitUpdate, APlaceThePlayerFilledFailsBeforeTheCommitPoint) {
  struct Case {
    std::string name;
    Files v1, v2;
    std::vector<std::string> dirs;  // of v2
    Files players;                  // written into the game folder after v1
    std::string failing;            // the place named, or "" when the commit goes through
    std::string reason;
  };
  // Player files sit inside a folder that becomes a file, or where a new folder, a parent folder
  // or a listed empty folder must go. The last case shows empty folders of the player's are no
  // obstacle.
  const std::vector<Case> cases = {
      {"a folder that becomes a file holds a file of the player's",
       {{"c/d.txt", "d"}}, {{"c", "now a file"}}, {}, {{"c/mine.txt", "the player's"}}, "c", kHoldsPlayersFiles},
      {"deeper in that folder", {{"c/d.txt", "d"}}, {{"c", "now a file"}}, {}, {{"c/e/f/mine.txt", "x"}}, "c",
       kHoldsPlayersFiles},
      {"a file of the player's where a new folder goes",
       {{"a.txt", "a"}}, {{"a.txt", "a"}, {"x/y.txt", "y"}}, {}, {{"x", "the player's"}}, "x", kIsPlayersFile},
      {"a file of the player's where a folder above a new file goes",
       {{"a.txt", "a"}}, {{"a.txt", "a"}, {"x/y/z.txt", "z"}}, {}, {{"x/y", "the player's"}}, "x/y", kIsPlayersFile},
      {"a file of the player's where a listed empty folder goes",
       {{"a.txt", "a"}}, {{"a.txt", "b"}}, {"saves/slots"}, {{"saves", "the player's"}}, "saves", kIsPlayersFile},
      {"empty folders of the player's in a folder that becomes a file are no obstacle",
       {{"c/d.txt", "d"}}, {{"c", "now a file"}}, {}, {{"c/e/", ""}}, "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GameFolder game;
    const auto from = game.server.build("v1", k.v1);
    pack::BuildSpec spec = test::build_spec("v2", k.v2);
    spec.dirs = k.dirs;
    const auto to = test::build_with(game.server.root(), spec);
    test::install_build(game.path(), from, k.v1);
    // A path ending in '/' is written as an empty folder, any other as a file.
    for (const auto& [path, content] : k.players) {
      if (path.ends_with('/')) fs::create_directories(game.path() / path);
      else test::write_file(game.path() / path, content);
    }
    UpdatePlan plan = game.plan(to);
    test::stage_by_hand(game.path(), plan, k.v2);
    const auto before = test::tree_of(game.path());

    auto committed = commit_update(game.path(), plan, "live", game.progress);
    if (k.failing.empty()) {
      ASSERT_TRUE(committed) << committed.error().display();
      EXPECT_EQ(test::tree_of(game.path()), test::tree_of_build(k.v2, k.dirs));
      continue;
    }
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().display(),
              "could not replace " + path_display(join_relative_path(game.path(), k.failing)) + ": " + k.reason);
    EXPECT_FALSE(fs::exists(game.staging(to) / "commit.json"));
    EXPECT_EQ(test::tree_of(game.path()), before);
    for (const std::uint32_t i : plan.rebuild) {
      EXPECT_TRUE(fs::exists(join_relative_path(game.staging(to) / "files", to.manifest.files[i].path)));
    }
    // The state still names v1 after the refusal.
    EXPECT_EQ(read_install_state(game.path()).value()->build_id, "v1");
  }
}

TEST(FinishCommit, AFileThePlayerAddsAfterTheCommitPointIsKeptAndNamed) {
  struct Case {
    std::string name;
    std::string players;  // the player's file, written after the commit point
    std::string failing;
    std::string reason;
  };
  for (const Case& k : std::vector<Case>{
           {"in a folder that becomes a file", "c/mine.txt", "c", kHoldsPlayersFiles},
           {"where the build adds a file", "notes.txt", "notes.txt", kIsPlayersFile},
       }) {
    SCOPED_TRACE(k.name);
    GameFolder game;
    const Files v1 = {{"c/d.txt", "d"}, {"a.txt", "a"}};
    const Files v2 = {{"c", "now a file"}, {"a.txt", "a2"}, {"notes.txt", "the build's"}};
    const auto from = game.server.build("v1", v1);
    const auto to = game.server.build("v2", v2);
    UpdatePlan plan = game.prepare(from, v1, to, v2);
    // A journal as if past the commit point: c/d.txt is deleted, then c is moved in as a file,
    // alongside a.txt and notes.txt.
    const Journal journal{"v2", "live", {"a.txt", "c", "notes.txt"}, {"c/d.txt"}};
    ASSERT_TRUE(write_file_replace(game.staging(to) / "commit.json", journal_text(journal)));
    // The player's file appears only after the journal exists.
    test::write_file(game.path() / k.players, "the player's");

    // Two attempts fail the same way, each keeps the player's file and the journal.
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      auto finished = finish_commit(game.path(), game.staging(to), journal, to.manifest, to.bytes, game.progress);
      ASSERT_FALSE(finished);
      EXPECT_EQ(finished.error().display(),
                "could not replace " + path_display(game.path() / k.failing) + ": " + k.reason);
      EXPECT_EQ(test::read_file(game.path() / k.players), "the player's");
      EXPECT_TRUE(fs::exists(game.staging(to) / "commit.json"));
    }
    // Once the player moved the file away, the same journal completes.
    fs::remove(game.path() / k.players);
    // Once the player's file is gone, the same journal completes to exactly v2.
    ASSERT_TRUE(finish_commit(game.path(), game.staging(to), journal, to.manifest, to.bytes, game.progress));
    EXPECT_EQ(test::tree_of(game.path()), test::tree_of_build(v2));
  }
}

}  // namespace
}  // namespace tarvo::core
