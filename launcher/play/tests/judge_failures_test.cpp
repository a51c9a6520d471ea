// Play's judgement where a call it makes fails, or the disk changes under it: each failure made
// real in a child that runs the judgement as Play runs it (a call failed under the test's trace as
// a failing drive or a spent limit of open files fails it, a folder swapped at the very call that
// opens it, a filter that makes every mode change do nothing as some drives do), or by the tree
// itself (a folder the player may not list, one too deep to open by its path). What the judgement
// cannot see is never run: each answer is a refusal naming what it could not look at.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "failing_calls.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/unique_fd.hpp"
#include "tarvo/testing/traced_child.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::AtCall;
using test::SystemCall;

// Drops the root account's power to read and search any folder, so that a folder's modes bind it
// as they bind a player. Nothing to drop for an ordinary user.
bool bound_by_modes() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Makes every later mode change in this process answer done while it changes nothing, as a drive
// behind FUSE whose daemon ignores it does. For the child only.
bool mode_changes_ignored() {
#ifdef SYS_fchmodat2
  return test::fail_calls_from_now_on({SYS_chmod, SYS_fchmod, SYS_fchmodat, SYS_fchmodat2}, 0);
#else
  return test::fail_calls_from_now_on({SYS_chmod, SYS_fchmod, SYS_fchmodat, 452}, 0);
#endif
}

// What the stopped child's call names: the path text of its argument `at`.
std::string path_argument(const SystemCall& call, int at) {
  return test::child_text(call.pid, call.args[static_cast<std::size_t>(at)]);
}

// What the descriptor in the stopped child's argument `at` is open at.
std::string folder_argument(const SystemCall& call, int at) {
  return test::descriptor_path(call.pid, call.args[static_cast<std::size_t>(at)]);
}

// The calls that look at an entry by its name in a folder.
bool looks_at(const SystemCall& call, const std::string& name) {
  return (call.number == SYS_newfstatat || call.number == SYS_statx) && path_argument(call, 1) == name;
}

// An opening of `path` (relative to the folder of the descriptor argument), with `flags` among its own.
bool opens(const SystemCall& call, const std::string& path, int flags) {
  return call.number == SYS_openat && (static_cast<int>(call.args[2]) & flags) == flags && path_argument(call, 1) == path;
}

// A read of the listing of `folder`.
bool lists(const SystemCall& call, const fs::path& folder) {
  return call.number == SYS_getdents64 && folder_argument(call, 0) == folder.string();
}

// A read of the default ACL of `folder` through a descriptor's entry (/proc/self/fd/N).
bool reads_default_acl(const SystemCall& call, const fs::path& folder) {
  if (call.number != SYS_getxattr || path_argument(call, 1) != "system.posix_acl_default") return false;
  const std::string path = path_argument(call, 0);
  constexpr std::string_view kSelf = "/proc/self/fd/";
  if (!path.starts_with(kSelf)) return path == folder.string();
  return test::descriptor_path(call.pid, std::strtoull(path.c_str() + kSelf.size(), nullptr, 10)) == folder.string();
}

// Makes a chain of `levels` folders of long names under `top`, deeper than a path the system
// takes whole, one level at a time from the one above; the descriptors of its levels, top first.
std::vector<platform::UniqueFd> deep_folders(const fs::path& top, int levels, const std::string& name) {
  std::vector<platform::UniqueFd> held;
  held.emplace_back(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < levels && held.back().ok(); ++level) {
    if (::mkdirat(held.back().get(), name.c_str(), 0755) != 0) return {};
    held.emplace_back(::openat(held.back().get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!held.back().ok()) return {};
  return held;
}

// Removes what deep_folders made, deepest first.
void remove_deep_folders(std::vector<platform::UniqueFd>& held, const std::string& name) {
  while (held.size() > 1) {
    held.pop_back();
    (void)::unlinkat(held.back().get(), name.c_str(), AT_REMOVEDIR);
  }
}

std::string os_text(int error) { return platform::OsError::from_errno(error).text(); }

// Runs Play's judgement of the game in `game` in a traced child, after `in_child` there, and with
// `at_call` asked at each of its calls, as Play runs it: once leaving what the player left open,
// then, where there was some, again closing it. Its refusal, "judged", or "judged after closing".
std::string judged_traced(const fs::path& game, const std::vector<std::string>& build, const std::function<bool()>& in_child,
                          const std::function<AtCall(const SystemCall&)>& at_call) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return "no pipe";
  const platform::UniqueFd from_child(ends[0]);
  platform::UniqueFd to_parent(ends[1]);
  const int report = to_parent.get();
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        std::string said = "could not prepare the child";
        if (in_child()) {
          const auto run = open_program_to_run(game, "bin/game", build, false);
          if (!run) {
            said = run.error();
          } else if (run->open.empty() && run->handing_out.empty()) {
            said = "judged";
          } else {
            const auto closed = open_program_to_run(game, "bin/game", build, true);
            said = closed ? "judged after closing" : closed.error();
          }
        }
        return ::write(report, said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1;
      },
      at_call);
  to_parent.reset();
  if (end.killed || end.exit_status != 0) return "the child ended without an answer";
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = ::read(from_child.get(), buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(got));
  }
  return said;
}

