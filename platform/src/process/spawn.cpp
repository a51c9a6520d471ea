#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include "process/pidfd.hpp"
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "tarvo/platform/process.hpp"

extern char** environ;

namespace tarvo::platform {

namespace {

// posix_spawn's file actions and attributes, destroyed on every path out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_made = false;
  bool attr_made = false;
  ~SpawnSetup() {
    if (actions_made) ::posix_spawn_file_actions_destroy(&actions);
    if (attr_made) ::posix_spawnattr_destroy(&attr);
  }
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool valid_request(const SpawnRequest& request) {
  if (request.argv.empty() || request.argv.front().empty()) return false;
  for (const auto& arg : request.argv) {
    if (has_nul(arg)) return false;
  }
  for (const auto& [name, value] : request.env) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) return false;
  }
  if (request.working_dir && has_nul(request.working_dir->native())) return false;
  if ((request.program_fd && *request.program_fd < 0) || (request.working_dir_fd && *request.working_dir_fd < 0)) {
    return false;
  }
  return true;
}

// The inherited environment without the names the request sets, then the request's variables.
std::vector<std::string> child_environment(const SpawnRequest& request) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    const std::string_view name = text.substr(0, eq);
    bool replaced = false;
    for (const auto& extra : request.env) {
      if (extra.first == name) replaced = true;
    }
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : request.env) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<SpawnedProcess, OsError> LinuxProcessOps::spawn(const SpawnRequest& request) {
  if (!valid_request(request)) return std::unexpected(OsError::from_errno(EINVAL));

  SpawnSetup setup;
  if (int rc = ::posix_spawn_file_actions_init(&setup.actions); rc != 0) return std::unexpected(OsError::from_errno(rc));
  setup.actions_made = true;
  if (int rc = ::posix_spawnattr_init(&setup.attr); rc != 0) return std::unexpected(OsError::from_errno(rc));
  setup.attr_made = true;

  UniqueFd out_read, out_write;
  if (request.pipe_stdout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(OsError::last());
    out_read.reset(fds[0]);
    out_write.reset(fds[1]);
  }

  auto check = [](int rc) { return rc == 0 ? std::expected<void, OsError>{} : std::unexpected(OsError::from_errno(rc)); };
  std::expected<void, OsError> step{};
  if (step && request.null_stdin) step = check(::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
  if (step && request.pipe_stdout) step = check(::posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1));
  if (step && request.null_stderr) step = check(::posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0));
  if (step && request.close_other_fds) step = check(::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3));
  if (step && request.working_dir_fd) {
    step = check(::posix_spawn_file_actions_addfchdir_np(&setup.actions, *request.working_dir_fd));
  } else if (step && request.working_dir) {
    step = check(::posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir->c_str()));
  }
  // The same descriptor given as both ends: the child keeps it open across the exec.
  if (step && request.program_fd) {
    step = check(::posix_spawn_file_actions_adddup2(&setup.actions, *request.program_fd, *request.program_fd));
  }

  // Blocked or ignored signals survive exec; the child should start with the defaults a program
  // expects, whatever the launcher set up for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (step) step = check(::posix_spawnattr_setsigmask(&setup.attr, &none));
  if (step) step = check(::posix_spawnattr_setsigdefault(&setup.attr, &all));
  if (step && request.own_process_group) step = check(::posix_spawnattr_setpgroup(&setup.attr, 0));
  if (step) step = check(::posix_spawnattr_setflags(&setup.attr, flags));
  if (!step) return std::unexpected(step.error());

  std::vector<std::string> args = request.argv;
  std::vector<std::string> env = child_environment(request);
  auto argv = pointers(args);
  auto envp = pointers(env);

  // A descriptor is run through its own entry, which leads to the file it is open at whatever
  // its name leads to now.
  const std::string program =
      request.program_fd ? "/proc/self/fd/" + std::to_string(*request.program_fd) : args.front();
  pid_t pid = 0;
  // glibc reports a failed exec or file action of the child as the return value.
  if (int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data()); rc != 0) {
    return std::unexpected(OsError::from_errno(rc));
  }
  out_write.reset();

  // The child is ours and not yet reaped, so its id cannot have been reused before this.
  const int pidfd = detail::pidfd_open(pid);
  if (pidfd < 0) {
    const OsError error = OsError::last();
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
  }
  SpawnedProcess child;
  child.pid = static_cast<ProcessId>(pid);
  child.pidfd.reset(pidfd);
  child.stdout_pipe = std::move(out_read);
  return child;
}

}  // namespace tarvo::platform
