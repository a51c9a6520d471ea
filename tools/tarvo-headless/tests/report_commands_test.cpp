// tarvo-headless scrub and run as child processes: what reviewers see of the report scrubber
// and of the diagnostic runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "tool_process.hpp"

namespace tarvo::test {
namespace {

// The tool with standard input from `input` (the tool support gives children /dev/null).
ToolResult run_with_input(const std::vector<std::string>& args, std::string_view input) {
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
  const std::string input = "Authorization: Bearer abc\n{\"password\": \"x y\"}\nGrüße \xFF token\n";
  const ToolResult r = run_with_input({"scrub"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Authorization: Bearer [removed]\n{\"password\": \"[removed] y\"}\nGrüße \xFF token\n");
  EXPECT_EQ(run_with_input({"scrub"}, "").out, "");
  EXPECT_EQ(run_tool(TARVO_HEADLESS_EXE, {"scrub", "extra"}).status, 2);
}

}  // namespace
}  // namespace tarvo::test