// Each way the judgement meets a call that fails, or a disk that changes under it, as a row: the
// game's folder itself that cannot be listed (the player made it 0311, the descriptors ran out at
// that listing, the drive failed part way through it), a listing of a folder of the build or of
// the player's own that fails part way, a look at an entry (or at what a player's link leads to)
// that fails, a folder that cannot be opened by its path (too deep, or no descriptor left), an
// entry open to others that cannot be held, a folder swapped between its listing and its opening,
// a default ACL that cannot be read, and a closing the drive ignores, of the game's folder itself
// and of an entry in it. Each is
// refused, naming what could not be looked at or what others could still change; nothing of it
// runs. The player's own folders, limits and traced calls need no root: every row runs as any user.
TEST(PlayJudgeFailures, WhatTheJudgementCouldNotSeeOrCloseIsRefused) {
  test::TempDir temp;
  const fs::path game = fs::canonical(temp.path()) / "game";
  const fs::path elsewhere = game.parent_path() / "elsewhere";
  const fs::path away = game.parent_path() / "lib-away";
  fs::create_directories(game / "bin" / "lib");
  fs::create_directories(game / "data");
  fs::create_directories(game / "saves" / "slot1");
  fs::create_directories(elsewhere);
  test::write_file(game / "bin" / "game", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod((game / "bin" / "game").c_str(), 0755), 0);
  test::write_file(game / "bin" / "lib" / "libwho.so", "code");
  test::write_file(game / "bin" / "lib" / "libtoo.so", "more code");
  test::write_file(game / "data" / "open.txt", "data");
  test::write_file(game / "saves" / "slot1" / "save.dat", "the player's");
  test::write_file(elsewhere / "save.dat", "someone else's");
  ASSERT_EQ(::chmod(game.c_str(), 0755), 0);
  const std::vector<std::string> build = {"bin/game", "bin/lib/libwho.so", "bin/lib/libtoo.so", "data/open.txt",
                                          "bin",      "bin/lib",           "data"};
  const auto no_setup = [] { return true; };
  const auto no_fault = [](const SystemCall&) { return AtCall::Go; };
  ASSERT_EQ(judged_traced(game, build, no_setup, no_fault), "judged") << "the game as it was made";

  const std::string shown = game.string();
  const std::string too_many = " before the start. Quit the launcher, start it again, then try again. If this happens "
                               "again, raise the limit on open files for your account.";
  const auto failed_drive = [](const std::string& what, int error) {
    return "The launcher could not look at " + what + " before the start: " + os_text(error) +
           ". Check the drive, then try again.";
  };
  const std::string deep_name(250, 'd');

  struct Case {
    std::string name;
    // Done to the game's folder before the child starts, and undone after.
    std::function<bool()> arrange;
    std::function<void()> undo;
    // Done in the child before the judgement.
    std::function<bool()> in_child;
    // Whether a call is the one that fails (none: the tree itself, or the child, makes the fault), and
    // how it fails (or what happens at it).
    std::function<bool(const SystemCall&)> is_it;
    // Which of the calls that are it fail: the first (1), the second (2), or all of them (0).
    int nth;
    std::function<AtCall(const SystemCall&)> at_it;
    // What the player is told.
    std::function<bool(const std::string&)> told;
    std::string expected;
  };
  const auto fails_with = [](AtCall failure) { return [failure](const SystemCall&) { return failure; }; };
  const auto exactly = [](std::string text) { return [text](const std::string& told) { return told == text; }; };
  const std::function<bool(const SystemCall&)> no_call;
  std::vector<platform::UniqueFd> deep;
  const std::vector<Case> cases = {
      {"the game's folder made 0311, another account's file in bin/lib as root",
       [&] {
         test::write_file(game / "bin" / "lib" / "theirs.so", "their code");
         if (::geteuid() == 0 && ::lchown((game / "bin" / "lib" / "theirs.so").c_str(), test::kOtherAccount,
                                          test::kOtherAccount) != 0) {
           return false;
         }
         return ::chmod(game.c_str(), 0311) == 0;
       },
       [&] {
         ::chmod(game.c_str(), 0755);
         fs::remove(game / "bin" / "lib" / "theirs.so");
       },
       bound_by_modes, no_call, 1, fails_with(AtCall::Go),
       exactly("The launcher could not look into " + shown +
               ", the game's folder, before the start: you may not read it. Give yourself read and search permission "
               "on it (chmod u+rx), then try again."),
       "the game's folder that cannot be listed, named"},
      {"no descriptor left for the listing of the game's folder", no_setup, [] {}, no_setup,
       [&](const SystemCall& call) { return opens(call, ".", O_DIRECTORY) && folder_argument(call, 0) == shown; }, 1,
       fails_with(AtCall::FailTooManyFiles),
       exactly("The launcher has too many files open at once, so it could not look at " + shown +
               ", the game's folder," + too_many),
       "too many files open, naming the game's folder"},
      {"no descriptor left for a copy of the game's folder's own", no_setup, [] {}, no_setup,
       [&](const SystemCall& call) {
         return call.number == SYS_fcntl && call.args[1] == F_DUPFD_CLOEXEC && folder_argument(call, 0) == shown;
       },
       1, fails_with(AtCall::FailTooManyFiles),
       exactly("The launcher has too many files open at once, so it could not look at " + shown +
               ", the game's folder," + too_many),
       "too many files open, naming the game's folder"},
      {"the listing of the game's folder failing part way", no_setup, [] {}, no_setup,
       [&](const SystemCall& call) { return lists(call, game); }, 2, fails_with(AtCall::FailIo),
       exactly(failed_drive(shown + ", the game's folder,", EIO)), "the drive's failure, naming the game's folder"},
      {"the listing of a folder of the build failing part way", no_setup, [] {}, no_setup,
       [&](const SystemCall& call) { return lists(call, game / "bin" / "lib"); }, 2, fails_with(AtCall::FailIo),
       exactly(failed_drive(shown + "/bin/lib", EIO)), "the drive's failure, naming bin/lib"},
      {"the listing of the player's own folder failing part way", no_setup, [] {}, no_setup,
       [&](const SystemCall& call) { return lists(call, game / "saves"); }, 2, fails_with(AtCall::FailIo),
       exactly(failed_drive(shown + "/saves", EIO)), "the drive's failure, naming saves"},
      {"the look at an entry listed failing", no_setup, [] {}, no_setup,
       [](const SystemCall& call) { return looks_at(call, "libwho.so"); }, 1, fails_with(AtCall::FailIo),
       exactly(failed_drive(shown + "/bin/lib/libwho.so", EIO)), "the drive's failure, naming the library"},
      {"the look at a level on the program's way failing", no_setup, [] {}, no_setup,
       [](const SystemCall& call) { return looks_at(call, "bin"); }, 1, fails_with(AtCall::FailIo),
       exactly(failed_drive(shown + "/bin", EIO)), "the drive's failure, naming bin"},
      {"the look at what a link of the player's leads to failing",
       [&] {
         // The build's library folder moved away and linked back, as a player with a small drive does.
         fs::rename(game / "bin" / "lib", away);
         fs::create_directory_symlink(away, game / "bin" / "lib");
         return true;
       },
       [&] {
         fs::remove(game / "bin" / "lib");
         fs::rename(away, game / "bin" / "lib");
       },
       no_setup,
       [&](const SystemCall& call) {
         // A look at what a descriptor is open at, asked with an empty name.
         return call.number == SYS_newfstatat && path_argument(call, 1).empty() && folder_argument(call, 0) == away.string();
       },
       0, fails_with(AtCall::FailIo), exactly(failed_drive(away.string(), EIO)),
       "the drive's failure, naming the folder the link leads to"},
      {"a folder too deep to open by its path",
       [&] {
         fs::create_directory(game / "saves" / "deep");
         deep = deep_folders(game / "saves" / "deep", 18, deep_name);
         return !deep.empty();
       },
       [&] {
         remove_deep_folders(deep, deep_name);
         fs::remove(game / "saves" / "deep");
       },
       no_setup, no_call, 1, fails_with(AtCall::Go),
       [&](const std::string& told) {
         return told.starts_with("The launcher could not look into " + shown + "/saves/deep/" + deep_name + "/") &&
                told.ends_with(" before the start: its path is longer than the system allows. Move it nearer the top "
                               "of the game's folder, then try again.");
       },
       "the path too long, naming the folder"},
      {"no descriptor left for the opening of a folder by its path", no_setup, [] {}, no_setup,
       [](const SystemCall& call) { return opens(call, "saves/slot1", O_DIRECTORY); }, 1,
       fails_with(AtCall::FailTooManyFiles),
       exactly("The launcher has too many files open at once, so it could not look at " + shown + "/saves/slot1" +
               too_many),
       "too many files open, naming saves/slot1"},
      {"a file open to others that cannot be held",
       [&] { return ::chmod((game / "data" / "open.txt").c_str(), 0666) == 0; },
       [&] { ::chmod((game / "data" / "open.txt").c_str(), 0644); }, no_setup,
       [](const SystemCall& call) { return opens(call, "open.txt", O_PATH); }, 1, fails_with(AtCall::FailTooManyFiles),
       exactly("The launcher has too many files open at once, so it could not look at " + shown + "/data/open.txt" +
               too_many),
       "too many files open, naming data/open.txt"},
      {"a folder swapped between its listing and its opening", no_setup,
       [&] { ::syscall(SYS_renameat2, AT_FDCWD, (game / "saves" / "slot1").c_str(), AT_FDCWD, elsewhere.c_str(), 2); },
       no_setup, [](const SystemCall& call) { return opens(call, "saves/slot1", O_DIRECTORY); }, 1,
       [&](const SystemCall&) {
         // RENAME_EXCHANGE: another folder at the name the walk is about to open.
         return ::syscall(SYS_renameat2, AT_FDCWD, (game / "saves" / "slot1").c_str(), AT_FDCWD, elsewhere.c_str(), 2) ==
                        0
                    ? AtCall::Go
                    : AtCall::Kill;
       },
       exactly(shown + "/saves/slot1 changed while the launcher looked at it before the start. Try again."),
       "the change told, naming saves/slot1"},
      {"a default ACL that cannot be read", no_setup, [] {}, no_setup,
       [&](const SystemCall& call) { return reads_default_acl(call, game / "saves"); }, 0, fails_with(AtCall::FailIo),
       [&](const std::string& told) { return told.starts_with("Other people on this computer can change " + shown + "/saves,"); },
       "a refusal naming saves"},
      {"the game's folder closed on a drive that ignores the mode change",
       [&] { return ::chmod(game.c_str(), 0777) == 0; }, [&] { ::chmod(game.c_str(), 0755); }, mode_changes_ignored,
       no_call, 1, fails_with(AtCall::Go),
       exactly("Other people on this computer can change " + shown +
               " or a folder on the way to it, so they could change the game before it starts. Take write permission "
               "from others on the folders on the way (chmod go-w), or move the game to a folder of your own, then try "
               "again."),
       "the way's refusal, naming the game's folder"},
      {"a file closed on a drive that ignores the mode change",
       [&] { return ::chmod((game / "data" / "open.txt").c_str(), 0666) == 0; },
       [&] { ::chmod((game / "data" / "open.txt").c_str(), 0644); }, mode_changes_ignored, no_call, 1,
       fails_with(AtCall::Go),
       exactly("Other people on this computer can change " + shown +
               "/data/open.txt, which the game uses. Move it out of the game's folder, then try again."),
       "the refusal naming data/open.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.arrange()) << "the game's folder could not be made so";
    int met = 0;
    int failed = 0;
    const std::string told = judged_traced(game, build, c.in_child, [&](const SystemCall& call) {
      if (!c.is_it || !c.is_it(call)) return AtCall::Go;
      ++met;
      if (c.nth != 0 && met != c.nth) return AtCall::Go;
      ++failed;
      return c.at_it(call);
    });
    c.undo();
    EXPECT_TRUE(c.told(told)) << "expected " << c.expected << ", told: " << told;
    if (c.is_it) {
      EXPECT_GT(failed, 0) << "the judgement never made the call that was to fail (met " << met << ")";
    }
    ASSERT_EQ(judged_traced(game, build, no_setup, no_fault), "judged") << "the game's folder as it was made, again";
  }
}

}  // namespace
}  // namespace tarvo::launcher
