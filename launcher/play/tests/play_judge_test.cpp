// Play's judgement of everything under the game's folder, with a real game and a real process of
// another account: another name (a hard link) of that account's code, what the game's own caches
// inherit from a folder, what lies behind a player's link and in a mount inside the game's folder
// (judged, never changed), what the judgement cannot look at, and the game's folder itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "failing_calls.hpp"
#include "play_fixture.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/launcher/play/extra_windows.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using Kind = PlayOutcome::Kind;

using test::outcome_text;
using test::play_and_wait;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives `path` (a folder) a default ACL that lets the account `uid` do anything in what is made
// in it, as `setfacl -d -m u:{uid}:rwx` would.
bool hand_new_entries_to(const fs::path& path, unsigned uid) {
  std::string value;
  const auto put = [&](std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) value.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  constexpr std::uint32_t kNone = 0xffffffff;
  put(2, 4);
  for (const auto& [tag, perm, id] : {std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>{0x01, 7, kNone},
                                      {0x02, 7, uid},
                                      {0x04, 5, kNone},
                                      {0x10, 7, kNone},
                                      {0x20, 5, kNone}}) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return ::setxattr(path.c_str(), "system.posix_acl_default", value.data(), value.size(), 0) == 0;
}

// The other account's own try at making a file in the folder open at `dir`.
bool other_account_can_make_a_file_in(int dir) {
  return test::as_other_account([dir] {
    const int file = ::openat(dir, "theirs.pyc", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) return false;
    ::close(file);
    return true;
  });
}

