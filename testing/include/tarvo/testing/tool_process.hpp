#pragma once
// tarvo-headless as a real child process: started with an argv array, its standard output and
// error collected in files (so a chatty child never blocks on a full pipe), waited for, or
// stopped with a signal at a moment the test chooses. Tests of the tools and of the desktop
// program use it; it throws on a failure of the test's own machinery (spawn, wait, temporary
// files), never on the child's.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::test {

struct ToolResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  bool signalled() const { return status > 128; }
};

class ToolProcess {
 public:
  // Standard input reads `input` (by default /dev/null); the child runs in the folder `cwd`
  // (by default the test's own).
  ToolProcess(const std::string& exe, const std::vector<std::string>& args,
              const std::filesystem::path& input = "/dev/null", const std::filesystem::path& cwd = {});
  // Kills a child still running and reaps it.
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // The result once the child has ended; none while it runs.
  std::optional<ToolResult> poll();
  ToolResult wait();
  void signal(int sig);

 private:
  ToolResult collect(int wait_status);

  // A private temporary folder for the child's output files, removed with the object.
  std::filesystem::path outputs_;
  pid_t pid_ = -1;
  std::optional<ToolResult> result_;
};

// Runs the tool to its end.
ToolResult run_tool(const std::string& exe, const std::vector<std::string>& args);
// Runs the tool to its end from the folder `cwd`, as a command typed there.
ToolResult run_tool_in(const std::filesystem::path& cwd, const std::string& exe, const std::vector<std::string>& args);
// Runs the tool to its end with `input` as its standard input.
ToolResult run_tool_with_input(const std::string& exe, const std::vector<std::string>& args, std::string_view input);

// The lines of `text` that are JSON objects (progress snapshots among log lines).
std::vector<std::string> json_lines(const std::string& text);

}  // namespace tarvo::test
