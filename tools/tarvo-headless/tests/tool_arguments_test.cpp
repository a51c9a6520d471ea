// The command lines of tarvo-headless and tarvo-pack, run as child processes: an argument error
// says what was wrong before the usage line and exits 2; --help on any command prints its
// usage and what it does, and exits 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvo/testing/tool_process.hpp"

namespace tarvo::test {
namespace {

const std::string kHeadless = TARVO_HEADLESS_EXE;
const std::string kPack = TARVO_PACK_EXE;

// Builds a complete install command line, so each case differs from a valid one only in `extra`,
// which comes last; with_dir false leaves out --dir, so `extra` can test its absence or give --dir
// with no value.
std::vector<std::string> install_with(std::vector<std::string> extra, bool with_dir = true) {
  std::vector<std::string> args = {"install", "--source", "/srv", "--key", "k=AAAA", "--game", "g", "--channel", "c"};
  if (with_dir) args.insert(args.end(), {"--dir", "/tmp/unused-game-folder"});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(ToolArguments, ErrorsSayWhatWasWrongBeforeTheUsageLine) {
  struct Case {
    std::string exe;
    std::vector<std::string> args;
    std::string err;  // what standard error starts with; exit status 2, nothing on standard output
  };
  const std::string install_usage = "usage: tarvo-headless install --source LOCATION";
  // Zero, 33 and a non-number all get the same message, so the accepted range is 1 to 32.
  const std::string connections = "tarvo-headless install: --connections needs a number from 1 to 32\n" + install_usage;
  // The cases come from both tools and cover unknown options, stray arguments, options that are
  // missing or have no value, and bad values such as a negative --limit-kbps. Some expected texts
  // stop at the message, before the usage line.
  const std::vector<Case> cases = {
      {kHeadless, install_with({"--bogus", "x"}), "tarvo-headless install: unknown option '--bogus'\n" + install_usage},
      {kHeadless, install_with({"stray"}), "tarvo-headless install: unexpected argument 'stray'\n" + install_usage},
      {kHeadless, install_with({"--connections", "0"}), connections},
      {kHeadless, install_with({"--connections", "33"}), connections},
      {kHeadless, install_with({"--connections", "many"}), connections},
      {kHeadless, install_with({"--limit-kbps", "-1"}), "tarvo-headless install: --limit-kbps needs a whole number"},
      {kHeadless, install_with({}, false), "tarvo-headless install: missing --dir\n" + install_usage},
      {kHeadless, install_with({"--dir"}, false), "tarvo-headless install: --dir needs a value\n" + install_usage},
      {kHeadless, {"update", "--dir", "/g"}, "tarvo-headless update: missing --source\nusage: tarvo-headless update "},
      {kHeadless, {"repair", "--key", "nokey"}, "tarvo-headless repair: --key needs KID=BASE64PUBLIC\n"},
      {kHeadless, {"uninstall"}, "tarvo-headless uninstall: missing --dir\nusage: tarvo-headless uninstall --dir DIR"},
      {kHeadless, {"uninstall", "--dir", "/g", "--bogus"}, "tarvo-headless uninstall: unknown option '--bogus'\n"},
      {kHeadless, {"settings", "--data"}, "tarvo-headless settings: --data needs a value\nusage: tarvo-headless settings"},
      {kHeadless, {"check-config"}, "tarvo-headless check-config: missing FILE\nusage: tarvo-headless check-config"},
      {kHeadless, {"nonsense"}, "tarvo-headless: unknown command 'nonsense'\nusage: tarvo-headless COMMAND"},
      {kPack, {"build", "--bogus"}, "tarvo-pack build: unknown option '--bogus'\nusage: tarvo-pack build --server ROOT"},
      {kPack, {"build", "--game", "g", "src"}, "tarvo-pack build: missing --server\nusage: tarvo-pack build"},
      {kPack, {"build", "--chunking", "1:2"}, "tarvo-pack build: invalid data: unsupported chunking settings '1:2'\n"},
      {kPack, {"build", "--server", "/s", "--game", "g", "--platform", "p", "--build-id", "b", "--version", "1"},
       "tarvo-pack build: missing SOURCE_DIR\n"},
      {kPack, {"chunks"}, "tarvo-pack chunks: missing FILE\nusage: tarvo-pack chunks [--chunking MIN:AVG:MAX] FILE"},
      {kPack, {"chunks", "a", "b"}, "tarvo-pack chunks: unexpected argument 'b'\n"},
      {kPack, {"keygen", "--kid"}, "tarvo-pack keygen: --kid needs a value\nusage: tarvo-pack keygen"},
      {kPack, {"channel", "--seq", "1"}, "tarvo-pack channel: missing --server\nusage: tarvo-pack channel"},
      {kPack, {"nonsense"}, "tarvo-pack: unknown command 'nonsense'\nusage: tarvo-pack COMMAND"},
  };
  for (const Case& c : cases) {
    // The trace repeats the command as typed, so a failing case shows which one it was.
    std::string line = c.exe == kPack ? "tarvo-pack" : "tarvo-headless";
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const ToolResult r = run_tool(c.exe, c.args);
    EXPECT_EQ(r.status, 2);
    // Only a prefix is compared, so the rest of each usage text can change without breaking these
    // cases.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(ToolArguments, HelpOnEveryCommandPrintsItsUsageAndWhatItDoes) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
      {kHeadless, {"install", "update", "repair", "uninstall", "settings", "check-config"}},
      {kPack, {"build", "chunks", "keygen", "channel", "history", "news", "content"}},
  };
  for (const auto& [exe, commands] : tools) {
    const std::string tool = exe == kPack ? "tarvo-pack" : "tarvo-headless";
    for (const std::string& command : commands) {
      SCOPED_TRACE(tool + " " + command);
      // Also after other arguments, and when those are wrong.
      for (const std::vector<std::string>& args : {std::vector<std::string>{command, "--help"},
                                                   std::vector<std::string>{command, "--bogus", "-h"}}) {
        // The second form puts -h after an unknown option, and help still wins: status 0 and
        // nothing on standard error.
        const ToolResult r = run_tool(exe, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The usage starts with the tool and command names followed by a space, as in "usage:
        // tarvo-pack chunks ".
        EXPECT_TRUE(r.out.starts_with("usage: " + tool + " " + command + " ")) << r.out;
        // A blank line, then one sentence.
        const auto blank = r.out.find("\n\n");
        ASSERT_NE(blank, std::string::npos) << r.out;
        const std::string sentence = r.out.substr(blank + 2);
        EXPECT_TRUE(sentence.ends_with(".\n")) << sentence;
        // The description's only newline is its last character, so it is one line ending in a full
        // stop.
        EXPECT_EQ(sentence.find('\n'), sentence.size() - 1) << sentence;
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::test
