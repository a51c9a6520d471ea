// Deletes in a game folder stay in it: a folder of the build that the player replaced by a
// link (docs -> ~/Documents) is never gone through, whichever road deletes (an uninstall, the
// start that finishes one, a commit's deletes and its pruning, the clean-up of the staging area).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "game_builds.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/core/update.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;

// The warnings logged while it lives.
class Warnings {
 public:
  Warnings() {
    log::set_sinks({[this](std::string_view, log::Level level, std::string_view message) {
      if (level != log::Level::Warn) return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    }});
  }
  ~Warnings() { log::set_sinks({log::stderr_sink()}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The player's own folder outside the game, with a file of the same name as one of the build's.
struct PlayersFolder {
  test::TempDir dir;
  fs::path documents = dir / "Documents";
  PlayersFolder() {
    test::write_file(documents / "thesis.pdf", "the player's thesis");
    test::write_file(documents / "staging" / "notes.txt", "the player's notes");
  }
  void expect_untouched() const {
    for (const auto& [path, content] :
         {std::pair{documents / "thesis.pdf", "the player's thesis"}, {documents / "staging/notes.txt", "the player's notes"}}) {
      ASSERT_TRUE(fs::exists(path)) << "the player's " << path << " was deleted";
      EXPECT_EQ(test::read_file(path), content);
    }
  }
};

UpdateOptions update_options() {
  UpdateOptions o;
  o.channel = "live";
  o.download_workers = 2;
  o.threads = 2;
  o.kind = JobKind::Update;
  return o;
}

TEST(DeleteThroughLink, AFolderReplacedByALinkIsNeverGoneThrough) {
  const Files v1 = {{"game.bin", "game v1"}, {"docs/thesis.pdf", "the build's manual"}, {"docs/sub/a.txt", "a"}};
  struct Case {
    std::string name;
    std::function<Result<void>(const fs::path& game, test::BuildServer& server)> road;
    bool warned;  // the file left behind the link is named in a warning
  };
  const std::vector<Case> cases = {
      {"an uninstall", [](const fs::path& game, test::BuildServer&) { return delete_install_files(game); }, true},
      {"the start that finishes a begun uninstall",
       [](const fs::path& game, test::BuildServer&) -> Result<void> {
         // Marked as the first run did before it stopped; the next run carries on with the mark.
         fs::rename(state_dir(game) / "manifest.json.zst", uninstall_mark_file(game));
         fs::remove(state_dir(game) / "state.json");
         EXPECT_TRUE(uninstall_pending(game));
         return delete_install_files(game);
       },
       true},
      {"a commit that deletes the build's old files",
       [&v1](const fs::path& game, test::BuildServer& server) -> Result<void> {
         const Files v2 = {{"game.bin", "game v2"}};
         const auto ref = server.build("v2", v2);
         test::HookedSource source(server.root());
         auto report = run_update(game, source, std::make_shared<const Manifest>(ref.manifest),
                                  std::make_shared<const std::vector<std::uint8_t>>(ref.bytes), update_options(),
                                  std::make_shared<TransferControl>(), {});
         if (!report) return std::unexpected(std::move(report.error()));
         EXPECT_EQ(test::read_file(game / "game.bin"), "game v2");
         (void)v1;
         return {};
       },
       true},
      {"discarding the staging area through a linked state folder",
       [](const fs::path& game, test::BuildServer&) -> Result<void> {
         fs::remove_all(state_dir(game));
         fs::create_directory_symlink(game.parent_path() / "Documents", state_dir(game));
         return discard_staging(game);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BuildServer server;
    const auto ref = server.build("v1", v1);
    PlayersFolder player;
    const fs::path game = player.dir / "game";
    test::install_build(game, ref, v1);
    // The player moved the build's docs folder away and left a link to their own in its place.
    fs::remove_all(game / "docs");
    fs::create_directory_symlink(player.documents, game / "docs");

    Warnings warnings;
    auto done = c.road(game, server);
    ASSERT_TRUE(done) << done.error().display();
    player.expect_untouched();
    EXPECT_TRUE(fs::is_symlink(game / "docs")) << "the player's link is not the build's folder";
    if (c.warned) {
      const auto lines = warnings.lines();
      const std::string expected = "not deleting " + path_display(game / "docs/thesis.pdf") +
                                   ": a folder on its path is a link";
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << ::testing::PrintToString(lines);
    }
  }
}

const std::string kIsLink =
    "it is a link, and the game's files are never written through or over a link; put what it leads to in its "
    "place, or move the link elsewhere, and try again";

// Writes take the rule deletes take: a folder of the build the player moved elsewhere and left a
// link to is not written through either. An update that would is refused before anything in
// the game folder changes, naming the link, and nothing behind the link is added or removed.
// A link where the build only lists a folder, and a game folder that is itself a link, are no
// obstacle: nothing is written through the first, and the second is where the player keeps the game.
TEST(DeleteThroughLink, AFolderReplacedByALinkIsNeverWrittenThroughEither) {
  struct Case {
    std::string name;
    Files v1, v2;
    std::vector<std::string> dirs;  // of v2
    std::string linked;             // the build's folder the player moved behind a link
    Files behind;                   // the player's own entries behind it ("x/" for a folder)
    std::string refused;            // the place named, or "" when the update goes through
  };
  const std::vector<Case> cases = {
      {"the next build adds a file to a folder behind a link",
       {{"game.bin", "v1"}, {"data/a.pak", "a"}}, {{"game.bin", "v2"}, {"data/a.pak", "a"}, {"data/b.pak", "b"}}, {},
       "data", {{"data/a.pak", "a"}}, "data"},
      {"the next build turns a folder behind a link into a file",
       {{"game.bin", "v1"}, {"assets/tex/x.png", "x"}}, {{"game.bin", "v1"}, {"assets/tex", "now a file"}}, {},
       "assets", {{"assets/tex/x.png", "x"}, {"assets/tex/empty/", ""}, {"assets/tex/e2/deeper/", ""}}, "assets"},
      {"the folder that becomes a file is itself the link",
       {{"game.bin", "v1"}, {"data/a.pak", "a"}}, {{"game.bin", "v1"}, {"data", "now a file"}}, {},
       "data", {{"data/a.pak", "a"}, {"data/cache/", ""}}, "data"},
      {"a folder the build lists may be a link", {{"game.bin", "v1"}}, {{"game.bin", "v2"}}, {"saves"},
       "saves", {{"saves/slot1.sav", "the player's save"}}, ""},
      // The player keeps the manual among their private documents: the update writes nothing
      // there, and the build's modes are not set there either.
      {"a folder of unchanged build files behind a link",
       {{"game.bin", "v1"}, {"docs/manual.txt", "manual"}}, {{"game.bin", "v2"}, {"docs/manual.txt", "manual"}}, {},
       "docs", {{"docs/manual.txt", "manual"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BuildServer server;
    test::TempDir elsewhere;
    const fs::path game = elsewhere / "game";
    test::install_build(game, server.build("v1", c.v1), c.v1);
    for (const auto& [path, content] : c.behind) {
      if (path.ends_with('/')) fs::create_directories(elsewhere / "moved" / path);
      else test::write_file(elsewhere / "moved" / path, content);
    }
    fs::remove_all(game / c.linked);
    fs::create_directory_symlink(elsewhere / "moved" / c.linked, game / c.linked);
    const auto behind_before = test::tree_of(elsewhere / "moved");
    // Private, as the player keeps them: the build's 0644 and 0755 are nothing to them.
    for (const auto& [path, content] : c.behind) {
      ASSERT_EQ(::chmod((elsewhere / "moved" / path).c_str(), path.ends_with('/') ? 0700 : 0600), 0);
    }

    pack::BuildSpec spec = test::build_spec("v2", c.v2);
    spec.dirs = c.dirs;
    const auto ref = test::build_with(server.root(), spec);
    test::HookedSource source(server.root());
    auto report = run_update(game, source, std::make_shared<const Manifest>(ref.manifest),
                             std::make_shared<const std::vector<std::uint8_t>>(ref.bytes), update_options(),
                             std::make_shared<TransferControl>(), {});
    EXPECT_EQ(test::tree_of(elsewhere / "moved"), behind_before) << "something behind the link changed";
    for (const auto& [path, content] : c.behind) {
      struct stat st {};
      ASSERT_EQ(::lstat((elsewhere / "moved" / path).c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 07777, path.ends_with('/') ? 0700u : 0600u) << "the mode of " << path << " behind the link changed";
    }
    EXPECT_TRUE(fs::is_symlink(game / c.linked));
    if (c.refused.empty()) {
      ASSERT_TRUE(report) << report.error().display();
      EXPECT_EQ(read_install_state(game).value()->build_id, "v2");
      continue;
    }
    if (report) {
      ADD_FAILURE() << "the update went through the link";
      continue;
    }
    EXPECT_EQ(report.error().display(), "could not replace " + path_display(game / c.refused) + ": " + kIsLink);
    // Refused before its commit point: the next start has nothing to finish, and the job ends.
    EXPECT_FALSE(fs::exists(build_staging_dir(game, "v2") / "commit.json"));
    EXPECT_EQ(read_install_state(game).value()->build_id, "v1");
    auto again = finish_interrupted_update(game);
    EXPECT_TRUE(again && !*again) << (again ? "an interrupted commit was finished" : again.error().display());
  }

  // The player keeps the whole game behind a link of their own: it is entered as given.
  test::BuildServer server;
  test::TempDir elsewhere;
  const Files v1 = {{"game.bin", "v1"}, {"data/a.pak", "a"}};
  const Files v2 = {{"game.bin", "v2"}, {"data/b.pak", "b"}};
  test::install_build(elsewhere / "real", server.build("v1", v1), v1);
  fs::create_directory_symlink(elsewhere / "real", elsewhere / "game");
  const auto ref = server.build("v2", v2);
  test::HookedSource source(server.root());
  auto report = run_update(elsewhere / "game", source, std::make_shared<const Manifest>(ref.manifest),
                           std::make_shared<const std::vector<std::uint8_t>>(ref.bytes), update_options(),
                           std::make_shared<TransferControl>(), {});
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(test::tree_of(elsewhere / "real"), test::tree_of_build(v2));
}

TEST(DeleteThroughLink, TheHelpersNameWhatTheyFound) {
  PlayersFolder player;
  const fs::path game = player.dir / "game";
  test::write_file(game / "a/b.txt", "b");
  test::write_file(game / "plain", "p");
  fs::create_directory_symlink(player.documents, game / "docs");
  fs::create_symlink(player.documents / "thesis.pdf", game / "a/thesis-link");

  const auto removal = [&](std::string_view path) {
    auto r = remove_file_beneath(game, path, kRetryBudget);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : Removal::Absent;
  };
  EXPECT_EQ(removal("docs/thesis.pdf"), Removal::BehindLink);
  EXPECT_EQ(removal("docs/staging/notes.txt"), Removal::BehindLink);
  EXPECT_EQ(removal("missing/b.txt"), Removal::Absent);
  EXPECT_EQ(removal("plain/b.txt"), Removal::Absent);
  EXPECT_EQ(removal("a/missing.txt"), Removal::Absent);
  EXPECT_EQ(removal("a/thesis-link"), Removal::Removed) << "a link at the last level goes as a link";
  EXPECT_EQ(removal("a/b.txt"), Removal::Removed);
  EXPECT_FALSE(fs::exists(game / "a/b.txt"));

  // Two spellings are compared in the game folder alone: through the link, the player's file and
  // a second name of it would pass for one entry of the game.
  ASSERT_EQ(::link((player.documents / "thesis.pdf").c_str(), (player.documents / "Thesis.pdf").c_str()), 0);
  EXPECT_FALSE(same_entry_beneath(game, "docs/Thesis.pdf", "docs/thesis.pdf")) << "a level opened through a link";
  ASSERT_EQ(::link((game / "plain").c_str(), (game / "Plain").c_str()), 0);
  EXPECT_TRUE(same_entry_beneath(game, "Plain", "plain")) << "two names of one file in the folder";
  ASSERT_EQ(::unlink((player.documents / "Thesis.pdf").c_str()), 0);
  ASSERT_EQ(::unlink((game / "Plain").c_str()), 0);

  EXPECT_FALSE(remove_empty_folder_beneath(game, "docs")) << "a link is no folder";
  EXPECT_FALSE(remove_empty_folder_beneath(game, "docs/staging"));
  EXPECT_TRUE(remove_empty_folder_beneath(game, "a"));
  ASSERT_TRUE(remove_tree_beneath(game, "docs/staging"));
  player.expect_untouched();

  // A folder that is there but cannot be searched is an error, not "absent".
  if (::geteuid() != 0) {
    test::write_file(game / "shut/c.txt", "c");
    ASSERT_EQ(::chmod((game / "shut").c_str(), 0), 0);
    auto r = remove_file_beneath(game, "shut/c.txt", kRetryBudget);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().op(), io_op::remove);
    EXPECT_EQ(r.error().path(), path_display(game / "shut/c.txt"));
  }
}

}  // namespace
}  // namespace tarvo::core
