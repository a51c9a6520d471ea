#include <fcntl.h>
#include <signal.h>
#include "process/pidfd.hpp"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "tarvo/platform/open_files.hpp"
#include "tarvo/platform/private_files.hpp"
#include "tarvo/platform/process.hpp"

extern char** environ;

namespace tarvo::platform {

namespace {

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
  if (request.working_dir_fd && *request.working_dir_fd < 0) return false;
  if (request.program_fd && *request.program_fd < 0) return false;
  for (const HeldPath& held : request.held_paths) {
    if (held.fd < 0 || held.path.empty() || has_nul(held.path.native())) return false;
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

// What the child tells the parent when it fails before its exec: the error, and the held path
// that led elsewhere (-1 for any other failure).
struct ChildFailure {
  int error = 0;
  int held = -1;
};

// A held path as the child checks it: the text, and the file it must lead to.
struct HeldCheck {
  const char* path = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
};

// Everything the child needs, made before the fork: between the fork and the exec the child of
// a process with other threads may only make system calls (those threads' locks stay held in
// the copy), so it reads this and allocates nothing.
struct ChildPlan {
  const SpawnRequest* request = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;
  const std::vector<HeldCheck>* held = nullptr;
  int out_write = -1;
  // Where a failure is reported; close-on-exec, so an exec that succeeds closes it.
  int report = -1;
};

[[noreturn]] void child_fails(const ChildPlan& plan, int error, int held = -1) {
  const ChildFailure failure{error, held};
  while (::write(plan.report, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Points `target` (0, 1 or 2) at /dev/null opened with `flags`.
bool null_at(int target, int flags) {
  const int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return false;
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  const bool moved = ::dup2(fd, target) == target;
  ::close(fd);
  return moved;
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  const SpawnRequest& request = *plan.request;
  // Handlers and ignored signals survive the fork, ignored ones the exec too; the program
  // starts with the defaults it expects, whatever the launcher set up for itself.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) (void)::sigaction(signal, &default_action, nullptr);
  }
  // So is the limit on open files: the launcher's raised one is for its own work.
  restore_open_file_limit();
  // And the umask: the launcher's own files are private, the program's are as it would make them.
  restore_given_umask();
  if (request.own_process_group && ::setpgid(0, 0) != 0) child_fails(plan, errno);
  if (request.null_stdin && !null_at(0, O_RDONLY)) child_fails(plan, errno);
  if (request.pipe_stdout && ::dup2(plan.out_write, 1) != 1) child_fails(plan, errno);
  if (request.null_stderr && !null_at(2, O_WRONLY)) child_fails(plan, errno);
  // The folder first: its descriptor may be one of those closed below.
  if (request.working_dir_fd) {
    if (::fchdir(*request.working_dir_fd) != 0) child_fails(plan, errno);
  } else if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) {
    child_fails(plan, errno);
  }
  if (request.close_other_fds) {
    // All but the report and the program, which close themselves at the exec.
    int keep[2] = {plan.report, request.program_fd ? *request.program_fd : plan.report};
    if (keep[1] < keep[0]) std::swap(keep[0], keep[1]);
    unsigned from = 3;
    for (const int kept : keep) {
      if (kept < 3) continue;
      if (static_cast<unsigned>(kept) > from && ::close_range(from, static_cast<unsigned>(kept) - 1, 0) != 0) {
        child_fails(plan, errno);
      }
      from = std::max(from, static_cast<unsigned>(kept) + 1);
    }
    if (::close_range(from, UINT_MAX, 0) != 0) child_fails(plan, errno);
  }
  if (request.program_fd && ::fcntl(*request.program_fd, F_SETFD, FD_CLOEXEC) != 0) child_fails(plan, errno);
  // Last before the exec, each looked up as the exec looks up the program: a path that leads
  // elsewhere now was changed after its file was checked.
  for (std::size_t i = 0; i < plan.held->size(); ++i) {
    const HeldCheck& held = (*plan.held)[i];
    const int fd = ::open(held.path, O_PATH | O_CLOEXEC);
    if (fd < 0) child_fails(plan, errno);
    struct stat st {};
    const bool same = ::fstat(fd, &st) == 0 && st.st_dev == held.device && st.st_ino == held.inode;
    ::close(fd);
    if (!same) child_fails(plan, ESTALE, static_cast<int>(i));
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (request.program_fd) {
    ::execveat(*request.program_fd, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  } else {
    ::execve(plan.argv[0], plan.argv, plan.envp);
  }
  child_fails(plan, errno);
}

}  // namespace

std::expected<SpawnedProcess, OsError> LinuxProcessOps::spawn(const SpawnRequest& request) {
  if (!valid_request(request)) return std::unexpected(OsError::from_errno(EINVAL));

  std::vector<HeldCheck> held;
  held.reserve(request.held_paths.size());
  for (const HeldPath& path : request.held_paths) {
    struct stat st {};
    if (::fstat(path.fd, &st) != 0) return std::unexpected(OsError::last());
    held.push_back({path.path.c_str(), st.st_dev, st.st_ino});
  }

  UniqueFd out_read, out_write;
  if (request.pipe_stdout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(OsError::last());
    out_read.reset(fds[0]);
    out_write.reset(fds[1]);
  }
  UniqueFd report_read, report_write;
  {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(OsError::last());
    report_read.reset(fds[0]);
    report_write.reset(fds[1]);
    // Above the standard streams, which the child may point elsewhere.
    if (report_write.get() <= 2) {
      report_write.reset(::fcntl(report_write.get(), F_DUPFD_CLOEXEC, 3));
      if (!report_write.ok()) return std::unexpected(OsError::last());
    }
  }

  std::vector<std::string> args = request.argv;
  std::vector<std::string> env = child_environment(request);
  auto argv = pointers(args);
  auto envp = pointers(env);
  const ChildPlan plan{.request = &request,
                       .argv = argv.data(),
                       .envp = envp.data(),
                       .working_dir = request.working_dir ? request.working_dir->c_str() : nullptr,
                       .held = &held,
                       .out_write = out_write.get(),
                       .report = report_write.get()};

  // No handler of the launcher may run in the child before it has put every signal back to its
  // default.
  sigset_t all, before;
  sigfillset(&all);
  if (int rc = ::pthread_sigmask(SIG_SETMASK, &all, &before); rc != 0) return std::unexpected(OsError::from_errno(rc));
  const pid_t pid = ::_Fork();
  if (pid == 0) run_child(plan);
  const int fork_error = errno;
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return std::unexpected(OsError::from_errno(fork_error));
  report_write.reset();
  out_write.reset();

  // The report closes at the exec: nothing read means the program runs.
  ChildFailure failure;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof failure)) return std::unexpected(OsError::from_errno(EIO));
    if (failure.held >= 0 && static_cast<std::size_t>(failure.held) < held.size()) {
      return std::unexpected(OsError::without_code(request.held_paths[static_cast<std::size_t>(failure.held)].path.string() +
                                                  " changed after it was checked"));
    }
    return std::unexpected(OsError::from_errno(failure.error));
  }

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
