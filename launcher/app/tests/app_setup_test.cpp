// What the program sets up before its first window: the data and logs folders, the log file,
// and the thread with the large stack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "session_env.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/platform/private_dir.hpp"
#include "tarvo/platform/threads.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// A value from the variable is used exactly as given, even when relative, with logs directly
// beneath it. A missing value and an empty one both fall back to the launcher's folder under the
// session's home, so the loop checks both.
TEST(Paths, TheVariableWinsUnlessEmptyAndHomeIsNeededOtherwise) {
  test::TempSession session;
  const auto from_variable = resolve_paths(std::string("rel/data"));
  ASSERT_TRUE(from_variable);
  EXPECT_EQ(from_variable->data_dir, fs::path("rel/data"));
  EXPECT_EQ(from_variable->logs_dir, fs::path("rel/data/logs"));

  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const auto from_home = resolve_paths(unset);
    ASSERT_TRUE(from_home);
    EXPECT_EQ(from_home->data_dir, session.home() / ".local/share/tarvo-launcher");
    EXPECT_EQ(from_home->logs_dir, session.home() / ".local/share/tarvo-launcher/logs");
  }
}

TEST(PrivateDir, NewFoldersAreOwnerOnlyAndAFileInTheWayIsTheSystemsError) {
  test::TempDir dir;
  ASSERT_TRUE(platform::create_private_dir(dir / "a/b/c"));
  for (const char* made : {"a", "a/b", "a/b/c"}) {
    struct stat st{};
    ASSERT_EQ(::stat((dir / made).c_str(), &st), 0);
    // Masking with 07777 keeps the special bits too. So every folder made on the way, not only the
    // last, must be exactly 0700, with no set-id or sticky bit.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
  }
  EXPECT_TRUE(platform::create_private_dir(dir / "a/b/c"));  // already there

  test::write_file(dir / "file", "x");
  const auto blocked = platform::create_private_dir(dir / "file");
  ASSERT_FALSE(blocked);
  // A regular file where the folder should go is not replaced or reported as success. The caller
  // gets the system's own text for the existing entry.
  EXPECT_EQ(blocked.error().text(), "File exists (os error 17)");
}

TEST(LogFile, KeepsOneFileBelowTheLimit) {
  test::TempDir dir;
  const auto sink = launcher_log_sink(dir / "logs");
  ASSERT_TRUE(sink) << sink.error();
  // Six messages of 999,900 bytes come to about 6 MB, past the 5,000,000-byte bound. The sink must
  // still keep exactly one file, named launcher.log, that holds at least one whole message.
  const std::string message(999'900, 'x');
  for (int i = 0; i < 6; ++i) (*sink)("tarvo_launcher", core::log::Level::Info, message);
  EXPECT_EQ(fs::directory_iterator(dir / "logs")->path().filename(), "launcher.log");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "logs"), fs::directory_iterator()), 1);
  const auto size = fs::file_size(dir / "logs/launcher.log");
  EXPECT_LE(size, 5'000'000u);
  EXPECT_GT(size, 999'900u);
  // Each line opens with a bracketed prefix, then the target and the level in brackets before the
  // message text.
  EXPECT_TRUE(test::read_file(dir / "logs/launcher.log").starts_with("["));
  EXPECT_NE(test::read_file(dir / "logs/launcher.log").find("][tarvo_launcher][INFO] xxx"), std::string::npos);
}

TEST(ContextThread, RunsWithExactlyEightMebibytesOfStack) {
  std::size_t seen = 0;
  // 8,388,608 bytes is 8 MiB. The thread must report exactly the size it was asked for, not a
  // rounded one.
  ASSERT_TRUE(platform::run_with_stack(8'388'608, "tarvo-context", [&] { seen = platform::current_stack_size(); }));
  EXPECT_EQ(seen, 8'388'608u);
}

}  // namespace
}  // namespace tarvo::launcher
