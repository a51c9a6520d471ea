// The old files a commit holds open while it replaces them (so that freeing a big file's blocks
// runs beside the rest of the commit) are all let go by the time the commit returns, whether
// it finished or a move failed. Run in a traced child, which can make a move fail at its rename.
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
    for (int i = 0; i < count; ++i) {
      const std::string path = "data/" + std::to_string(i) + ".pak";
      files.emplace(path, std::string(kBig, static_cast<char>('a' + i)));
      test::write_file(game / path, std::string(kBig, 'o'));
      journal.moves.push_back(path);
    }
    build = server.build("B2", files);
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
  const fs::path target = commit.game / "data/0.pak";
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
          if (test::child_text(call.pid, to) == target.string()) pulled = fs::remove(commit.staged("data/0.pak"));
        }
        return test::AtCall::Go;
      });
  ASSERT_TRUE(pulled) << "the move's rename was never seen";
  EXPECT_NE(end.exit_status, 1) << "the commit did not fail";
  EXPECT_EQ(end.exit_status, 0) << "the commit still held the old file open after it failed";
  EXPECT_EQ(test::read_file(target), std::string(kBig, 'o'));
}

// More big files than the commit has threads to close them: every one is closed by the time it
// returns.
TEST(CommitCloser, AFinishedCommitHasClosedEveryOldFileWhenItReturns) {
  BigCommit commit(5);
  ASSERT_TRUE(commit.finish());
  EXPECT_EQ(descriptors_in(commit.game), 0) << "old files still open after the commit returned";
  for (const auto& [path, content] : commit.files) EXPECT_TRUE(test::read_file(commit.game / path) == content) << path;
}

}  // namespace
}  // namespace tarvo::launcher