// Another account that may write a file of the player's outside the game (a family folder's
// readme.txt, shared with a group) writes its library into it and links it into the game's run
// path folder bin/lib as libm.so.6, which the loader looks for there before the system's folders.
// The link's owner is the player's, as the inode's is. Play and an extra window refuse it, naming
// it, whether the shared file is still open (its mode is left alone) or the player closed it (and
// bin/lib) since (its other name is told, and how to keep it or move it out, never to delete it);
// the other account's code never runs. Becoming another account needs root.
TEST(PlayJudge, AnotherAccountsHardLinkInTheRunPathIsNeverLoaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the link is made by a process of another account";
  struct Case {
    std::string name;
    // The shared file's and bin/lib's modes once the link is made.
    mode_t shared_after;
    mode_t lib_after;
  };
  const std::vector<Case> cases = {
      {"the shared file still open to the group", 0664, 02775},
      {"the player closed the shared file and bin/lib since", 0644, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    const test::Files files = {{"bin/game", test::read_file(TARVO_RPATH_GAME)}, {"bin/lib/notes.txt", "notes\n"}};
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    ASSERT_EQ(::chmod(g.exe().c_str(), 0755), 0);
    const fs::path marker = g.game_dir().parent_path() / "theirs-ran";
    std::size_t launched = 0;
    ASSERT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})") << "the game as installed";

    const fs::path family = g.game_dir().parent_path() / "family";
    fs::create_directories(family);
    test::write_file(family / "readme.txt", "our holiday\n");
    const fs::path lib = g.game_dir() / "bin" / "lib";
    for (const fs::path& opened : {family / "readme.txt", lib}) {
      ASSERT_EQ(::chown(opened.c_str(), ::geteuid(), test::kOtherAccount), 0);
    }
    ASSERT_EQ(::chmod((family / "readme.txt").c_str(), 0664), 0);
    ASSERT_EQ(::chmod(lib.c_str(), 02775), 0);
    const platform::UniqueFd from(::open(family.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const platform::UniqueFd into(::open(lib.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(from.ok() && into.ok());
    const int from_fd = from.get();
    const int into_fd = into.get();
    const std::string theirs = test::read_file(TARVO_PLANTED_LIBM);
    ASSERT_TRUE(test::as_other_account([from_fd, into_fd, &theirs] {
      const int file = ::openat(from_fd, "readme.txt", O_WRONLY | O_TRUNC | O_CLOEXEC);
      const bool written = file >= 0 && ::write(file, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
      if (file >= 0) ::close(file);
      return written && ::linkat(from_fd, "readme.txt", into_fd, "libm.so.6", 0) == 0;
    })) << "the other account could not plant its library";
    ASSERT_EQ(::chmod((family / "readme.txt").c_str(), c.shared_after), 0);
    ASSERT_EQ(::chmod(lib.c_str(), c.lib_after), 0);

    const std::string planted = (lib / "libm.so.6").string();
    // Still open to the group, its mode is the other name's too, never the launcher's to change.
    const std::string told = c.shared_after == 0664
        ? "error: Other people on this computer can change " + planted + ", which the game uses. It is also a file "
          "elsewhere (a hard link), so the launcher leaves its mode alone: take write permission from others on it "
          "(chmod go-w), then try again."
        : "error: " + planted +
                             " is also a file elsewhere: it has 1 other name (a hard link), which another account may "
                             "have made to change what the game runs. If you or the game made it, make it a file of "
                             "its own, which keeps what it holds (cp -p '" + planted + "' '" + planted + ".copy' && "
                             "mv -f '" + planted + ".copy' '" + planted + "'), or remove its other name. If you did "
                             "not, move it out of the game's folder. Then try again.";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(play_and_wait(g, launched), told) << "play " << i;
    EXPECT_EQ(outcome_text(play_another_blocking(*g.launcher, "mirandel")), told);
    EXPECT_FALSE(fs::exists(marker)) << "the other account's library was loaded: " << test::read_file(marker);
    EXPECT_EQ(launched, 1u);
    EXPECT_EQ(mode_of(family / "readme.txt"), c.shared_after) << "a mode outside the game's folder changed";
  }
}

// A real Python game importing lib/util.py writes its own cache, lib/__pycache__, which no build
// lists. The player had opened lib to a group another account is in in a way that hands what is
// made there to that account: the set-group-id bit of the shared group (what the game makes under
// the player's umask 002 comes out 2775 of that group), or a default ACL naming the account. The
// first Play closes lib, and takes that away with it: the cache the game then writes is not open
// to the other account, whose code never runs. A folder that only handed out its new entries let
// nobody change what was in it: the player's own later write to the build's module there is not
// taken for another account's (no repair is asked for). Another account's group, and its try at
// the cache, need root; as an ordinary user the default ACL, the player's own, is set, and the
// cache's modes and ACLs are read instead.
TEST(PlayJudge, TheGamesOwnCacheIsNeverOpenToAnotherAccount) {
  if (!fs::exists("/usr/bin/python3")) {
    ADD_FAILURE() << "/usr/bin/python3 is missing: scripts/install-deps.sh installs it";
    return;
  }
  struct Case {
    std::string name;
    std::function<bool(const fs::path& lib)> open;
    // Whether lib was open to others by its own modes, not only handing out its new entries.
    bool open_itself;
    bool needs_root;
  };
  const std::vector<Case> cases = {
      {"the set-group-id bit of a shared group",
       [](const fs::path& lib) {
         return ::chown(lib.c_str(), ::geteuid(), test::kOtherAccount) == 0 && ::chmod(lib.c_str(), 02775) == 0;
       },
       true, true},
      {"a default ACL naming the other account",
       [](const fs::path& lib) { return hand_new_entries_to(lib, test::kOtherAccount); }, false, false},
  };
  const test::Files files = {
      {"bin/game", "#!/usr/bin/python3\nimport os, sys\n"
                   "sys.dont_write_bytecode = False\n"
                   "sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))\n"
                   "import util\n"},
      {"lib/util.py", "pass\n"}};
  const bool as_root = ::geteuid() == 0;
  for (const Case& c : cases) {
    if (c.needs_root && !as_root) continue;
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    ASSERT_EQ(::chmod(g.exe().c_str(), 0755), 0);
    const fs::path lib = g.game_dir() / "lib";
    ASSERT_TRUE(c.open(lib)) << "the folder could not be opened to the other account";
    if (!c.open_itself) {
      // The player's own edit: the same bytes, written later.
      struct timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (lib / "util.py").c_str(), later, 0), 0);
    }
    const mode_t umask_before = ::umask(002);
    std::size_t launched = 0;
    const std::string first = play_and_wait(g, launched);
    ::umask(umask_before);
    ASSERT_EQ(first, R"({"kind":"launched"})");
    ASSERT_TRUE(fs::is_directory(lib / "__pycache__")) << "the game wrote no cache";
    const platform::UniqueFd cache(::open((lib / "__pycache__").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(cache.ok());
    if (as_root) {
      EXPECT_FALSE(other_account_can_make_a_file_in(cache.get()))
          << "the game's cache is open to the other account: " << std::oct << mode_of(lib / "__pycache__");
    } else {
      // Without root, nobody else can be tried: the cache's own modes and ACLs say it. Under umask
      // 002 its group may write, the player's own group, which no other account is in.
      struct stat made {};
      ASSERT_EQ(::stat((lib / "__pycache__").c_str(), &made), 0);
      EXPECT_EQ(made.st_mode & S_IWOTH, 0u) << "the game's cache is open to others";
      EXPECT_TRUE((made.st_mode & S_IWGRP) == 0 || made.st_gid == ::getegid())
          << "the game's cache is open to the group " << made.st_gid;
      for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"}) {
        EXPECT_LT(::getxattr((lib / "__pycache__").c_str(), acl, nullptr, 0), 0) << "the game's cache has " << acl;
      }
    }
    EXPECT_EQ(mode_of(lib) & (S_ISGID | 022), 0u) << "lib was left handing its new entries out";
    EXPECT_LT(::getxattr(lib.c_str(), "system.posix_acl_default", nullptr, 0), 0) << "lib kept its default ACL";
  }
}

// What a tree shows of itself, never through a link: each entry's path, type and mode, owner,
// group, number of names, and ACLs (in hexadecimal), one sorted line each.
std::string tree_state(const fs::path& top) {
  std::vector<std::string> lines;
  const auto one = [&](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      lines.push_back(path.string() + " gone");
      return;
    }
    std::string line = path.string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid) + " " + std::to_string(st.st_nlink);
    for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"}) {
      unsigned char value[512];
      const ssize_t size = ::lgetxattr(path.c_str(), acl, value, sizeof value);
      line += " ";
      for (ssize_t i = 0; i < size; ++i) line += fmt::format("{:02x}", value[i]);
    }
    lines.push_back(std::move(line));
  };
  one(top);
  for (const auto& entry : fs::recursive_directory_iterator(top)) one(entry.path());
  std::ranges::sort(lines);
  std::string state;
  for (const std::string& line : lines) state += line + "\n";
  return state;
}

