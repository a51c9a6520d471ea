// tarvo-headless startup-config: which configuration the launcher would start with, or the
// error it would stop with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::launcher {
namespace {

using test::TempDir;

constexpr std::string_view kValid =
    R"({"cdn":["https://a.example/x"],"trustedKeys":[{"kid":"k","public":"AAAA"}],"games":[{"id":"g","name":"G","folderName":"G"}]})";

// Sets or clears TARVO_LAUNCHER_CONFIG for one run and restores the test's environment.
class ConfigVariable {
 public:
  explicit ConfigVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv(kName)) saved_ = old;
    if (value) {
      ::setenv(kName, value->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
  }
  ~ConfigVariable() {
    if (saved_) {
      ::setenv(kName, saved_->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "TARVO_LAUNCHER_CONFIG";
  std::optional<std::string> saved_;
};

struct Case {
  std::string name;
  std::optional<std::string> variable;  // "@" stands for the temporary folder
  std::vector<std::string> args;
  int status;
  std::string out;  // expected standard output or, on failure, standard error
};

std::string fill(std::string text, const TempDir& dir) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    text.replace(at, 1, dir.path().string());
  }
  return text;
}

TEST(StartupConfig, ChoosesAndChecksTheConfigurationLikeTheLauncher) {
  TempDir dir;
  test::write_file(dir / "a.json", kValid);
  test::write_file(dir / "b.json", kValid);
  test::write_file(dir / "--x", kValid);
  test::write_file(dir / "bom.json", "\xEF\xBB\xBF" + std::string(kValid));
  test::write_file(dir / "twice.json",
                   R"({"cdn":["u"],"trustedKeys":[{"kid":"k","public":"AAAA"}],"games":[],"games":[]})");
  test::write_file(dir / "empty-cdn.json",
                   R"({"cdn":[],"trustedKeys":[{"kid":"k","public":"AAAA"}],"games":[{"id":"g","name":"G","folderName":"G"}]})");
  test::write_file(dir / "extra.json",
                   R"({"cdn":["u"],"trustedKeys":[{"kid":"k","public":"AAAA"}],"games":[{"id":"g","name":"G","folderName":"G"}],"colour":[1,{"x":2}]})");
  test::write_file(dir / "latin1.json", "{\"cdn\":[\"\xE9\"]}");

  const std::vector<Case> cases = {
      {"nothing given: the built-in configuration", std::nullopt, {}, 0, R"({"config":null})"},
      {"the variable", "@/a.json", {}, 0, R"({"config":"@/a.json"})"},
      {"the last --config wins over the variable and earlier ones", "@/a.json",
       {"--config", "@/a.json", "--config", "@/b.json"}, 0, R"({"config":"@/b.json"})"},
      {"a trailing --config selects the built-in one even with the variable set", "@/a.json",
       {"--config", "@/b.json", "--config"}, 0, R"({"config":null})"},
      {"--config consumes a value that looks like an option", std::nullopt, {"--config", "--x"}, 1,
       "reading --x: No such file or directory (os error 2)"},
      {"--config= is not recognised", "@/a.json", {"--config=@/b.json"}, 0, R"({"config":"@/a.json"})"},
      {"a variable that is not UTF-8 counts as unset", std::string("@/\xFF.json"), {}, 0, R"({"config":null})"},
      {"an empty variable is an empty path", std::string(), {}, 1,
       "reading : No such file or directory (os error 2)"},
      {"a missing file", std::nullopt, {"--config", "@/none.json"}, 1,
       "reading @/none.json: No such file or directory (os error 2)"},
      {"a file that is not UTF-8", std::nullopt, {"--config", "@/latin1.json"}, 1,
       "reading @/latin1.json: file is not valid UTF-8"},
      {"a byte-order mark is refused", std::nullopt, {"--config", "@/bom.json"}, 1,
       "launcher config: expected value at line 1 column 1"},
      {"games given twice", std::nullopt, {"--config", "@/twice.json"}, 1,
       "launcher config: duplicate field `games` at line 1 column 75"},
      {"an empty cdn list", std::nullopt, {"--config", "@/empty-cdn.json"}, 1,
       "launcher config needs cdn, trustedKeys and games"},
      {"extra keys, no links and no reportApi are accepted", std::nullopt, {"--config", "@/extra.json"}, 0,
       R"({"config":"@/extra.json"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> variable;
    if (c.variable) variable = fill(*c.variable, dir);
    const ConfigVariable scoped(variable);
    std::vector<std::string> args = {"startup-config"};
    for (const std::string& a : c.args) args.push_back(fill(a, dir));
    const auto result = test::run_tool(TARVO_HEADLESS_EXE, args);
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(result.out, fill(c.out, dir) + "\n");
    } else {
      EXPECT_EQ(result.err, fill(c.out, dir) + "\n");
      EXPECT_EQ(result.out, "");
    }
  }
}

// Whether `tarvo-headless startup-config --config FILE`, started as another account (an id
// nobody uses), starts: as the launcher of that account would.
bool starts_as_other_account(const std::string& file) {
  std::string exe = TARVO_HEADLESS_EXE;
  std::string command = "startup-config";
  std::string option = "--config";
  std::string path = file;
  char* const argv[] = {exe.data(), command.data(), option.data(), path.data(), nullptr};
  return test::as_other_account([&] {
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet < 0 || ::dup2(quiet, 1) < 0 || ::dup2(quiet, 2) < 0) return false;
    ::execv(argv[0], argv);
    return false;
  });
}

// A player who is not the administrator: root's configuration (in /etc, or beside a system-wide
// install) and the player's own are read; one whose group others are in, or another account's
// in the player's folder, stops the start. Becoming the player needs root.
TEST(StartupConfig, RootsConfigurationAndThePlayersOwnStartAnOrdinaryAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another account needs root";
  TempDir dir;
  const uid_t player = test::kOtherAccount;
  uid_t someone = 47000;
  while (someone == player) ++someone;
  const std::filesystem::path roots = dir / "etc" / "launcher.json";
  test::write_file(roots, kValid);
  const std::filesystem::path shared = dir / "shared" / "launcher.json";
  test::write_file(shared, kValid);
  ASSERT_EQ(::chown(shared.c_str(), 0, someone), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
  const std::filesystem::path home = dir / "home";
  std::filesystem::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), player, player), 0);
  test::write_file(home / "own.json", kValid);
  ASSERT_EQ(::chown((home / "own.json").c_str(), player, player), 0);
  test::write_file(home / "theirs.json", kValid);
  ASSERT_EQ(::chown((home / "theirs.json").c_str(), someone, someone), 0);

  EXPECT_TRUE(starts_as_other_account(roots.string())) << "root's, closed to others";
  EXPECT_TRUE(starts_as_other_account((home / "own.json").string())) << "the player's own";
  EXPECT_FALSE(starts_as_other_account(shared.string())) << "root's, its group others are in may write to it";
  EXPECT_FALSE(starts_as_other_account((home / "theirs.json").string())) << "another account's in the player's folder";
}

