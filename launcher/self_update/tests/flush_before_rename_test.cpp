// A file that replaces another by a rename is on disk before the rename, and the rename is
// flushed with its folder after it: otherwise a power cut right after could leave an empty
// state file or launcher program at the name. Told from the system calls the replacing thread
// makes, traced in a child process: the launcher's records (core::write_file_replace) and its
// new program (StagedProgram::put_in_place).
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../src/staged_program.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/testing/traced_child.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// "flush <path>" for each fsync or fdatasync and "rename <new path>" for each rename the body's
// thread makes, in order.
std::vector<std::string> flushes_and_renames(const std::function<int()>& body) {
  std::vector<std::string> steps;
  const std::vector<long> renames = test::rename_calls();
  const test::TracedEnd end = test::run_traced_child(body, [&](const test::SystemCall& call) {
    if (call.number == SYS_fsync || call.number == SYS_fdatasync) {
      steps.push_back("flush " + test::descriptor_path(call.pid, call.args[0]));
    } else if (call.number == SYS_renameat || call.number == SYS_renameat2) {
      steps.push_back("rename " + test::child_text(call.pid, call.args[3]));
    } else if (std::find(renames.begin(), renames.end(), call.number) != renames.end()) {
      steps.push_back("rename " + test::child_text(call.pid, call.args[1]));
    }
    return test::AtCall::Go;
  });
  EXPECT_FALSE(end.killed);
  EXPECT_EQ(end.exit_status, 0) << "the replace failed in the child";
  return steps;
}

TEST(FlushBeforeRename, ARecordIsFlushedBeforeItReplacesTheOldOneAndItsFolderAfter) {
  test::TempDir temp;
  const fs::path dir = fs::canonical(temp.path());  // as the descriptors name it
  const fs::path target = dir / "state.json";
  test::write_file(target, "old");
  const std::vector<std::string> steps =
      flushes_and_renames([&] { return core::write_file_replace(target, std::string_view("new")) ? 0 : 1; });
  ASSERT_EQ(steps.size(), 3u) << ::testing::PrintToString(steps);
  EXPECT_TRUE(steps[0].starts_with("flush " + target.string() + ".tmp")) << steps[0];
  EXPECT_EQ(steps[1], "rename " + target.string());
  EXPECT_EQ(steps[2], "flush " + dir.string());
  EXPECT_EQ(test::read_file(target), "new");
}

TEST(FlushBeforeRename, ANewProgramIsFlushedBeforeItReplacesTheOldOneAndItsFolderAfter) {
  test::TempDir temp;
  const fs::path dir = fs::canonical(temp.path());
  const fs::path program = dir / "TarvoLauncher";
  test::write_file(program, "old program");
  const std::vector<std::string> steps = flushes_and_renames([&] {
    auto staged = StagedProgram::begin(program);
    if (!staged || !staged->append("new program")) return 1;
    return staged->put_in_place() ? 0 : 2;
  });
  ASSERT_EQ(steps.size(), 3u) << ::testing::PrintToString(steps);
  EXPECT_TRUE(steps[0].starts_with("flush " + (dir / ".TarvoLauncher.update-").string())) << steps[0];
  EXPECT_EQ(steps[1], "rename " + program.string());
  EXPECT_EQ(steps[2], "flush " + dir.string());
  EXPECT_EQ(test::read_file(program), "new program");
}

// Another launcher's download that begins right at the rename removes what killed downloads
// left beside the program; the file about to be put in place stays locked until its rename is
// done, so the clean-up leaves it and the new program is in place.
TEST(FlushBeforeRename, ADownloadBeginningAtTheRenameLeavesTheNewProgramToBePutInPlace) {
  test::TempDir temp;
  const fs::path dir = fs::canonical(temp.path());
  const fs::path program = dir / "TarvoLauncher";
  test::write_file(program, "old program");
  const std::vector<long> renames = test::rename_calls();
  int others = 0;
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        auto staged = StagedProgram::begin(program);
        if (!staged || !staged->append("new program")) return 1;
        return staged->put_in_place() ? 0 : 2;
      },
      [&](const test::SystemCall& call) {
        if (std::find(renames.begin(), renames.end(), call.number) != renames.end() && others++ == 0) {
          // The other launcher's download begins (and is abandoned) while the rename waits.
          auto other = StagedProgram::begin(program);
          EXPECT_TRUE(other) << other.error();
        }
        return test::AtCall::Go;
      });
  EXPECT_EQ(others, 1) << "no rename was seen";
  EXPECT_EQ(end.exit_status, 0) << "the new program was not put in place";
  EXPECT_EQ(test::read_file(program), "new program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary file stayed";
}

}  // namespace
}  // namespace tarvo::launcher
