// The running program's own path, also after its file was replaced or deleted while it runs:
// a copy of this test program does that to itself in a child process.
#include "tarvo/platform/executable.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProbe = "TARVO_EXE_PROBE";          // "keep", "replace" or "delete"
constexpr const char* kProbeOut = "TARVO_EXE_PROBE_OUT";   // where the answer goes

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only does something in a copy started by the test below: changes its own file as told, then
// writes "ok:{path}" or "error:{text}" of current_executable().
TEST(CurrentExecutable, Probe) {
  const char* action = ::getenv(kProbe);
  const char* out = ::getenv(kProbeOut);
  if (action == nullptr || out == nullptr) return;
  const auto before = current_executable();
  ASSERT_TRUE(before) << before.error().text();
  const std::string mine = before->string();
  if (std::string_view(action) == "replace") {
    std::ofstream(mine + ".new") << "the new program";
    ASSERT_EQ(::rename((mine + ".new").c_str(), mine.c_str()), 0);
  } else if (std::string_view(action) == "delete") {
    ASSERT_EQ(::unlink(mine.c_str()), 0);
  }
  const auto after = current_executable();
  std::ofstream(out) << (after ? "ok:" + after->string() : "error:" + after.error().text());
}

TEST(CurrentExecutable, NamesTheFileThatNowHoldsTheProgram) {
  struct Case {
    std::string name, action, expected;
  };
  const Case cases[] = {
      {"prog", "keep", "ok:{dir}/prog"},
      {"prog", "replace", "ok:{dir}/prog"},
      {"prog", "delete", "error:the program file {dir}/prog was deleted while the program was running"},
      {"prog (deleted)", "keep", "ok:{dir}/prog (deleted)"},
      {"prog (deleted)", "replace", "ok:{dir}/prog (deleted)"},
  };
  const auto self = current_executable();
  ASSERT_TRUE(self) << self.error().text();
  for (const Case& c : cases) {
    std::string pattern = (fs::temp_directory_path() / "tarvo-exe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path copy = dir / c.name;
    const fs::path answer = dir / "answer";
    fs::copy_file(*self, copy);
    fs::permissions(copy, fs::perms::owner_all);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv(kProbe, c.action.c_str(), 1);
      ::setenv(kProbeOut, answer.c_str(), 1);
      const std::string program = copy.string();
      const char* argv[] = {program.c_str(), "--gtest_filter=CurrentExecutable.Probe", nullptr};
      ::execv(program.c_str(), const_cast<char* const*>(argv));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " " << c.action;

    std::string expected = c.expected;
    expected.replace(expected.find("{dir}"), 5, dir.string());
    EXPECT_EQ(read_text(answer), expected) << c.name << " " << c.action;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tarvo::platform
