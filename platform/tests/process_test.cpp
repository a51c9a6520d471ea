// Starting, waiting for and looking at real child processes.
#include "tarvo/platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tarvo/platform/executable.hpp"
#include "tarvo/platform/open_files.hpp"
#include "tarvo/platform/private_files.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-process-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

ProcessOps& ops() { return ProcessOps::system(); }

SpawnRequest shell(std::string script) { return SpawnRequest{.argv = {"/bin/sh", "-c", std::move(script)}}; }

// Everything the child writes to its standard output, until it closes it.
std::string read_all(const UniqueFd& fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

int run_to_end(SpawnedProcess& child) {
  auto code = ops().wait_exit(child.pidfd.get(), std::nullopt, Reap::yes);
  EXPECT_TRUE(code.has_value());
  return code && *code ? **code : -1;
}

std::string output_of(SpawnRequest request) {
  request.pipe_stdout = true;
  auto child = ops().spawn(request);
  if (!child) return "spawn failed: " + child.error().text();
  std::string text = read_all(child->stdout_pipe);
  EXPECT_EQ(run_to_end(*child), 0) << text;
  return text;
}

TEST(ProcessOps, ExitCodesAndDeathsBySignal) {
  const struct {
    const char* script;
    int code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", 137},
      {"kill -TERM $$", 143},
      {"kill -SEGV $$", 139},
  };
  for (const auto& c : cases) {
    auto child = ops().spawn(shell(c.script));
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_GT(child->pid, 0u);
    EXPECT_TRUE(child->pidfd.ok());
    EXPECT_FALSE(child->stdout_pipe.ok());
    EXPECT_EQ(run_to_end(*child), c.code) << c.script;
  }
}

TEST(ProcessOps, ArgumentsReachTheProgramUntouchedWithFolderAndEnvironment) {
  Folder folder;
  ASSERT_EQ(::setenv("TARVO_TEST_INHERITED", "kept", 1), 0);
  ASSERT_EQ(::setenv("TARVO_TEST_REPLACED", "old", 1), 0);
  SpawnRequest request{.argv = {"/bin/sh", "-c", R"(pwd; printf '[%s]\n' "$@" "$TARVO_TEST_INHERITED" "$TARVO_TEST_REPLACED" "$TARVO_TEST_ADDED")",
                                "name", "two words", "$(touch pwned); `id`", "*", ""},
                       .working_dir = folder.path,
                       .env = {{"TARVO_TEST_REPLACED", "new"}, {"TARVO_TEST_ADDED", "1"}}};
  EXPECT_EQ(output_of(request), folder.path.string() + "\n[two words]\n[$(touch pwned); `id`]\n[*]\n[]\n[kept]\n[new]\n[1]\n");
  EXPECT_FALSE(fs::exists(folder.path / "pwned"));
  // The launcher's own environment is not changed by a child's variables.
  EXPECT_STREQ(::getenv("TARVO_TEST_REPLACED"), "old");
  EXPECT_EQ(::getenv("TARVO_TEST_ADDED"), nullptr);
  ::unsetenv("TARVO_TEST_INHERITED");
  ::unsetenv("TARVO_TEST_REPLACED");

  // Without a working folder the child runs in ours.
  EXPECT_EQ(output_of(shell("pwd")), fs::current_path().string() + "\n");
}

// A program started with held paths runs by its own path, as by hand (a script's $0 is that
// path), in the working folder given by descriptor, and only while each held path leads to the
// file or folder held: a name changed after the check ends the start, and nothing of the new
// name runs. No held descriptor reaches the program.
TEST(ProcessOps, HeldPathsStartTheProgramByItsPathOnlyWhileTheyLeadToWhatWasHeld) {
  Folder folder;
  const fs::path program = folder.path / "here" / "program";
  const fs::path marker = folder.path / "swapped-ran";
  fs::create_directories(folder.path / "here");
  const UniqueFd here(::open((folder.path / "here").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::ofstream(program) << "#!/bin/sh\necho \"$0\"; pwd; for fd in " << here.get()
                         << " $HELD; do [ -e /proc/$$/fd/$fd ] && echo \"fd $fd open\"; done; exit 0\n";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const UniqueFd file(::open(program.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  ASSERT_TRUE(file.ok() && here.ok());
  const SpawnRequest request{.argv = {program.string()},
                             .working_dir_fd = here.get(),
                             .held_paths = {{program, file.get()}, {folder.path / "here", here.get()}},
                             .env = {{"HELD", std::to_string(file.get())}}};
  EXPECT_EQ(output_of(request), program.string() + "\n" + (folder.path / "here").string() + "\n");

  // The program's name, then its folder's, lead elsewhere.
  const auto swap_in = [&](const fs::path& at) {
    fs::create_directories(at.parent_path());
    std::ofstream(at) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    return ::chmod(at.c_str(), 0755) == 0;
  };
  fs::rename(program, folder.path / "judged");
  ASSERT_TRUE(swap_in(program));
  auto child = ops().spawn(request);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().text(), program.string() + " changed after it was checked");
  fs::rename(folder.path / "judged", program);
  fs::rename(folder.path / "here", folder.path / "moved");
  ASSERT_TRUE(swap_in(program));
  child = ops().spawn(request);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().text(), program.string() + " changed after it was checked");
  EXPECT_FALSE(fs::exists(marker)) << "a program swapped in after the check ran";
}

// A held path is the file it leads to on its own device: another file system's file of the same
// inode number is another file. Two fresh tmpfs number their files alike; mounting them needs root.
TEST(ProcessOps, AHeldPathIsItsDeviceAndInodeNotItsInodeAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: two file systems are mounted to give two files one inode number";
  Folder folder;
  const fs::path ours = folder.path / "ours", theirs = folder.path / "theirs";
  for (const fs::path& at : {ours, theirs}) {
    fs::create_directory(at);
    ASSERT_EQ(::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k"), 0) << at;
    std::ofstream(at / "program") << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(::chmod((at / "program").c_str(), 0755), 0);
  }
  struct Unmount {
    std::vector<fs::path> at;
    ~Unmount() {
      for (const fs::path& path : at) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{{ours, theirs}};
  struct stat a {}, b {};
  ASSERT_EQ(::stat((ours / "program").c_str(), &a), 0);
  ASSERT_EQ(::stat((theirs / "program").c_str(), &b), 0);
  if (a.st_ino != b.st_ino) GTEST_SKIP() << "this kernel numbers tmpfs files across mounts";
  const UniqueFd held(::open((ours / "program").c_str(), O_PATH | O_CLOEXEC));
  ASSERT_TRUE(held.ok());
  auto child = ops().spawn(SpawnRequest{.argv = {(theirs / "program").string()},
                                        .held_paths = {{theirs / "program", held.get()}}});
  ASSERT_FALSE(child) << "a path to another file system's file of the same inode number started";
  EXPECT_EQ(child.error().text(), (theirs / "program").string() + " changed after it was checked");
}

// A program given by descriptor runs whatever its path leads to, and keeps that path as its name.
TEST(ProcessOps, AProgramGivenByDescriptorRunsUnderItsPath) {
  const UniqueFd sh(::open("/bin/sh", O_PATH | O_CLOEXEC));
  ASSERT_TRUE(sh.ok());
  SpawnRequest request{.argv = {"/nowhere/game", "-c", R"(tr '\0' '\n' < /proc/$$/cmdline | head -n 1)"},
                       .program_fd = sh.get(),
                       .close_other_fds = true};
  EXPECT_EQ(output_of(request), "/nowhere/game\n");
}

TEST(ProcessOps, SpawnFailuresCarryTheSystemText) {
  Folder folder;
  const fs::path not_executable = folder.path / "data";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    SpawnRequest request;
    int code;
  } cases[] = {
      {SpawnRequest{.argv = {(folder.path / "missing").string()}}, ENOENT},
      {SpawnRequest{.argv = {not_executable.string()}}, EACCES},
      {SpawnRequest{.argv = {"/bin/true"}, .working_dir = folder.path / "gone"}, ENOENT},
      {SpawnRequest{.argv = {"sh", "-c", "exit 0"}}, ENOENT},  // no search of PATH
      {SpawnRequest{}, EINVAL},
      {SpawnRequest{.argv = {"/bin/true"}, .env = {{"A=B", "c"}}}, EINVAL},
  };
  for (const auto& c : cases) {
    auto child = ops().spawn(c.request);
    ASSERT_FALSE(child) << (c.request.argv.empty() ? "" : c.request.argv.front());
    EXPECT_EQ(child.error().code, c.code);
  }
  auto missing = ops().spawn(SpawnRequest{.argv = {(folder.path / "missing").string()}});
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST(ProcessOps, WaitingWithATimeOutAndKilling) {
  auto child = ops().spawn(SpawnRequest{.argv = {"/bin/sleep", "60"}});
  ASSERT_TRUE(child);
  auto look = ops().wait_exit(child->pidfd.get(), milliseconds(0), Reap::yes);
  ASSERT_TRUE(look);
  EXPECT_FALSE(look->has_value());
  look = ops().wait_exit(child->pidfd.get(), milliseconds(20), Reap::yes);
  ASSERT_TRUE(look);
  EXPECT_FALSE(look->has_value());

  ASSERT_TRUE(ops().kill(child->pidfd.get()));
  EXPECT_EQ(run_to_end(*child), 137);
  // Ended and reaped: signalling is harmless, waiting again is an error.
  EXPECT_TRUE(ops().kill(child->pidfd.get()));
  EXPECT_FALSE(ops().wait_exit(child->pidfd.get(), milliseconds(0), Reap::yes));
}

TEST(ProcessOps, AnEndedChildLeftUnreapedCanStillBeRead) {
  auto child = ops().spawn(shell("i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done; exit 7"));
  ASSERT_TRUE(child);
  auto code = ops().wait_exit(child->pidfd.get(), std::nullopt, Reap::no);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 7);
  EXPECT_TRUE(ops().cpu_time(child->pid).has_value());
  EXPECT_TRUE(ops().start_time(child->pid).has_value());
  EXPECT_FALSE(ops().private_bytes(child->pid).has_value());  // its memory is gone already
  EXPECT_EQ(run_to_end(*child), 7);
  EXPECT_FALSE(ops().cpu_time(child->pid).has_value());
}

TEST(ProcessOps, StandardStreamsAndOtherDescriptorsOfTheChild) {
  // A descriptor without close-on-exec would leak into every child unless it is closed there.
  UniqueFd leaked(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaked.ok());
  const std::string probe = "[ -e /proc/self/fd/" + std::to_string(leaked.get()) + " ] && echo open || echo closed";
  EXPECT_EQ(output_of(shell(probe)), "open\n");
  auto closing = shell(probe);
  closing.close_other_fds = true;
  EXPECT_EQ(output_of(closing), "closed\n");

  const UniqueFd folder(::open(fs::temp_directory_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd sh(::open("/bin/sh", O_PATH | O_CLOEXEC));
  ASSERT_TRUE(folder.ok() && sh.ok());
  // Descriptors without close-on-exec right around the spawn's own: four freed ones take the
  // output and report pipes, so the next lies right above the report; one far above too.
  std::vector<UniqueFd> around;
  for (int i = 0; i < 5; ++i) around.emplace_back(::open("/dev/null", O_RDONLY));
  around.emplace_back(::fcntl(around.back().get(), F_DUPFD, 200));
  around.erase(around.begin(), around.begin() + 4);
  for (const UniqueFd& fd : around) ASSERT_TRUE(fd.ok());
  // Listed by the shell itself, whose listing's own descriptor is closed again before the loop.
  auto bare = shell(R"(pwd; for f in /proc/$$/fd/*; do [ -e "$f" ] && printf '%s ' "${f##*/}"; done; exit 0)");
  bare.close_other_fds = true;
  // The working folder is changed by a descriptor the closing takes too.
  bare.working_dir_fd = folder.get();
  EXPECT_EQ(output_of(bare), fs::canonical(fs::temp_directory_path()).string() + "\n0 1 2 ");
  bare.program_fd = sh.get();
  EXPECT_EQ(output_of(bare), fs::canonical(fs::temp_directory_path()).string() + "\n0 1 2 ");
  // The program's own descriptor, opened without close-on-exec, stays the spawn's too.
  const UniqueFd sh_inherited(::open("/bin/sh", O_PATH));
  ASSERT_TRUE(sh_inherited.ok());
  bare.program_fd = sh_inherited.get();
  EXPECT_EQ(output_of(bare), fs::canonical(fs::temp_directory_path()).string() + "\n0 1 2 ");

  auto quiet = shell("readlink /proc/self/fd/0 /proc/self/fd/2");
  quiet.null_stdin = true;
  quiet.null_stderr = true;
  EXPECT_EQ(output_of(quiet), "/dev/null\n/dev/null\n");
}

// The launcher raises its own limit on open files at start; what it runs gets the one it was
// given. In a child of the test, so the test's own limit stays.
TEST(ProcessOps, AChildGetsTheLimitOnOpenFilesTheLauncherWasGiven) {
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max <= 512) GTEST_SKIP() << "the hard limit on open files is too low to raise anything";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 1: the limit was not raised; 2: a child did not get the given one back.
    limit.rlim_cur = 512;
    struct rlimit now {};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || !raise_open_file_limit() ||
        ::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != limit.rlim_max) {
      ::_exit(1);
    }
    auto request = shell("ulimit -Sn");
    request.pipe_stdout = true;
    auto spawned = ops().spawn(request);
    if (!spawned) ::_exit(2);
    const std::string said = read_all(spawned->stdout_pipe);
    ::_exit(said == "512\n" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The launcher's own process makes what it keeps private; the game makes its files as it would
// when started by hand, with the umask the launcher was given (in a child of the test, so the
// test process keeps its own).
TEST(ProcessOps, AChildGetsTheUmaskTheLauncherWasGiven) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 1: the launcher's umask is not private; 2: a child did not get the given one back.
    ::umask(002);
    keep_new_files_private();
    const mode_t own = ::umask(077);
    if (own != 077) ::_exit(1);
    auto request = shell("umask");
    request.pipe_stdout = true;
    auto spawned = ops().spawn(request);
    if (!spawned) ::_exit(2);
    const std::string said = read_all(spawned->stdout_pipe);
    ::_exit(said == "0002\n" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessOps, AProcessGroupEndsWithEverythingItStarted) {
  auto request = shell("sleep 60 & echo $!; wait");
  request.own_process_group = true;
  request.pipe_stdout = true;
  auto child = ops().spawn(request);
  ASSERT_TRUE(child);
  EXPECT_EQ(::getpgid(static_cast<pid_t>(child->pid)), static_cast<pid_t>(child->pid));

  std::string line;
  char c = 0;
  while (::read(child->stdout_pipe.get(), &c, 1) == 1 && c != '\n') line += c;
  const ProcessId grandchild = static_cast<ProcessId>(std::stoul(line));
  auto grandchild_fd = ops().open_process(grandchild);
  ASSERT_TRUE(grandchild_fd);

  ASSERT_TRUE(ops().kill_group(child->pid));
  EXPECT_EQ(run_to_end(*child), 137);
  pollfd ended{grandchild_fd->get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, -1), 1);
  // The group id of the launcher itself or of every process is refused.
  EXPECT_FALSE(ops().kill_group(0));
  EXPECT_FALSE(ops().kill_group(1));
}

TEST(ProcessOps, ProcessListAndReadingsOfAProcess) {
  auto child = ops().spawn(SpawnRequest{.argv = {"/bin/sleep", "60"}});
  ASSERT_TRUE(child);
  const auto self = static_cast<ProcessId>(::getpid());

  auto list = ops().processes();
  ASSERT_TRUE(list);
  for (std::size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1].pid, (*list)[i].pid);
  bool self_seen = false;
  for (const auto& process : *list) {
    if (process.pid == self) {
      self_seen = true;
      EXPECT_EQ(process.exe, current_executable()->string());
    }
  }
  EXPECT_TRUE(self_seen);

  struct stat sleep_file {};
  ASSERT_EQ(::stat("/bin/sleep", &sleep_file), 0);
  // exec may not have happened yet right after the spawn; the image changes to sleep once it has.
  std::optional<FileId> image;
  for (int i = 0; i < 500 && image != FileId{sleep_file.st_dev, sleep_file.st_ino}; ++i) {
    image = ops().image_file(child->pid);
    if (image != FileId{sleep_file.st_dev, sleep_file.st_ino}) ::usleep(10'000);
  }
  EXPECT_EQ(image, (FileId{sleep_file.st_dev, sleep_file.st_ino}));

  const auto own_start = ops().start_time(self);
  const auto child_start = ops().start_time(child->pid);
  ASSERT_TRUE(own_start && child_start);
  // Both come from the kernel's start ticks and two separate clock readings: a child started in
  // the test's own tick may read up to a tick earlier than the test, never more.
  const auto tick = std::chrono::nanoseconds(1'000'000'000 / ::sysconf(_SC_CLK_TCK));
  EXPECT_LE(*own_start, *child_start + tick);
  EXPECT_LE(*child_start, std::chrono::steady_clock::now());
  EXPECT_TRUE(ops().cpu_time(self).has_value());
  const auto memory = ops().private_bytes(self);
  ASSERT_TRUE(memory);
  EXPECT_GT(*memory, 0u);

  ASSERT_TRUE(ops().kill(child->pidfd.get()));
  EXPECT_EQ(run_to_end(*child), 137);
  EXPECT_FALSE(ops().image_file(child->pid));
  EXPECT_FALSE(ops().cpu_time(child->pid));
  EXPECT_FALSE(ops().open_process(0));
}

}  // namespace
}  // namespace tarvo::platform
