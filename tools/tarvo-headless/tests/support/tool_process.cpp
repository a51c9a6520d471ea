/*
 * Runs a tool as a child process, with standard input read from a file and standard output and
 * error written to two files, then reaps it. poll checks without blocking and wait blocks; either
 * one reads both files into a ToolResult that is kept, so later calls return it unchanged. A child
 * that was never reaped is killed when the object goes away.
 */
#include "tool_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

// The child gets the test's current environment, including variables a fixture has just set.
extern char** environ;

namespace tarvo::test {

ToolProcess::ToolProcess(const std::string& exe, const std::vector<std::string>& args,
                         const std::filesystem::path& input) {
  std::vector<std::string> argv_text = {exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // With files instead of pipes, nothing has to read while the child runs, so a lot of output
  // can't stall it.
  const std::string out = (outputs_ / "out").string();
  const std::string err = (outputs_ / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn returns its error number rather than setting errno, hence strerror of its result;
  // the actions are destroyed before any throw.
  const int spawned = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(spawned));
}

ToolProcess::~ToolProcess() {
  // A child that was spawned but never collected is killed with SIGKILL and reaped, retrying on
  // EINTR.
  if (result_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

ToolResult ToolProcess::collect(int wait_status) {
  ToolResult r;
  // A death by signal maps past 128: SIGKILL, which is 9, gives 137.
  r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  r.out = read_file(outputs_ / "out");
  r.err = read_file(outputs_ / "err");
  result_ = r;
  return r;
}

std::optional<ToolResult> ToolProcess::poll() {
  if (result_) return result_;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) return collect(status);
  return std::nullopt;
}

ToolResult ToolProcess::wait() {
  if (result_) return *result_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  return collect(status);
}

void ToolProcess::signal(int sig) {
  // Once the child has been collected its pid no longer belongs to it, so no signal is sent.
  if (!result_) ::kill(pid_, sig);
}

ToolResult run_tool(const std::string& exe, const std::vector<std::string>& args) {
  return ToolProcess(exe, args).wait();
}

ToolResult run_tool_with_input(const std::string& exe, const std::vector<std::string>& args, std::string_view input) {
  const TempDir dir;
  write_file(dir / "input", input);
  return ToolProcess(exe, args, dir / "input").wait();
}

// Only lines starting with '{' are kept, so lines such as "null" or plain text are dropped.
std::vector<std::string> json_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('{')) out.push_back(line);
  }
  return out;
}

}  // namespace tarvo::test
