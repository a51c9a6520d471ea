/*
 * Runs a command-line tool as a child process for tests. Standard input comes from a file, and
 * standard output and error go to files in a private temporary folder; the exit status and both
 * outputs are collected once the child ends. ToolProcess spawns in its constructor, and poll or
 * wait reap the child once and cache the result. The destructor kills and reaps a child whose
 * result was never collected, then removes the folder. The run_tool helpers spawn and wait in one
 * step, and json_lines keeps the lines of output that open with a brace.
 */
#include "tarvo/testing/tool_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/platform/temp_dir.hpp"

extern char** environ;

namespace tarvo::test {

namespace {

// Output files of a chatty tool run stay far below this.
constexpr std::uint64_t kOutputLimit = 256 * 1024 * 1024;

// mkdtemp replaces the six X's in place and creates the folder with owner-only access.
std::filesystem::path make_private_folder() {
  std::string pattern = (platform::temp_dir() / "tarvo-tool-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  return pattern;
}

// A read failure throws rather than returning partial output.
std::string read_output(const std::filesystem::path& file) {
  auto bytes = core::read_whole_file(file, kOutputLimit);
  if (!bytes) throw std::runtime_error("cannot read " + file.string() + ": " + bytes.error().display());
  return {bytes->begin(), bytes->end()};
}

// The standard input of run_tool_with_input: a file in a folder of its own, gone afterwards.
struct InputFile {
  std::filesystem::path folder = make_private_folder();
  explicit InputFile(std::string_view text) {
    if (auto written = core::write_file_replace(folder / "input", text); !written) {
      throw std::runtime_error("cannot write the tool's input: " + written.error().display());
    }
  }
  ~InputFile() { (void)core::remove_tree(folder); }
  std::filesystem::path path() const { return folder / "input"; }
};

}  // namespace

// argv points into argv_text, which must outlive posix_spawn. posix_spawn does no PATH search, so
// exe must be a path. exe also serves as argv[0].
ToolProcess::ToolProcess(const std::string& exe, const std::vector<std::string>& args,
                         const std::filesystem::path& input, const std::filesystem::path& cwd)
    : outputs_(make_private_folder()) {
  std::vector<std::string> argv_text = {exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string out = (outputs_ / "out").string();
  const std::string err = (outputs_ / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // An empty cwd keeps the parent's working directory.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const int spawned = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number rather than setting errno.
  if (spawned != 0) {
    (void)core::remove_tree(outputs_);
    throw std::runtime_error(std::string("spawn: ") + std::strerror(spawned));
  }
}

ToolProcess::~ToolProcess() {
  // A child still running when the object dies is killed and reaped, so it neither lingers nor
  // becomes a zombie.
  if (!result_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  (void)core::remove_tree(outputs_);
}

ToolResult ToolProcess::collect(int wait_status) {
  ToolResult r;
  // A normal exit gives its code; death by a signal gives 128 plus the signal. For example,
  // SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  r.out = read_output(outputs_ / "out");
  r.err = read_output(outputs_ / "err");
  result_ = r;
  return r;
}

std::optional<ToolResult> ToolProcess::poll() {
  if (result_) return result_;
  int status = 0;
  // WNOHANG returns 0 while the child runs; that case and any error both give nullopt.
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
  // Once the child is reaped its pid may be reused, so no signal is sent after the result is
  // known.
  if (!result_) ::kill(pid_, sig);
}

ToolResult run_tool(const std::string& exe, const std::vector<std::string>& args) {
  return ToolProcess(exe, args).wait();
}

ToolResult run_tool_in(const std::filesystem::path& cwd, const std::string& exe, const std::vector<std::string>& args) {
  // Standard input is /dev/null, so a tool that reads it sees end of file at once.
  return ToolProcess(exe, args, "/dev/null", cwd).wait();
}

ToolResult run_tool_with_input(const std::string& exe, const std::vector<std::string>& args, std::string_view input) {
  // The input file is declared before the process, so its folder is removed only after the tool
  // has been waited for.
  const InputFile file(input);
  return ToolProcess(exe, args, file.path()).wait();
}

// Kept lines are not parsed; any line starting with '{' counts.
std::vector<std::string> json_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('{')) out.push_back(line);
  }
  return out;
}

}  // namespace tarvo::test
