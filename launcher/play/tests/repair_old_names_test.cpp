// Another account's code written into a build file the player left open to its group, and
// hard-linked where the game's loader looks first; a repair or an update then replaces that build
// file. The old file's other name must not stay behind as an ordinary file of the player's for the
// next Play to run. A real game (an ELF program loading its library from $ORIGIN/lib, where the
// system's loader searches glibc-hwcaps/x86-64-v2/ first), a real other account, a real repair and
// update, a real Play.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_state.hpp"
#include "play_fixture.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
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

}  // namespace
}  // namespace tarvo::launcher
