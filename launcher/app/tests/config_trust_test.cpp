// The launcher's configuration names the servers and keys it trusts: it is read only where no
// other account may change it, the file or any folder or link on the way, and through the very
// file judged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app/judged_path.hpp"
#include "tarvo/launcher/app/startup_config.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;

constexpr std::string_view kValid =
    R"({"cdn":["https://a.example/x"],"trustedKeys":[{"kid":"k","public":"AAAA"}],"games":[{"id":"g","name":"G","folderName":"G"}]})";

std::string changeable(const fs::path& file, const std::string& who) {
  return "Other people on this computer can change the launcher's configuration " + file.string() +
         ", which names the servers and keys it trusts: " + who + ".";
}

std::string replaceable(const fs::path& file, const std::string& who) {
  return "Other people on this computer can replace the launcher's configuration " + file.string() +
         ", which names the servers and keys it trusts: " + who + ", on the way to it.";
}

// The refusal of the configuration at `file`, or "read".
std::string refusal_of(const std::string& file) {
  const auto config = read_launcher_config(file);
  return config ? std::string("read") : config.error();
}

// `level` as the command names it: in quotes where it holds a space.
std::string take_back(const fs::path& level) {
  const std::string word = level.string().find(' ') == std::string::npos ? level.string() : "'" + level.string() + "'";
  return " Take write permission from others: chmod go-w " + word +
         ", or keep the configuration in a folder of your own.";
}

// The player's own files and folders, left open or closed by their bits, their access lists and
// the folders on the way: what needs no second account runs as any user.
TEST(LauncherConfigTrust, AConfigurationOthersMayChangeIsRefusedNamingItWhoAndWhatToDo) {
  test::TempDir dir;
  struct Case {
    std::string name;
    fs::path file;
    std::string refusal;  // empty: read
    std::string who;
  };
  std::vector<Case> cases;
  const auto file_in = [&](const fs::path& folder, mode_t folder_mode, mode_t file_mode) {
    const fs::path file = folder / "launcher.json";
    test::write_file(file, kValid);
    EXPECT_EQ(::chmod(folder.c_str(), folder_mode), 0);
    EXPECT_EQ(::chmod(file.c_str(), file_mode), 0);
    return file;
  };

  cases.push_back({"the player's own file", file_in(dir / "own", 0755, 0644), "", ""});
  {
    const fs::path file = file_in(dir / "everyone", 0755, 0666);
    const std::string who = "everyone may write to " + file.string();
    cases.push_back({"a file everyone may write to", file, changeable(file, who) + take_back(file), who});
  }
  {
    const fs::path folder = dir / "open folder";
    const fs::path file = file_in(folder, 0777, 0644);
    const std::string who = "everyone may write to " + folder.string();
    cases.push_back({"the player's file in a folder anyone may rename it in", file,
                     replaceable(file, who) + take_back(folder), who});
  }
  {
    const fs::path file = file_in(dir / "open above" / "inner", 0755, 0644);
    ASSERT_EQ(::chmod((dir / "open above").c_str(), 0777), 0);
    const std::string who = "everyone may write to " + (dir / "open above").string();
    cases.push_back({"a folder further up anyone may write to", file,
                     replaceable(file, who) + take_back(dir / "open above"), who});
  }
  cases.push_back({"the player's file in a sticky folder", file_in(dir / "sticky", 01777, 0644), "", ""});
  {
    fs::create_directories(dir / "links");
    fs::create_symlink(dir / "own", dir / "links" / "to own");
    cases.push_back({"through the player's own link", dir / "links" / "to own" / "launcher.json", "", ""});
    fs::create_symlink(dir / "open folder", dir / "links" / "to open");
    const std::string who = "everyone may write to " + (dir / "open folder").string();
    cases.push_back({"through a link into an open folder", dir / "links" / "to open" / "launcher.json",
                     replaceable(dir / "links" / "to open" / "launcher.json", who) + take_back(dir / "open folder"),
                     who});
  }
  {
    // An access list that lets another account write, in a folder nobody else may search: nobody
    // else reaches the file by its one name. A second name elsewhere is a way in that no folder
    // above the first one closes.
    const fs::path closed = dir / "closed";
    const fs::path file = file_in(closed, 0700, 0600);
    if (test::let_account_write(file, test::kOtherAccount)) {
      cases.push_back({"an access list behind a folder nobody else may search", file, "", ""});
      const fs::path shared = dir / "shared";
      fs::create_directories(shared);
      const fs::path second = closed / "second.json";
      test::write_file(second, kValid);
      ASSERT_EQ(::chmod(second.c_str(), 0600), 0);
      ASSERT_TRUE(test::let_account_write(second, test::kOtherAccount));
      ASSERT_EQ(::link(second.c_str(), (shared / "second name.json").c_str()), 0);
      const std::string who = "the access list of " + second.string() + " lets other accounts write to it";
      cases.push_back({"the same with a second name elsewhere", second, changeable(second, who) + take_back(second), who});
    }
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    const auto config = read_launcher_config(c.file.string());
    if (c.refusal.empty()) {
      EXPECT_TRUE(config.has_value()) << config.error();
      EXPECT_TRUE(capture.lines().empty());
      continue;
    }
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), c.refusal);
    EXPECT_EQ(capture.messages(Level::Warn),
              std::vector<std::string>{"refused the configuration " + c.file.string() + ": " + c.who});
  }
}

