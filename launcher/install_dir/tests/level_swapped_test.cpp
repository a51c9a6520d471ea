// A level the launcher just made is replaced by another account's folder before the launcher
// opens it (between its mkdirat and its openat): the launcher must not take that folder for its
// own and make the rest of the install folder inside it. Traced, so the swap happens at that very
// call; another account's folder needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../src/folder_control.hpp"
#include "tarvo/testing/traced_child.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

TEST(MakeMissingLevels, ALevelReplacedBetweenItsMakingAndItsOpeningIsNotTakenAsTheLaunchers) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another account at the level's name needs root";
  test::TempDir root;
  const fs::path real = fs::canonical(root.path());
  const fs::path level = real / "a";
  bool made = false;
  bool swapped = false;
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        const std::optional<FolderChain> chain = follow_folder_chain((level / "b" / "Mirandel").string());
        if (!chain) return 10;
        const auto folder = make_missing_levels(*chain);
        if (folder) return 11;
        return folder.error() == level.string() +
                                     " was made by someone else just before the launcher could make it. Pick "
                                     "another folder."
                   ? 0
                   : 12;
      },
      [&](const test::SystemCall& call) {
        if (call.number == SYS_mkdirat && test::child_text(call.pid, call.args[1]) == "a") made = true;
        if (made && !swapped && call.number == SYS_openat && test::child_text(call.pid, call.args[1]) == "a") {
          // Another account's folder, open to all, where the launcher's new one was.
          swapped = fs::exists(level) && (fs::rename(level, real / "theirs-moved"), true) &&
                    ::mkdir(level.c_str(), 0777) == 0 && ::chown(level.c_str(), test::kOtherAccount,
                                                                 test::kOtherAccount) == 0 &&
                    ::chmod(level.c_str(), 0777) == 0;
        }
        return test::AtCall::Go;
      });
  ASSERT_TRUE(swapped) << "the level was never made and opened";
  ASSERT_FALSE(end.killed);
  EXPECT_NE(end.exit_status, 11) << "the rest of the install folder was made in another account's folder";
  EXPECT_EQ(end.exit_status, 0) << "not refused as made by someone else";
  EXPECT_FALSE(fs::exists(level / "b")) << "a level was made inside another account's folder";
}

}  // namespace
}  // namespace tarvo::launcher