// A studio's shared setup folder (the testers' group may write to it and to its file): another
// member of the group points the configuration at a server and key of its own. The launcher's
// real start, driven as tarvo-headless drives it, refuses before it reads the settings or asks
// any server, so nothing the other account offers is ever installed or run; the very same text
// in a file of the player's own starts. The other account is real (an id nobody uses), which needs
// root.
TEST(StartupConfig, AConfigurationAnotherAccountRewroteStopsTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another account needs root";
  TempDir dir;
  const std::filesystem::path shared = dir / "qa";
  const std::filesystem::path file = shared / "launcher.json";
  test::write_file(file, kValid);
  ASSERT_EQ(::chown(shared.c_str(), 0, test::kOtherAccount), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  ASSERT_EQ(::chown(file.c_str(), 0, test::kOtherAccount), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  const std::string theirs =
      R"({"cdn":["https://their.example/cdn"],"trustedKeys":[{"kid":"theirs","public":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}],"games":[{"id":"g","name":"G","folderName":"G"}]})";
  const std::string path = file.string();
  ASSERT_TRUE(test::as_other_account([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
    return ::close(fd) == 0 && written;
  }));
  ASSERT_EQ(test::read_file(file), theirs);

  const std::filesystem::path data = dir / "data";
  std::filesystem::create_directories(data);
  const auto started =
      test::run_tool_with_input(TARVO_HEADLESS_EXE, {"launcher", "--config", path, "--data", data.string()},
                                R"(["view","g"])" "\n");
  EXPECT_EQ(started.status, 1);
  EXPECT_EQ(started.out, "");
  // One log line, then the sentence.
  const std::string group = std::to_string(test::kOtherAccount);
  const std::string sentence = "Other people on this computer can replace the launcher's configuration " + path +
                               ", which names the servers and keys it trusts: members of the group " + group +
                               " may write to " + shared.string() +
                               ", on the way to it. Take write permission from others: chmod go-w " + shared.string() +
                               ", or keep the configuration in a folder of your own.\n";
  const auto after_log_line = [](const std::string& err) { return err.substr(err.find('\n') + 1); };
  EXPECT_TRUE(started.err.find("[tarvo_launcher][WARN] refused the configuration " + path + ": members of the group " +
                               group + " may write to " + shared.string() + "\n") != std::string::npos)
      << started.err;
  EXPECT_EQ(after_log_line(started.err), sentence);
  EXPECT_TRUE(std::filesystem::is_empty(data)) << "nothing of the data folder was touched";
  const auto chosen = test::run_tool(TARVO_HEADLESS_EXE, {"startup-config", "--config", path});
  EXPECT_EQ(chosen.status, 1);
  EXPECT_EQ(after_log_line(chosen.err), sentence);

  // The same text in the player's own file starts.
  test::write_file(dir / "own" / "launcher.json", theirs);
  const auto own =
      test::run_tool_with_input(TARVO_HEADLESS_EXE,
                                {"launcher", "--config", (dir / "own" / "launcher.json").string(), "--data", data.string()},
                                R"(["view","g"])" "\n");
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_TRUE(own.out.starts_with(R"({"op":"view","ok":{"id":"g",)")) << own.out;
}

}  // namespace
}  // namespace tarvo::launcher
