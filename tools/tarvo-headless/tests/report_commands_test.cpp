// tarvo-headless scrub and run as child processes: what reviewers see of the report scrubber
// and of the diagnostic runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::test {
namespace {

// The tool with standard input from `input` (the tool support gives children /dev/null).
ToolResult run_with_input(const std::vector<std::string>& args, std::string_view input) {
  // Writes `input` to a file and has /bin/sh redirect the tool's standard input from it. `$0` is
  // the tool and `$@` its arguments, and the path reaches the script through INPUT_FILE, so it
  // never needs quoting.
  TempDir dir;
  write_file(dir / "input", input);
  std::vector<std::string> sh_args = {"-c", "exec \"$0\" \"$@\" < \"$INPUT_FILE\"", TARVO_HEADLESS_EXE};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  ::setenv("INPUT_FILE", (dir / "input").c_str(), 1);
  ToolResult result = run_tool("/bin/sh", sh_args);
  ::unsetenv("INPUT_FILE");
  return result;
}

TEST(HeadlessScrub, StandardInputToStandardOutputScrubbedBytesOnly) {
  // Only the secret values should be replaced. The bearer token and the password value become
  // "[removed]", while the non-ASCII text, the invalid byte 0xFF and the word "token" pass through
  // unchanged.
  const std::string input = "Authorization: Bearer abc\n{\"password\": \"x y\"}\nGrüße \xFF token\n";
  const ToolResult r = run_with_input({"scrub"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Authorization: Bearer [removed]\n{\"password\": \"[removed]\"}\nGrüße \xFF token\n");
  // Empty input gives empty output, and an extra argument makes the tool exit with status 2.
  EXPECT_EQ(run_with_input({"scrub"}, "").out, "");
  EXPECT_EQ(run_tool(TARVO_HEADLESS_EXE, {"scrub", "extra"}).status, 2);
}

TEST(HeadlessRun, OneJsonLineWithTheText) {
  const std::string exe = TARVO_HEADLESS_EXE;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Each run exits 0 with one JSON line. Byte 0xFF becomes U+FFFD (EF BF BD); with X set twice,
  // the last value (2) wins; a 1 s limit stops `sleep 30`; a missing program yields the system's
  // error text in parentheses.
  const Case cases[] = {
      {{"run", "--", "/bin/sh", "-c", "printf 'a\\377'"}, "{\"text\":\"a\xEF\xBF\xBD\\n\"}\n"},
      {{"run", "--env", "X=1", "--env", "X=2", "--", "/bin/sh", "-c", "echo \"$X\""}, "{\"text\":\"2\\n\"}\n"},
      {{"run", "--limit", "1", "--", "/bin/sh", "-c", "sleep 30"}, "{\"text\":\"(took too long)\\n\"}\n"},
      {{"run", "--", "/nonexistent"}, "{\"text\":\"(No such file or directory (os error 2))\\n\"}\n"},
  };
  for (const auto& c : cases) {
    const ToolResult r = run_tool(exe, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  // Each malformed call exits 2: no command, an unknown script, a limit that is not a number,
  // nothing after `--`, or an --env with an empty name.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"run"}, {"run", "--script", "other"}, {"run", "--limit", "x", "--", "/bin/true"},
        {"run", "--"}, {"run", "--env", "=1", "--", "/bin/true"}}) {
    EXPECT_EQ(run_tool(exe, bad).status, 2);
  }
}

TEST(HeadlessRun, TheScriptsAsArchiveEntries) {
  const std::string exe = TARVO_HEADLESS_EXE;
  // The system script's text opens with a fixed sentence, names the architecture and a ProductName
  // line, and the JSON line carries an osVersion field.
  const ToolResult system = run_tool(exe, {"run", "--script", "system"});
  EXPECT_EQ(system.status, 0) << system.err;
  EXPECT_TRUE(system.out.starts_with("{\"text\":\"Collected by the Tarvo Launcher on ")) << system.out;
  EXPECT_NE(system.out.find(" (x86_64).\\n\\nProductName: "), std::string::npos) << system.out;
  EXPECT_NE(system.out.find("\",\"osVersion\":\""), std::string::npos) << system.out;

  // The diagnostics script takes the exe name and an empty install folder from --env. Its text
  // names Game.exe in the crash section's heading and lists running programs, and its JSON line
  // has no osVersion field.
  const ToolResult survey = run_tool(exe, {"run", "--script", "diagnostics", "--env", "TARVO_EXE_NAME=Game.exe",
                                           "--env", "TARVO_INSTALL_DIR=", "--env", "EXTRA=password=1"});
  EXPECT_EQ(survey.status, 0) << survey.err;
  EXPECT_NE(survey.out.find(" for Game.exe.\\n\\n== Crashes of Game.exe (last 14 days, system journal)\\n"),
            std::string::npos)
      << survey.out;
  EXPECT_NE(survey.out.find("== All running programs (names only)"), std::string::npos) << survey.out;
  EXPECT_EQ(survey.out.find("osVersion"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::test