// The file read is the one judged: a file put in its place once the judgement has its descriptor
// is not what the launcher reads, however the names change.
TEST(LauncherConfigTrust, TheFileReadIsTheOneJudged) {
  test::TempDir dir;
  test::write_file(dir / "launcher.json", kValid);
  auto judged = judge_path(dir / "launcher.json", Kept::Now, Expect::RegularFile);
  ASSERT_TRUE(judged.has_value());
  test::write_file(dir / "other.json", "{\"planted\":true}");
  fs::rename(dir / "other.json", dir / "launcher.json");
  const auto bytes =
      core::read_whole_file("/proc/self/fd/" + std::to_string(judged->fd.get()), core::kRecordFileLimit);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(test::text_of(*bytes), kValid);
}

// Accounts of others, made real by root: a file or a folder on the way of another account's, a
// shared group's folder, an open folder where another account replaces the file. Root's own configuration, as one in
// /etc or beside a system-wide install is, stays accepted. Needs root to give entries to other
// accounts.
TEST(LauncherConfigTrust, AConfigurationAnotherAccountOwnsSharesOrReplacesIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
  Capture capture;
  test::TempDir dir;
  const uid_t other = test::kOtherAccount;
  const fs::path theirs = dir / "theirs" / "launcher.json";
  test::write_file(theirs, kValid);
  ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
  const fs::path their_folder = dir / "their folder" / "launcher.json";
  test::write_file(their_folder, kValid);
  ASSERT_EQ(::chown(their_folder.parent_path().c_str(), other, other), 0);
  // The studio's shared setup: a folder of the testers' group with the set-group-id bit, the file
  // the group may write.
  const fs::path shared = dir / "qa" / "launcher.json";
  test::write_file(shared, kValid);
  ASSERT_EQ(::chown(shared.parent_path().c_str(), 0, other), 0);
  ASSERT_EQ(::chmod(shared.parent_path().c_str(), 02775), 0);
  ASSERT_EQ(::chown(shared.c_str(), 0, other), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
  const fs::path group_file = dir / "group file" / "launcher.json";
  test::write_file(group_file, kValid);
  ASSERT_EQ(::chown(group_file.c_str(), 0, other), 0);
  ASSERT_EQ(::chmod(group_file.c_str(), 0664), 0);
  const std::string group = std::to_string(other);
  const std::string account = std::to_string(other);

  struct Case {
    std::string name;
    fs::path file;
    std::string refusal;
  };
  const Case cases[] = {
      {"another account's file", theirs,
       changeable(theirs, theirs.string() + " belongs to the account " + account) +
           " Keep a configuration of your own in a folder of your own, and start the launcher with that."},
      {"a folder of another account on the way", their_folder,
       replaceable(their_folder, their_folder.parent_path().string() + " belongs to the account " + account) +
           " Keep a configuration of your own in a folder of your own, and start the launcher with that."},
      {"a shared group's folder", shared,
       replaceable(shared, "members of the group " + group + " may write to " + shared.parent_path().string()) +
           take_back(shared.parent_path())},
      {"a file its group may write to", group_file,
       changeable(group_file, "members of the group " + group + " may write to " + group_file.string()) +
           take_back(group_file)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = read_launcher_config(c.file.string());
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), c.refusal);
  }
  // The player's own file in a folder anyone may write to, replaced by another account's file
  // through a rename, as any account may there: refused for the folder, before and after.
  const fs::path open = dir / "open" / "launcher.json";
  test::write_file(open, kValid);
  ASSERT_EQ(::chmod(open.parent_path().c_str(), 0777), 0);
  const std::string planted = (dir / "open" / "planted.json").string();
  const std::string target = open.string();
  const std::string theirs_text =
      R"({"cdn":["https://their.example"],"trustedKeys":[{"kid":"t","public":"AAAA"}],"games":[{"id":"g","name":"G","folderName":"G"}]})";
  const std::string refused =
      replaceable(open, "everyone may write to " + open.parent_path().string()) + take_back(open.parent_path());
  EXPECT_EQ(refusal_of(target), refused);
  ASSERT_TRUE(test::as_other_account([&] {
    const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written =
        fd >= 0 && ::write(fd, theirs_text.data(), theirs_text.size()) == static_cast<ssize_t>(theirs_text.size());
    return ::close(fd) == 0 && written && ::rename(planted.c_str(), target.c_str()) == 0;
  }));
  EXPECT_EQ(test::read_file(open), theirs_text);
  EXPECT_EQ(refusal_of(target), refused);

  // Root's configuration closed to others is root's choice, as in /etc.
  const fs::path roots = dir / "etc" / "launcher.json";
  test::write_file(roots, kValid);
  EXPECT_TRUE(read_launcher_config(roots.string()).has_value());
}

}  // namespace
}  // namespace tarvo::launcher
