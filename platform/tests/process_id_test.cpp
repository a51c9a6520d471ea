// Another account's process runs though this account may not signal it: the probe files and
// the writer's temporary files it names are left in place while it runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tarvo/platform/keeps_modes.hpp"
#include "tarvo/platform/process_id.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

// In a child that is not root (as root it takes the account `nobody`), a running process of
// another account: this test's own process as root, else the system's first process. Exit
// codes: 0 as expected, 1 taken as ended, 2 its probe file removed, 77 no other account's
// process to ask about.
int ask_of_another_accounts_process(const fs::path& folder) {
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    pid_t other = 1;
    if (::geteuid() == 0) {
      if (::chown(folder.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
      other = parent;
    } else {
      struct stat first {};
      if (::stat("/proc/1", &first) != 0 || first.st_uid == ::geteuid()) ::_exit(77);
    }
    if (!process_runs(other)) ::_exit(1);
    const std::string name = std::string(kModeProbePrefix) + std::to_string(other);
    const UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd file(::openat(dir.get(), name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    if (!file.ok()) ::_exit(77);
    remove_ended_probes(dir.get(), kModeProbePrefix);
    struct stat st {};
    ::_exit(::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessRuns, AnotherAccountsRunningProcessIsNotTakenAsEnded) {
  const fs::path folder = fs::temp_directory_path() / ("process-runs-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const int answer = ask_of_another_accounts_process(folder);
  fs::remove_all(folder);
  if (answer == 77) GTEST_SKIP() << "no process of another account runs here to ask about";
  EXPECT_EQ(answer, 0) << "1: another account's running process taken as ended; 2: the probe file it names was removed";
}

TEST(ProcessRuns, AnEndedProcessIsEndedAndIdsAreReadAsDigitsOnly) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(process_runs(child));
  EXPECT_TRUE(process_runs(::getpid()));
  EXPECT_FALSE(process_runs(0));
  EXPECT_EQ(process_id_spelled("123"), 123);
  EXPECT_EQ(process_id_spelled(""), std::nullopt);
  EXPECT_EQ(process_id_spelled("12a"), std::nullopt);
  EXPECT_EQ(process_id_spelled("-1"), std::nullopt);
}

}  // namespace
}  // namespace tarvo::platform