// Python's compiled form of `source`, as another account would plant it in a game's __pycache__:
// marked to be loaded without a look at the module's source. Empty when Python cannot make it.
std::string compiled_python(const fs::path& work, const std::string& source) {
  test::write_file(work / "theirs.py", source);
  const std::string command = "/usr/bin/python3 -c \"import py_compile; py_compile.compile('" +
                              (work / "theirs.py").string() + "', cfile='" + (work / "theirs.pyc").string() +
                              "', doraise=True, invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)\"";
  if (std::system(command.c_str()) != 0) return {};
  return test::read_file(work / "theirs.pyc");
}

// The name Python gives a module's compiled form in __pycache__ (util.cpython-311.pyc).
std::string cached_name(const std::string& module) {
  FILE* const tag = ::popen("/usr/bin/python3 -c 'import sys; print(sys.implementation.cache_tag)'", "r");
  if (tag == nullptr) return {};
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, tag) != nullptr;
  ::pclose(tag);
  std::string name(line);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return read ? module + "." + name + ".pyc" : std::string();
}

// The player moved a folder of the build out of the game's folder (to another drive, say) and
// linked it back. Another account's code there is judged by the rule that holds inside, and
// nothing there changes, as nothing outside the game's folder is the launcher's to change:
// another account's library linked in as a second name of a file it may write (the player closed
// the folder since), and a compiled module it put in the game's own __pycache__ there, open to it
// through the default ACL of the folder (still there, or taken away since while the cache kept
// what it inherited). Each Play is refused naming the entry and saying what the player can do;
// the planted code never runs. Becoming another account needs root.
TEST(PlayJudge, AnotherAccountsCodeBehindAPlayersLinkNeverRunsAndNothingThereChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the code is planted by a process of another account";
  if (!fs::exists("/usr/bin/python3")) {
    ADD_FAILURE() << "/usr/bin/python3 is missing: scripts/install-deps.sh installs it";
    return;
  }
  const test::Files python_game = {
      {"bin/game", "#!/usr/bin/python3\nimport os, sys\n"
                   "sys.dont_write_bytecode = False\n"
                   "sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))\n"
                   "import util\n"},
      {"lib/util.py", "pass\n"}};
  const test::Files library_game = {{"bin/game", test::read_file(TARVO_RPATH_GAME)}, {"bin/lib/notes.txt", "notes\n"}};
  const std::string keep_out =
      ". The launcher changes nothing outside the game's folder: take write permission from others on it yourself "
      "(chmod go-w), or put the game's own files back in place of the link, then try again.";
  // The other account's compiled module, as the cache holds it, in the folder the link leads to.
  const auto plant_module = [](const fs::path& there, const fs::path& marker) {
    const std::string name = cached_name("util");
    const std::string theirs = compiled_python(there.parent_path(), "open('" + marker.string() + "', 'a').write('ran\\n')\n");
    if (name.empty() || theirs.empty()) return false;
    fs::remove_all(there / "__pycache__");
    // Made by the player's game, as Python makes it: it takes the folder's default ACL.
    if (::mkdir((there / "__pycache__").c_str(), 0777) != 0) return false;
    const platform::UniqueFd cache(::open((there / "__pycache__").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int cache_fd = cache.get();
    return cache.ok() && test::as_other_account([cache_fd, &name, &theirs] {
      const int file = ::openat(cache_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      const bool written = file >= 0 && ::write(file, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
      if (file >= 0) ::close(file);
      return written;
    });
  };
  struct Case {
    std::string name;
    test::Files files;
    // The build's folder the player moved out and linked back.
    std::string moved;
    // Plants the other account's code in `there`, the folder the link leads to.
    std::function<bool(const fs::path& there, const fs::path& marker)> plant;
    std::function<std::string(test::PlayFixture& g, const fs::path& there)> told;
  };
  const std::vector<Case> cases = {
      {"another account's library linked in as a second name",
       library_game, "bin/lib",
       [](const fs::path& there, const fs::path&) {
         const fs::path family = there.parent_path().parent_path() / "family";  // beside the game's folder
         fs::create_directories(family);
         test::write_file(family / "readme.txt", "our holiday\n");
         for (const fs::path& opened : {family / "readme.txt", there}) {
           if (::chown(opened.c_str(), ::geteuid(), test::kOtherAccount) != 0) return false;
         }
         if (::chmod((family / "readme.txt").c_str(), 0664) != 0 || ::chmod(there.c_str(), 02775) != 0) return false;
         const platform::UniqueFd from(::open(family.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
         const platform::UniqueFd into(::open(there.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
         const int from_fd = from.get();
         const int into_fd = into.get();
         const std::string theirs = test::read_file(TARVO_PLANTED_LIBM);
         const bool planted = from.ok() && into.ok() && test::as_other_account([from_fd, into_fd, &theirs] {
           const int file = ::openat(from_fd, "readme.txt", O_WRONLY | O_TRUNC | O_CLOEXEC);
           const bool written =
               file >= 0 && ::write(file, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
           if (file >= 0) ::close(file);
           return written && ::linkat(from_fd, "readme.txt", into_fd, "libm.so.6", 0) == 0;
         });
         // The player closed the folder since.
         return planted && ::chmod(there.c_str(), 0755) == 0;
       },
       [](test::PlayFixture& g, const fs::path& there) {
         return "error: " + fs::canonical(there / "libm.so.6").string() + ", which the game uses through the link " +
                (g.game_dir() / "bin" / "lib").string() +
                ", is also a file elsewhere (a hard link) that another account may have made. The launcher changes "
                "nothing outside the game's folder: make it a file of its own (copy it, then move the copy over it) or "
                "remove its other name, or put the game's own files back in place of the link, then try again.";
       }},
      {"another account's compiled module in the cache, under a folder whose default ACL names it",
       python_game, "lib",
       [&](const fs::path& there, const fs::path& marker) {
         return hand_new_entries_to(there, test::kOtherAccount) && plant_module(there, marker);
       },
       [](test::PlayFixture& g, const fs::path& there) {
         return "error: Other people on this computer may change what is made in " + fs::canonical(there).string() +
                ", which the game uses through the link " + (g.game_dir() / "lib").string() +
                ". The launcher changes nothing outside the game's folder: take that from them yourself (chmod g-s to "
                "drop the group's set-group-id bit, setfacl -k to drop the default ACL), or put the game's own files "
                "back in place of the link, then try again.";
       }},
      {"another account's compiled module in the cache, the folder's default ACL taken away since",
       python_game, "lib",
       [&](const fs::path& there, const fs::path& marker) {
         return hand_new_entries_to(there, test::kOtherAccount) && plant_module(there, marker) &&
                ::removexattr(there.c_str(), "system.posix_acl_default") == 0;
       },
       [&](test::PlayFixture& g, const fs::path& there) {
         return "error: Other people on this computer can change " + fs::canonical(there / "__pycache__").string() +
                ", which the game uses through the link " + (g.game_dir() / "lib").string() + keep_out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    const auto build = g.build("b2", c.files);
    g.publish("b2", 2);
    g.install(build, c.files);
    ASSERT_EQ(::chmod(g.exe().c_str(), 0755), 0);
    const fs::path there = g.game_dir().parent_path() / "elsewhere" / fs::path(c.moved).filename();
    const fs::path marker = g.game_dir().parent_path() / "theirs-ran";
    fs::create_directories(there.parent_path());
    fs::rename(g.game_dir() / c.moved, there);
    fs::create_directory_symlink(there, g.game_dir() / c.moved);
    std::size_t launched = 0;
    ASSERT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})") << "the game as the player linked it";

    ASSERT_TRUE(c.plant(there, marker)) << "the other account could not plant its code";
    // Everything outside the game's folder the case made: the folder linked back, and the family's.
    const auto outside = [&] {
      const fs::path family = g.game_dir().parent_path() / "family";
      return tree_state(there.parent_path()) + (fs::exists(family) ? tree_state(family) : std::string());
    };
    const std::string before = outside();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(play_and_wait(g, launched), c.told(g, there)) << "play " << i;
    EXPECT_FALSE(fs::exists(marker)) << "the other account's code ran: " << test::read_file(marker);
    EXPECT_EQ(launched, 1u);
    EXPECT_EQ(outside(), before) << "something outside the game's folder changed";
  }
}

// Runs `step` in a child process with mounts of its own, so that what it mounts goes with it:
// what `step` answered, or why it could not run. Root alone may have mounts of its own and still
// see root's folders as root's.
std::string with_own_mounts(const std::function<std::string()>& step) {
  int pipe_ends[2] = {-1, -1};
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    std::string said = "no mounts of its own";
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) said = step();
    (void)!::write(pipe_ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string said;
  char buffer[1024];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

// What the player mounted inside the game's folder from elsewhere on the same drive (a bind
// mount keeps the drive's device number) is judged as what lies behind a player's link, and left
// exactly as it is: a folder shared with the family on purpose (02775 of a group another account
// is in, with a default ACL naming it), a mod tool's folder holding a second name of a file, and
// a single file open to others. Each Play is refused saying what the player can do there, and
// nothing of what was mounted changes. Mounts, and another account's group, need root.
TEST(PlayJudge, AMountInsideTheGamesFolderIsJudgedAsALinkAndLeftAsItIs) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: a mount, and another account's group (in a user namespace of its own an ordinary "
                    "user sees root's folders as nobody's, so no game's folder passes)";
  }
  struct Case {
    std::string name;
    // Makes what is mounted, in `outside`; answers it, and the name it is mounted at in the game's folder.
    std::function<std::pair<fs::path, std::string>(const fs::path& outside)> arrange;
    std::function<std::string(const fs::path& game)> told;
  };
  const std::string keep_out =
      ". The launcher changes nothing outside the game's folder: take write permission from others on it yourself "
      "(chmod go-w), or unmount it from the game's folder, then try again.";
  const std::vector<Case> cases = {
      {"a folder shared with the family on purpose",
       [](const fs::path& outside) {
         const fs::path mods = outside / "Shared" / "Mods";
         fs::create_directories(mods);
         test::write_file(mods / "mod.pak", "mod");
         const bool shared = ::chown(mods.c_str(), ::geteuid(), test::kOtherAccount) == 0 &&
                             ::chmod(mods.c_str(), 02775) == 0 && hand_new_entries_to(mods, test::kOtherAccount) &&
                             ::chmod((mods / "mod.pak").c_str(), 0664) == 0;
         return std::pair{shared ? mods : fs::path(), std::string("Mods")};
       },
       [&](const fs::path& game) {
         return "error: Other people on this computer can change " + (game / "Mods").string() +
                ", mounted in the game's folder" + keep_out;
       }},
      {"a mod tool's folder holding a second name of a file",
       [](const fs::path& outside) {
         const fs::path stage = outside / "ModStage";
         fs::create_directories(stage / "orig");
         test::write_file(stage / "orig" / "big.bin", "big");
         const bool linked = ::link((stage / "orig" / "big.bin").c_str(), (stage / "big.bin").c_str()) == 0;
         return std::pair{linked ? stage : fs::path(), std::string("mods")};
       },
       [](const fs::path& game) {
         return "error: " + (game / "mods" / "big.bin").string() + ", which the game uses through " +
                (game / "mods").string() +
                ", where a folder is mounted, is also a file elsewhere (a hard link) that another account may have "
                "made. The launcher changes nothing outside the game's folder: make it a file of its own (copy it, then "
                "move the copy over it) or remove its other name, or unmount it from the game's folder, then try again.";
       }},
      {"a single file open to others",
       [](const fs::path& outside) {
         fs::create_directories(outside);
         test::write_file(outside / "notes.txt", "notes");
         return std::pair{::chmod((outside / "notes.txt").c_str(), 0666) == 0 ? outside / "notes.txt" : fs::path(),
                          std::string("notes.txt")};
       },
       [&](const fs::path& game) {
         return "error: Other people on this computer can change " + (game / "notes.txt").string() +
                ", mounted in the game's folder" + keep_out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = with_own_mounts([&c] {
      test::PlayFixture g;
      if (!g.start()) return std::string("the launcher did not start");
      g.install();
      const fs::path outside = g.game_dir().parent_path() / "outside";
      const auto [source, name] = c.arrange(outside);
      if (source.empty()) return std::string("could not make what is mounted");
      const fs::path at = g.game_dir() / name;
      if (fs::is_directory(source)) {
        fs::create_directory(at);
      } else {
        test::write_file(at, "");
      }
      if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::string("could not bind");
      struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
      } unmount{at};
      const std::string before = tree_state(outside);
      std::size_t launched = 0;
      std::string answers;
      for (int i = 0; i < 2; ++i) answers += play_and_wait(g, launched) + "\n";
      const std::string told = c.told(g.game_dir());
      std::string wrong;
      if (answers != told + "\n" + told + "\n") wrong += "Play answered:\n" + answers + "expected each time:\n" + told + "\n";
      if (tree_state(outside) != before) wrong += "what was mounted changed:\n" + before + "now:\n" + tree_state(outside);
      return wrong.empty() ? std::string("as expected") : wrong;
    });
    EXPECT_EQ(said, "as expected");
  }
}

// Drops the root account's power to read and search any folder, so that a folder's modes bind
// it as they bind a player. Nothing to drop for an ordinary user.
bool bound_by_modes() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs Play's judgement of the game in `folder` in a child process, after `prepare` there: its
// refusal, or "judged" when it passed.
std::string judged_in_a_child(const fs::path& folder, const std::vector<std::string>& build,
                              const std::function<bool()>& prepare) {
  int pipe_ends[2] = {-1, -1};
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    std::string said = "could not prepare";
    if (prepare()) {
      const auto run = open_program_to_run(folder, "bin/game", build, false);
      said = run ? "judged" : run.error();
    }
    (void)!::write(pipe_ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

// A folder only root may change inside the game's folder, closed to everyone else: the
// lost+found of a drive whose root is the game's folder, a shader cache a run as root left.
// Nothing can be planted there and the game cannot read it: Play's judgement, for a player who is
// not root, passes it unlisted. Root's folder that the build uses, or that others may write to, is
// still refused. The player is another account, and root makes its folders.
TEST(PlayJudge, AFolderOnlyRootMayChangeInsideTheGamesFolderPassesUnlisted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a folder of root's inside the folder of a player who is not root";
  test::TempDir temp;
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const fs::path folder = temp.path() / "game";
  struct Case {
    std::string name;
    // Root's folder, relative, and its mode.
    std::string roots;
    mode_t mode;
    std::vector<std::string> build;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"lost+found at the game's folder's root", "lost+found", 0700, {"bin/game"}, "judged"},
      {"a shader cache a run as root left", "cache/shadercache", 0700, {"bin/game"}, "judged"},
      {"root's folder the build uses", "data", 0700, {"bin/game", "data/found.txt"},
       "The launcher could not look into " + (folder / "data").string() +
           " before the start: you may not read it. Give yourself read and search permission on it (chmod u+rx), or "
           "move it out of the game's folder, then try again."},
      {"root's folder others may write to", "cache/shadercache", 0733, {"bin/game"},
       "Other people on this computer can change " + (folder / "cache" / "shadercache").string() +
           ", which the game uses. Move it out of the game's folder, then try again."},
  };
  // The player: another account, which owns the game's folder.
  const auto become_player = [] {
    return ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
           ::syscall(SYS_setresgid, test::kOtherAccount, test::kOtherAccount, test::kOtherAccount) == 0 &&
           ::syscall(SYS_setresuid, test::kOtherAccount, test::kOtherAccount, test::kOtherAccount) == 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    test::write_file(folder / "bin" / "game", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod((folder / "bin" / "game").c_str(), 0755), 0);
    test::write_file(folder / c.roots / "found.txt", "what root kept");
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), test::kOtherAccount, test::kOtherAccount), 0);
    }
    ASSERT_EQ(::chown(folder.c_str(), test::kOtherAccount, test::kOtherAccount), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::lchown((folder / c.roots / "found.txt").c_str(), 0, 0), 0);
    ASSERT_EQ(::lchown((folder / c.roots).c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((folder / c.roots).c_str(), c.mode), 0);
    EXPECT_EQ(judged_in_a_child(folder, c.build, become_player), c.told);
  }
}

// A library folder the judgement cannot look into is never passed, whatever the cause: one the
// player made 0333 (it can search it, not list it), one deep in the tree the judgement reaches
// with too few descriptors left (a low limit on open files), and one behind a player's link.
// Each refuses with a sentence naming the folder and the cause.
TEST(PlayJudge, WhatTheJudgementCannotLookAtIsNeverRun) {
  test::TempDir temp;
  const fs::path folder = temp.path() / "game";
  std::string deep = "bin/lib";
  for (int level = 0; level < 40; ++level) deep += "/d";
  struct Case {
    std::string name;
    std::string library;
    std::function<bool()> prepare;
    std::function<bool(const std::string&)> told;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a library folder that cannot be listed", "bin/lib/libwho.so",
       [&] { return ::chmod((folder / "bin" / "lib").c_str(), 0333) == 0 && bound_by_modes(); },
       [&](const std::string& told) {
         return told == "The launcher could not look into " + (folder / "bin" / "lib").string() +
                            " before the start: you may not read it. Give yourself read and search permission on it "
                            "(chmod u+rx), or move it out of the game's folder, then try again.";
       },
       "the sentence for bin/lib that cannot be listed"},
      {"a library folder 40 levels deep under a low limit of open files", deep + "/libwho.so",
       [] {
         // A handful of descriptors beyond those open now (a new one takes the lowest number
         // free): fewer than the levels of the library.
         const auto open_now = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
         const rlimit limit{static_cast<rlim_t>(open_now + 12), static_cast<rlim_t>(open_now + 12)};
         return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
       },
       [&](const std::string& told) {
         return told.starts_with("The launcher has too many files open at once, so it could not look at " +
                                 (folder / "bin" / "lib" / "d").string()) &&
                told.ends_with(" before the start. Quit the launcher, start it again, then try again. If this "
                               "happens again, raise the limit on open files for your account.");
       },
       "the too-many-files sentence for a folder under bin/lib"},
      {"a folder that cannot be listed behind a player's link", "bin/lib/libwho.so",
       [&] {
         // The library's folder moved out and linked back, holding a folder the player made 0311.
         fs::remove_all(temp.path() / "moved-lib");
         fs::rename(folder / "bin" / "lib", temp.path() / "moved-lib");
         fs::create_directory_symlink(temp.path() / "moved-lib", folder / "bin" / "lib");
         fs::create_directory(temp.path() / "moved-lib" / "sub");
         return ::chmod((temp.path() / "moved-lib" / "sub").c_str(), 0311) == 0 && bound_by_modes();
       },
       [&](const std::string& told) {
         return told == "The launcher could not look into " + (fs::canonical(temp.path()) / "moved-lib" / "sub").string() +
                            " before the start: you may not read it. Give yourself read and search permission on it "
                            "(chmod u+rx), or move it out of the game's folder, then try again.";
       },
       "the sentence for the folder behind the link that cannot be listed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder / fs::path(c.library).parent_path());
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    fs::copy_file(TARVO_ORIGIN_GAME, folder / "bin" / "game");
    test::write_file(folder / c.library, "code");
    const std::vector<std::string> build = {"bin/game", c.library};
    ASSERT_EQ(judged_in_a_child(folder, build, [] { return true; }), "judged") << "the game as it was made";
    const std::string told = judged_in_a_child(folder, build, c.prepare);
    EXPECT_TRUE(c.told(told)) << "expected " << c.expected << ", told: " << told;
    (void)::chmod((folder / "bin" / "lib").c_str(), 0755);
    (void)::chmod((temp.path() / "moved-lib" / "sub").c_str(), 0755);
  }
}

// The player's own game folder, opened to another account (as a mod tool leaves it: to a group
// that account is in, or by an ACL naming it), is closed as its entries are and the game runs. The
// player's own ACL needs no root; another account's group does.
TEST(PlayJudge, TheGamesFolderItselfOpenToAnotherAccountIsClosed) {
  struct Opening {
    std::string name;
    std::function<bool(const fs::path&)> open;
    bool needs_root;
  };
  const std::vector<Opening> openings = {
      {"the game's folder open to a shared group",
       [](const fs::path& folder) {
         return ::chown(folder.c_str(), ::geteuid(), test::kOtherAccount) == 0 && ::chmod(folder.c_str(), 02775) == 0;
       },
       true},
      {"the game's folder open to another account by its ACL",
       [](const fs::path& folder) { return test::let_account_write(folder, test::kOtherAccount); }, false},
  };
  for (const Opening& opening : openings) {
    if (opening.needs_root && ::geteuid() != 0) continue;
    SCOPED_TRACE(opening.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    g.install();
    ASSERT_TRUE(opening.open(g.game_dir())) << "the game's folder could not be opened so";
    std::size_t launched = 0;
    EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
    EXPECT_EQ(mode_of(g.game_dir()) & (S_ISGID | 022), 0u) << "the game's folder was left open";
    EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
  }
}

// A drive mounted read-only whose entries all show 0777 runs as it is: nobody can change it. A
// mount needs root.
TEST(PlayJudge, AReadOnlyDriveShowingEveryEntryOpenPlaysAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a read-only mount";
  test::PlayFixture g;
  ASSERT_TRUE(g.start());
  g.install();
  // The installed game moved onto a drive of its own, mounted where it was, then made read-only.
  const fs::path aside = g.game_dir().parent_path() / "aside";
  fs::copy(g.game_dir(), aside, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  ASSERT_EQ(::mount("tarvo-ro", g.game_dir().c_str(), "tmpfs", 0, "mode=0777"), 0) << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{g.game_dir()};
  fs::copy(aside, g.game_dir(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (const auto& entry : fs::recursive_directory_iterator(g.game_dir())) {
    ASSERT_EQ(::chmod(entry.path().c_str(), 0777), 0);
  }
  ASSERT_EQ(::mount(nullptr, g.game_dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  std::size_t launched = 0;
  EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
  EXPECT_EQ(mode_of(g.game_dir()), 0777u);
}

// The player's own game folder whose default ACL hands what is made in it to another account (as
// `setfacl -d -m u:<account>:rwx` leaves it) is closed before the start: the default ACL goes,
// the game runs, and the next Play too. Nothing of another account acts: any user runs it.
TEST(PlayJudge, TheGamesFolderLosesADefaultAclHandingItsNewEntriesToAnotherAccount) {
  test::PlayFixture g;
  ASSERT_TRUE(g.start());
  g.install();
  if (!hand_new_entries_to(g.game_dir(), test::kOtherAccount)) {
    ASSERT_EQ(errno, ENOTSUP) << "the default ACL could not be set: " << std::strerror(errno);
    GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  }
  std::size_t launched = 0;
  EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
  EXPECT_LT(::getxattr(g.game_dir().c_str(), "system.posix_acl_default", nullptr, 0), 0)
      << "the game's folder kept its default ACL";
  EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
  EXPECT_EQ(launched, 2u);
}

// A folder of the player's that hands what is made in it to another account (a default ACL naming
// it), on a drive that takes every mode change and keeps none (as a FUSE drive may; here every
// chmod in the judging child answers success and changes nothing), below a folder only the player
// may search: the mount decides nothing of what the folder hands out, so its default ACL is taken
// away before the start, not left to the mount. Runs as any user.
TEST(PlayJudge, AFolderHandingItsNewEntriesOutIsClosedOnADriveThatKeepsNoModes) {
  test::TempDir temp;
  const fs::path mine = temp.path() / "mine";
  const fs::path folder = mine / "game";
  fs::create_directories(folder / "bin" / "lib");
  ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  fs::copy_file(TARVO_ORIGIN_GAME, folder / "bin" / "game");
  test::write_file(folder / "bin" / "lib" / "libwho.so", "code");
  const fs::path lib = folder / "bin" / "lib";
  if (!hand_new_entries_to(lib, test::kOtherAccount)) {
    ASSERT_EQ(errno, ENOTSUP) << "the default ACL could not be set: " << std::strerror(errno);
    GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  }
  const int answer = test::in_child_with_failing_calls({SYS_chmod, SYS_fchmod, SYS_fchmodat}, 0, [&] {
    const auto run = open_program_to_run(folder, "bin/game", {"bin/game", "bin/lib/libwho.so"}, true);
    if (!run) {
      std::fprintf(stderr, "refused: %s\n", run.error().c_str());
      return 2;
    }
    const bool left = std::ranges::find(run->left_open, "bin/lib") != run->left_open.end();
    const bool kept = ::getxattr(lib.c_str(), "system.posix_acl_default", nullptr, 0) >= 0;
    return left || kept ? 1 : 0;
  });
  ASSERT_NE(answer, test::kFilterRefused) << "the filter on mode changes could not be set";
  EXPECT_EQ(answer, 0) << "1: bin/lib was left to the mount with its default ACL, 2: refused (above)";
}


// Runs `command` with the shell in `folder`; whether it ended well.
bool run_in(const fs::path& folder, const std::string& command) {
  return std::system(("cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// How many names the file at `path` has.
nlink_t names_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

// A mod the player keeps in the game's folder as a git clone of a local repository: git links its
// objects. With the repository also inside the game's folder, every name of each object lies there
// and was judged: the game starts. With the repository outside, an object's other name lies
// where the judgement never looked: Play refuses, naming the other name and how to keep the file
// as one of its own, never telling the player to delete it.
TEST(PlayJudge, AModKeptAsALocalGitClonePlays) {
  struct Case {
    std::string name;
    bool repository_inside;
  };
  for (const Case& c : {Case{"the repository inside the game's folder", true},
                        Case{"the repository outside the game's folder", false}}) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    g.install();
    const fs::path repository = c.repository_inside ? g.game_dir() / "mods" / "origin" : g.game_dir().parent_path() / "origin";
    test::write_file(repository / "mod.txt", "the mod's settings\n");
    ASSERT_TRUE(run_in(repository, "git init -q && git add mod.txt && git -c user.name=Player -c "
                                   "user.email=player@example.org commit -q -m mod"));
    fs::create_directories(g.game_dir() / "mods");
    ASSERT_TRUE(run_in(g.game_dir() / "mods", "git clone -q '" + repository.string() + "' mine"));
    std::vector<fs::path> linked;
    for (const auto& entry : fs::recursive_directory_iterator(g.game_dir() / "mods" / "mine" / ".git" / "objects")) {
      if (entry.is_regular_file() && names_of(entry.path()) > 1) linked.push_back(entry.path());
    }
    ASSERT_FALSE(linked.empty()) << "git linked no object of the clone";
    std::size_t launched = 0;
    const std::string told = play_and_wait(g, launched);
    if (c.repository_inside) {
      EXPECT_EQ(told, R"({"kind":"launched"})");
      continue;
    }
    const std::string object_folder = (g.game_dir() / "mods" / "mine" / ".git" / "objects").string();
    EXPECT_TRUE(told.starts_with("error: " + object_folder) &&
                told.find(" is also a file elsewhere: it has 1 other name (a hard link), which another account may "
                          "have made to change what the game runs. If you or the game made it, make it a file of "
                          "its own, which keeps what it holds (cp -p '" + object_folder) != std::string::npos &&
                told.find("Delete") == std::string::npos)
        << told;
    EXPECT_EQ(launched, 0u);
  }
}

// A backup of the whole game's folder made beside it with `cp -al`: every file has a second name
// there, the launcher's own state and the player's save among them. The launcher's own files get
// files of their own; the save is refused with a sentence that names its other name and how to
// make it a file of its own, which the player follows, and the game starts. Nothing of the
// player's, in the game's folder or in the backup, is deleted or changed.
TEST(PlayJudge, ABackupOfTheGamesFolderMadeWithHardLinksLosesNothing) {
  test::PlayFixture g;
  ASSERT_TRUE(g.start());
  g.install();
  std::size_t launched = 0;
  ASSERT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
  const fs::path save = g.game_dir() / "saves" / "slot1.sav";
  test::write_file(save, "level 3, two keys");
  const fs::path backup = g.game_dir().parent_path() / "game.bak";
  ASSERT_TRUE(run_in(g.game_dir().parent_path(), "cp -al game game.bak"));
  const std::vector<std::string> state = {".tarvo/launcher.lock", ".tarvo/manifest.json.zst", ".tarvo/state.json"};
  for (const std::string& file : state) ASSERT_EQ(names_of(g.game_dir() / file), 2u) << file;

  const std::string quoted = "'" + save.string() + "'";
  const std::string copied = "'" + save.string() + ".copy'";
  const std::string command = "cp -p " + quoted + " " + copied + " && mv -f " + copied + " " + quoted;
  EXPECT_EQ(play_and_wait(g, launched),
            "error: " + save.string() +
                " is also a file elsewhere: it has 1 other name (a hard link), which another account may have made to "
                "change what the game runs. If you or the game made it, make it a file of its own, which keeps what "
                "it holds (" + command + "), or remove its other name. If you did not, move it out of the game's "
                "folder. Then try again.");
  EXPECT_EQ(names_of(g.game_dir() / ".tarvo" / "manifest.json.zst"), 1u) << "the installed manifest kept its second name";
  EXPECT_EQ(names_of(g.game_dir() / ".tarvo" / "state.json"), 1u) << "the install's state kept its second name";
  ASSERT_TRUE(run_in(g.game_dir(), command)) << command;
  EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
  EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
  EXPECT_EQ(test::read_file(save), "level 3, two keys");
  EXPECT_EQ(test::read_file(backup / "saves" / "slot1.sav"), "level 3, two keys");
  for (const std::string& file : state) EXPECT_TRUE(fs::exists(backup / file)) << "the backup lost " << file;
  EXPECT_EQ(test::read_file(backup / ".tarvo" / "manifest.json.zst"), test::read_file(g.game_dir() / ".tarvo" / "manifest.json.zst"));
}

}  // namespace
}  // namespace tarvo::launcher
