// A commit that replaces many big files holds a bounded number of the old ones open for closing
// in the background, however far behind the closing threads fall: past the bound, a name takes
// its file's end with it. Otherwise one descriptor per replaced big file stays open until the
// threads catch up, and a game of thousands of big files runs the launcher out of descriptors.
// Traced, so that the closing threads are held back for the whole commit.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "apply_support.hpp"
#include "game_builds.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/testing/traced_child.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// Big enough for the commit to hold the old file open: sparse, so the test writes no such size.
constexpr std::uintmax_t kBig = 9 << 20;
constexpr int kFiles = 48;
// The commit's bound on old files waiting for its threads, and one in the hands of each of its
// four threads (taken off the list, its close not yet run).
constexpr int kMostOpen = 32 + 4;

// How many descriptors of the process or thread `pid` hold a file of `folder` whose name is gone
// (the system names it "<path> (deleted)"): the old files a commit replaced.
int descriptors_in(pid_t pid, const fs::path& folder) {
  int open = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link;
    const fs::path target = fs::read_symlink(it->path(), link);
    if (!link && target.native().starts_with(folder.native() + "/") && target.native().ends_with(" (deleted)")) ++open;
  }
  return open;
}

TEST(CommitHeldFiles, ACommitOfManyBigFilesHoldsABoundedNumberOpenWhileItsClosersLag) {
  test::BuildServer server;
  test::TempDir temp;
  const fs::path game = fs::canonical(temp.path());
  test::Files files;
  test::Files old;
  core::Journal journal{"B2", "live", {}, {}};
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = std::to_string(i) + ".pak";
    files.emplace(path, "new " + std::to_string(i));
    old.emplace(path, "o");
    journal.moves.push_back(path);
  }
  const auto build = server.build("B2", files);
  test::install_build(game, build, old);
  for (const auto& [path, content] : old) fs::resize_file(game / path, kBig);
  const fs::path staging = core::build_staging_dir(game, "B2");
  for (const auto& [path, content] : files) test::write_file(staging / "files" / path, content);
  test::Applying pass;

  pid_t commit_thread = 0;
  bool waited = false;
  int most = 0;
  const test::TracedEnd end = test::run_traced_threads(
      [&] { return core::finish_commit(game, staging, journal, build.manifest, build.bytes, pass.progress) ? 0 : 1; },
      [&](const test::SystemCall& call) {
        if (commit_thread == 0) commit_thread = call.pid;
        if (waited) return test::AtCall::Go;
        if (call.pid != commit_thread && call.number == SYS_close) return test::AtCall::Hold;
        if (call.pid == commit_thread) {
          most = std::max(most, descriptors_in(call.pid, game));
          if (test::futex_waits(call)) {
            waited = true;
            return test::AtCall::Release;
          }
        }
        return test::AtCall::Go;
      });
  EXPECT_EQ(end.exit_status, 0) << "the commit failed";
  EXPECT_GT(most, 0) << "no old file was held for the closing threads";
  EXPECT_LE(most, kMostOpen) << "old files held open at once, of " << kFiles << " replaced";
  for (const auto& [path, content] : files) EXPECT_EQ(test::read_file(game / path), content) << path;
}

}  // namespace
}  // namespace tarvo::launcher
