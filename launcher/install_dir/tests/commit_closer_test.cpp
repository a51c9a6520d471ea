// The old files a commit holds open while it replaces them (so that freeing a big file's blocks
// runs beside the rest of the commit) are all let go by the time the commit returns, whether
// it finished or a move failed. Run in a traced child, which can make a move fail at its rename
// and hold the threads that close the old files until the commit waits for them.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "apply_support.hpp"
#include "game_builds.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/testing/traced_child.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// Big enough for the commit to hold the old file open rather than let the rename free it.
constexpr std::size_t kBig = 9 << 20;

// How many of this process's descriptors name something in `folder` (a file deleted since
// shows as "<path> (deleted)").
int descriptors_in(const fs::path& folder) {
  int open = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.native().starts_with(folder.native() + "/")) ++open;
  }
  return open;
}

// A commit that replaces big files in `game`: the new ones staged, the journal in hand.
struct BigCommit {
  test::BuildServer server;
  test::TempDir temp;
  const fs::path game = fs::canonical(temp.path());
  test::Files files;
  pack::ManifestRef build;
  core::Journal journal{"B2", "live", {}, {}};
  test::Applying pass;

  explicit BigCommit(int count) {
    test::Files old;
    for (int i = 0; i < count; ++i) {
      // In the game folder itself: the commit then flushes one folder, on its own thread.
      const std::string path = std::to_string(i) + ".pak";
      files.emplace(path, std::string(kBig, static_cast<char>('a' + i)));
      old.emplace(path, std::string(kBig, 'o'));
      journal.moves.push_back(path);
    }
    build = server.build("B2", files);
    // The old files are the installed build's (damaged ones a repair replaces), not the player's.
    test::install_build(game, build, old);
    for (const auto& [path, content] : files) test::write_file(staged(path), content);
  }
  fs::path staging() const { return core::build_staging_dir(game, "B2"); }
  fs::path staged(const std::string& path) const { return staging() / "files" / path; }
  bool finish() {
    return core::finish_commit(game, staging(), journal, build.manifest, build.bytes, pass.progress).has_value();
  }
};

// The staged file vanishes just as its rename runs (the player's cleaner, a failing disk): the
// commit fails, keeps the old file, and holds no descriptor of it once it returns.
TEST(CommitCloser, AMoveThatFailsAtItsRenameLetsGoOfTheOldFile) {
  BigCommit commit(1);
  const fs::path target = commit.game / "0.pak";
  const std::vector<long> renames = test::rename_calls();
  bool pulled = false;
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        if (commit.finish()) return 1;
        return descriptors_in(commit.game) == 0 ? 0 : 3;
      },
      [&](const test::SystemCall& call) {
        if (!pulled && std::find(renames.begin(), renames.end(), call.number) != renames.end()) {
          const std::uint64_t to = call.number == SYS_renameat || call.number == SYS_renameat2 ? call.args[3]
                                                                                                : call.args[1];
          // The commit renames into the open game folder, by name.
          const std::string named = test::child_text(call.pid, to);
          if (named == target.string() || (call.number != SYS_rename && named == target.filename().string())) {
            pulled = fs::remove(commit.staged("0.pak"));
          }
        }
        return test::AtCall::Go;
      });
  ASSERT_TRUE(pulled) << "the move's rename was never seen";
  EXPECT_NE(end.exit_status, 1) << "the commit did not fail";
  EXPECT_EQ(end.exit_status, 0) << "the commit still held the old file open after it failed";
  EXPECT_EQ(test::read_file(target), std::string(kBig, 'o'));
}

// More big files than the commit has threads to close them, and each close held back until the
// commit's own thread waits for another: every old file is closed by the time the commit returns,
// however late the closing threads run.
TEST(CommitCloser, AFinishedCommitHasClosedEveryOldFileWhenItReturns) {
  BigCommit commit(5);
  pid_t commit_thread = 0;
  bool waited = false;
  int held = 0;
  const test::TracedEnd end = test::run_traced_threads(
      [&] {
        if (!commit.finish()) return 1;
        return descriptors_in(commit.game) == 0 ? 0 : 3;
      },
      [&](const test::SystemCall& call) {
        if (commit_thread == 0) commit_thread = call.pid;
        if (waited) return test::AtCall::Go;
        if (call.pid != commit_thread && call.number == SYS_close) {
          ++held;
          return test::AtCall::Hold;
        }
        if (call.pid == commit_thread && test::futex_waits(call)) {
          waited = true;
          return test::AtCall::Release;
        }
        return test::AtCall::Go;
      });
  EXPECT_GT(held, 0) << "no old file was closed on a thread of its own";
  EXPECT_NE(end.exit_status, 1) << "the commit failed";
  EXPECT_EQ(end.exit_status, 0) << "old files were still open when the commit returned";
  for (const auto& [path, content] : commit.files) EXPECT_TRUE(test::read_file(commit.game / path) == content) << path;
}

}  // namespace
}  // namespace tarvo::launcher
