// Checking a folder the player offers as the install folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tarvo/testing/reachable_by_all.hpp"
#include "exfat_disk.hpp"
#include "ntfs_disk.hpp"
#include "game_builds.hpp"
#include "session_env.hpp"
#include "small_data_disk.hpp"
#include "tarvo/launcher/app/user_error.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/update.hpp"
#include "tarvo/launcher/jobs/job_error_record.hpp"
#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/unique_fd.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/platform/posix_acl.hpp"
#include "tarvo/testing/traced_child.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::TempSession;
using test::write_file;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool exists_here(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Writes a POSIX ACL the way the system keeps it (no tool needed); false when the file system
// keeps none.
bool set_acl(const fs::path& path, platform::AclKind kind, const std::vector<platform::AclEntry>& entries) {
  std::string value;
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) value.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (const platform::AclEntry& e : entries) {
    put(static_cast<std::uint16_t>(e.tag), 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  const char* name = kind == platform::AclKind::Access ? "system.posix_acl_access" : "system.posix_acl_default";
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// Whether the test's temporary folder lies in one that only this account may search (a TMPDIR
// of its own, closed): what a test opens to everyone there is still this account's alone.
// Told by the bits on the way, not by the judgement under test: a judgement that took every
// folder as shut out would otherwise skip the tests that show it wrong.
bool temp_folder_is_ours_alone(const fs::path& dir) { return !test::reachable_by_all(dir); }

// An ACL whose only named entry is `user` with read, write and search.
std::vector<platform::AclEntry> acl_granting(std::uint32_t user) {
  using platform::AclTag;
  constexpr std::uint32_t kNone = 0xffffffff;
  return {{AclTag::UserObj, 7, kNone}, {AclTag::User, 7, user}, {AclTag::GroupObj, 5, kNone},
          {AclTag::Mask, 7, kNone},    {AclTag::Other, 5, kNone}};
}

TEST(EvaluateInstallDir, FindingsAndProblemsInTheirOrder) {
  TempSession session;
  const fs::path tmp = session.dir() / "disk";
  fs::create_directories(tmp);
  const std::string t = tmp.string();
  const std::string home = session.home().string();
  const std::string cant_write = "The launcher can't write to this folder. Pick another one.";
  const std::string home_problem = "Choose a folder inside your home folder, not the home folder itself.";
  const std::string system_text =
      fmt::format("The system protects this folder. Pick another one, for example {}/TarvoGames.", home);

  struct Case {
    std::string name;
    std::string folder;
    std::uint64_t required;
    // Free bytes of the disk under the temporary folder; none: the space cannot be asked.
    std::optional<std::uint64_t> free;
    std::optional<fs::path> launch_exe;
    std::function<void()> setup;
    InstallDirCheck want;
    // Paths that must not be there after the check.
    std::vector<fs::path> gone_after = {};
  };
  const auto check = [](std::string path, std::uint64_t free, std::uint64_t required) {
    InstallDirCheck c;
    c.path = std::move(path);
    c.free_bytes = free;
    c.required_bytes = required;
    c.enough_space = true;
    c.writable = true;
    return c;
  };
  const auto with = [](InstallDirCheck c, auto&& change) {
    change(c);
    return c;
  };

  const std::vector<Case> cases = {
      {"blanks around the text are trimmed and the missing folder is made and taken away again",
       "  " + t + "/games/Mirandel  ", kGiB, 50 * kGiB, {}, {},
       check(t + "/games/Mirandel", 50 * kGiB, kGiB), {tmp / "games"}},
      {"Unicode blanks are trimmed too", "\u3000\t" + t + "/uni\u00a0\n", 0, 0, {}, {}, check(t + "/uni", 0, 0),
       {tmp / "uni"}},
      {"a space in the path is only noted", t + "/My Games/Mirandel", kGiB, 50 * kGiB, {}, {},
       with(check(t + "/My Games/Mirandel", 50 * kGiB, kGiB), [](auto& c) { c.space_in_path = true; })},
      {"a relative text stops at once", " Games/My Mirandel", kGiB, 50 * kGiB, {}, {},
       with(InstallDirCheck{}, [&](auto& c) {
         c.path = "Games/My Mirandel";
         c.required_bytes = kGiB;
         c.space_in_path = true;
         c.problem = fmt::format("Choose a full folder path, like {}/TarvoGames/Mirandel.", home);
       })},
      {"the root is the whole drive", "/", kGiB, 50 * kGiB, {}, {}, with(InstallDirCheck{}, [](auto& c) {
         c.path = "/";
         c.required_bytes = kGiB;
         c.problem = "Choose a folder inside the drive, not the whole drive.";
       })},
      {"the root written another way is still the whole drive", "//usr/./..//", 0, 0, {}, {},
       with(InstallDirCheck{}, [](auto& c) {
         c.path = "//usr/./..//";
         c.problem = "Choose a folder inside the drive, not the whole drive.";
       })},
      {"the home folder itself, written with a trailing slash", home + "/", kGiB, 50 * kGiB, {},
       [&] { fs::create_directories(home); }, with(InstallDirCheck{}, [&](auto& c) {
         c.path = home + "/";
         c.required_bytes = kGiB;
         c.problem = home_problem;
       })},
      {"the home folder through a link", t + "/to-home", 0, 0, {},
       [&] {
         fs::create_directories(home);
         fs::create_directory_symlink(home, tmp / "to-home");
       },
       with(InstallDirCheck{}, [&](auto& c) {
         c.path = t + "/to-home";
         c.problem = home_problem;
       })},
      {"a folder inside the home folder is fine", home + "/Games", 0, std::nullopt, {},
       [&] { fs::create_directories(home); }, check(home + "/Games", 0, 0), {fs::path(home) / "Games"}},
      {"a system folder written with a trailing slash", "/usr/", 0, std::nullopt, {}, {},
       with(InstallDirCheck{}, [&](auto& c) {
         c.path = "/usr/";
         c.enough_space = true;
         c.system_folder = true;
         c.not_empty = true;
         c.problem = system_text;
       })},
      {"a folder inside a system folder after .. is resolved gets no write test",
       "/usr/../usr/lib/tarvo-check-nothing-here", kGiB, std::nullopt, {}, {},
       with(InstallDirCheck{}, [&](auto& c) {
         c.path = "/usr/../usr/lib/tarvo-check-nothing-here";
         c.required_bytes = kGiB;
         c.system_folder = true;
         c.problem = system_text;
       }),
       {"/usr/lib/tarvo-check-nothing-here"}},
      {"an install found by its state file needs no space and is not counted as content", t + "/installed", 5 * kGiB,
       std::nullopt, {}, [&] { write_file(tmp / "installed/.tarvo/state.json", "{}"); },
       with(check(t + "/installed", 0, 5 * kGiB), [](auto& c) { c.existing_install = true; })},
      {"an install found by the launch executable", t + "/exe-only", 5 * kGiB, 0, fs::path("bin/mirandel"),
       [&] { write_file(tmp / "exe-only/bin/mirandel", "elf"); },
       with(check(t + "/exe-only", 0, 5 * kGiB), [](auto& c) { c.existing_install = true; })},
      {"without the launch executable the same folder is only not empty", t + "/exe-unknown", 0, 0, {},
       [&] { write_file(tmp / "exe-unknown/bin/mirandel", "elf"); },
       with(check(t + "/exe-unknown", 0, 0), [](auto& c) { c.not_empty = true; })},
      {"a folder named state.json is no install", t + "/odd", kGiB, 0, {},
       [&] { fs::create_directories(tmp / "odd/.tarvo/state.json"); },
       with(check(t + "/odd", 0, kGiB), [&](auto& c) {
         c.not_empty = true;
         c.enough_space = false;
         c.needed_bytes = kGiB + kInstallSpaceMargin;
         c.volume = t;
         c.problem = "Not enough space: needs 1.4 GB, 0 B free.";
       })},
      {"required 0 fits on a full disk", t + "/nothing-needed", 0, 0, {}, {}, check(t + "/nothing-needed", 0, 0)},
      {"required equal to the free space lacks the margin", t + "/tight", 10 * kGiB, 10 * kGiB, {}, {},
       with(check(t + "/tight", 10 * kGiB, 10 * kGiB), [&](auto& c) {
         c.enough_space = false;
         c.needed_bytes = 10 * kGiB + kInstallSpaceMargin;
         c.volume = t;
         c.problem = "Not enough space: needs 11.1 GB, 10.7 GB free.";
       })},
      {"the margin exactly is enough", t + "/margin", 10 * kGiB, 10 * kGiB + kInstallSpaceMargin, {}, {},
       check(t + "/margin", 10 * kGiB + kInstallSpaceMargin, 10 * kGiB)},
      {"the margin does not wrap the need around", t + "/huge", kMax, kMax - 1, {}, {},
       with(check(t + "/huge", kMax - 1, kMax), [&](auto& c) {
         c.enough_space = false;
         c.needed_bytes = kMax;
         c.volume = t;
         c.problem = "Not enough space: needs 18446744.1 TB, 18446744.0 TB free.";
       })},
      {"a parent that is a file makes the folder unwritable", t + "/afile/sub/deeper", kGiB, 50 * kGiB, {},
       [&] { write_file(tmp / "afile", "x"); },
       with(check(t + "/afile/sub/deeper", 50 * kGiB, kGiB), [&](auto& c) {
         c.writable = false;
         c.problem = cant_write;
       })},
      {"the unwritable folder outranks the space problem", t + "/afile2/sub", 10 * kGiB, 0, {},
       [&] { write_file(tmp / "afile2", "x"); },
       with(check(t + "/afile2/sub", 0, 10 * kGiB), [&](auto& c) {
         c.enough_space = false;
         c.writable = false;
         c.problem = cant_write;
       })},
      {"a link planted at a named probe's place is not written through", t + "/trap", 0, 0, {},
       [&] {
         fs::create_directories(tmp / "trap");
         fs::create_symlink(tmp / "trap-target", tmp / fmt::format("trap/.tarvo-write-test-{}", ::getpid()));
       },
       with(check(t + "/trap", 0, 0), [&](auto& c) { c.not_empty = true; }), {tmp / "trap-target"}},
      {"a NUL byte cuts no other folder out of the text", t + "/installed" + std::string(1, '\0') + "/x", 0, 50 * kGiB,
       {}, {}, with(InstallDirCheck{}, [&](auto& c) {
         c.path = t + "/installed" + std::string(1, '\0') + "/x";
         c.enough_space = true;
         c.problem = cant_write;
       })},
      {"an existing empty parent stays, the folder made below it goes", t + "/kept/new/deeper", 0, 0, {},
       [&] { fs::create_directories(tmp / "kept"); }, check(t + "/kept/new/deeper", 0, 0), {tmp / "kept/new"}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    std::vector<ListedVolume> listed;
    if (c.free) listed.push_back({t, "", *c.free, *c.free});
    const ListedVolumes volumes(listed);
    const InstallDirCheck got = evaluate_install_dir(c.folder, c.required, c.launch_exe, volumes);
    // Every check names the room its space rule asks for, whatever else it finds.
    InstallDirCheck want = c.want;
    want.room_bytes = want.needed_bytes.value_or(
        want.required_bytes == 0 ? 0 : std::min(want.required_bytes, kMax - kInstallSpaceMargin) + kInstallSpaceMargin);
    EXPECT_EQ(got, want) << core::json::to_compact(got);
    for (const fs::path& p : c.gone_after) EXPECT_FALSE(exists_here(p)) << p;
  }
  // The test file never stays behind where the test wrote it.
  EXPECT_FALSE(exists_here(tmp / fmt::format("installed/.tarvo-write-test-{}", ::getpid())));
  EXPECT_EQ(test::read_file(tmp / "afile"), "x");
  EXPECT_TRUE(fs::is_directory(tmp / "kept"));
}

// Another account that can change the install folder can swap the executable Play runs. The
// folder counts when it exists, else the nearest existing folder it would be made in; so do the
// folders and links above it (where root is a fine owner too). The sticky bit keeps a shared
// folder such as /tmp acceptable to pass through, but not to make the install folder in, nor as
// the install folder: another account could make the folder, or its bin/, first.
TEST(EvaluateInstallDir, AFolderOtherPeopleCanChangeIsRefused) {
  TempSession session;
  if (temp_folder_is_ours_alone(session.dir().path())) {
    GTEST_SKIP() << "the temporary folder lies in one that not every account may search: nothing in it is open to others";
  }
  const fs::path tmp = session.dir() / "disk";
  fs::create_directories(tmp);
  const std::string refused = fmt::format(
      "Other people on this computer can change this folder. Pick one of your own, for example {}/TarvoGames.",
      session.home().string());
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  const auto give_away = [&](const fs::path& path) { return ::lchown(path.c_str(), other, other) == 0; };
  const auto set_mode = [](const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    return ::chmod(path.c_str(), mode) == 0;
  };

  struct Case {
    const char* name;
    fs::path folder;
    // Makes the folders; false when it cannot here (giving a folder away needs root): passed over.
    std::function<bool()> setup;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"an own folder", tmp / "own", [&] { return set_mode(tmp / "own", 0755); }, false},
      {"an own folder the group of another user may write to", tmp / "group",
       [&] { return set_mode(tmp / "group", 0775) && ::chown((tmp / "group").c_str(), -1, other) == 0; }, true},
      {"an own folder everyone may write to", tmp / "open", [&] { return set_mode(tmp / "open", 0777); }, true},
      {"a 0777 folder another user made in a shared folder", tmp / "shared/theirs",
       [&] { return set_mode(tmp / "shared", 01777) && set_mode(tmp / "shared/theirs", 0777) && give_away(tmp / "shared/theirs"); },
       true},
      {"another user's folder closed to everyone else", tmp / "foreign",
       [&] { return set_mode(tmp / "foreign", 0755) && give_away(tmp / "foreign"); }, true},
      {"a new folder in a shared sticky folder of root", tmp / "sticky/new/Mirandel",
       [&] { return set_mode(tmp / "sticky", 01777) && ::chown((tmp / "sticky").c_str(), 0, 0) == 0; }, true},
      {"a new folder in /tmp itself", fs::path("/tmp") / fmt::format("tarvo-check-absent-{}/Mirandel", ::getpid()),
       [] { return true; }, true},
      {"an own folder everyone may write to, with the sticky bit", tmp / "own-sticky",
       [&] { return set_mode(tmp / "own-sticky", 01777); }, true},
      {"a new folder in an own folder everyone may write to, with the sticky bit", tmp / "own-sticky2/new",
       [&] { return set_mode(tmp / "own-sticky2", 01777); }, true},
      {"a new folder in a folder everyone may write to", tmp / "world/new",
       [&] { return set_mode(tmp / "world", 0777); }, true},
      {"a new folder in another user's folder", tmp / "theirs/new",
       [&] { return set_mode(tmp / "theirs", 0755) && give_away(tmp / "theirs"); }, true},
      {"an own folder behind another user's link", tmp / "their-link",
       [&] {
         fs::create_directories(tmp / "mine");
         fs::create_directory_symlink(tmp / "mine", tmp / "their-link");
         return give_away(tmp / "their-link");
       },
       true},
      {"an own folder in a folder everyone may write to", tmp / "world2/mine",
       [&] { return set_mode(tmp / "world2", 0777) && set_mode(tmp / "world2/mine", 0755); }, true},
      {"an own folder in a shared sticky folder", tmp / "sticky2/mine",
       [&] { return set_mode(tmp / "sticky2", 01777) && set_mode(tmp / "sticky2/mine", 0755); }, false},
      {"a new folder through another user's link on the way", tmp / "their-way/Mirandel",
       [&] {
         fs::create_directory_symlink(tmp / "own", tmp / "their-way");
         return give_away(tmp / "their-way");
       },
       true},
      {"a way back out of a folder still to be made, into another user's open folder",
       fs::path(session.home().string() + "/nonexist/../../disk/open-theirs/planted/Mirandel"),
       [&] {
         fs::create_directories(session.home());
         return set_mode(tmp / "open-theirs", 0777) && give_away(tmp / "open-theirs");
       },
       true},
      {"an own link to another user's link that leads back home", session.home() / "via-other/Mirandel",
       [&] {
         fs::create_directories(session.home() / "real");
         if (!set_mode(tmp / "sticky3", 01777)) return false;
         fs::create_directory_symlink(session.home() / "real", tmp / "sticky3/their-link");
         fs::create_directory_symlink(tmp / "sticky3/their-link", session.home() / "via-other");
         return give_away(tmp / "sticky3/their-link");
       },
       true},
      {"a .. after an own link goes back from where the link leads, not where the text says",
       session.home() / "to-open/../Mirandel",
       [&] {
         if (!set_mode(tmp / "open-theirs2/inner", 0755) || !set_mode(tmp / "open-theirs2", 0777)) return false;
         fs::create_directory_symlink(tmp / "open-theirs2/inner", session.home() / "to-open");
         return give_away(tmp / "open-theirs2");
       },
       true},
      {"an own link to an own link that leads back home", session.home() / "via-own/Mirandel",
       [&] {
         fs::create_directories(session.home() / "real");
         fs::create_directory_symlink(session.home() / "real", tmp / "sticky3/my-link");
         fs::create_directory_symlink(tmp / "sticky3/my-link", session.home() / "via-own");
         return true;
       },
       false},
      {"an own folder whose default ACL lets another user write", tmp / "acl-default",
       [&] {
         return set_mode(tmp / "acl-default", 0755) &&
                set_acl(tmp / "acl-default", platform::AclKind::Default, acl_granting(other));
       },
       true},
      {"a new folder in an own folder whose default ACL lets another user write", tmp / "acl-default2/new",
       [&] {
         return set_mode(tmp / "acl-default2", 0755) &&
                set_acl(tmp / "acl-default2", platform::AclKind::Default, acl_granting(other));
       },
       true},
      {"an own folder whose default ACL lets another user write, in a folder only the player may search",
       tmp / "closed/acl-default",
       [&] {
         return set_mode(tmp / "closed/acl-default", 0755) && set_mode(tmp / "closed", 0700) &&
                set_acl(tmp / "closed/acl-default", platform::AclKind::Default, acl_granting(other));
       },
       false},
      {"a new folder in an own folder whose default ACL lets another user write, in a folder only the player may "
       "search",
       tmp / "closed2/acl-default/new",
       [&] {
         return set_mode(tmp / "closed2/acl-default", 0755) && set_mode(tmp / "closed2", 0700) &&
                set_acl(tmp / "closed2/acl-default", platform::AclKind::Default, acl_granting(other));
       },
       false},
      {"an own folder whose default ACL names only the player", tmp / "acl-own",
       [&] {
         return set_mode(tmp / "acl-own", 0755) &&
                set_acl(tmp / "acl-own", platform::AclKind::Default, acl_granting(::geteuid()));
       },
       false},
      {"an own folder whose ACL lets another user write", tmp / "acl-access",
       [&] {
         return set_mode(tmp / "acl-access", 0755) &&
                set_acl(tmp / "acl-access", platform::AclKind::Access, acl_granting(other));
       },
       true},
      {"an own folder behind an own link", tmp / "my-link",
       [&] {
         fs::create_directory_symlink(tmp / "own", tmp / "my-link");
         return true;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setup()) continue;
    const InstallDirCheck got = evaluate_install_dir(c.folder.string(), 0, std::nullopt, ListedVolumes({}));
    EXPECT_TRUE(got.writable);
    EXPECT_EQ(got.problem, c.refused ? std::optional<std::string>(refused) : std::nullopt);
  }
  // The write test went where the install would, and took its folder away again.
  EXPECT_FALSE(exists_here(tmp / "open-theirs/planted"));
  EXPECT_FALSE(exists_here(session.home() / "nonexist"));
}

// Runs `body` on a thread of its own that has become the account `uid` with the group `gid`
// and no other group (and so no capability left), while the rest of the process stays root.
// False, and `body` not run, when the thread cannot become that account here.
bool as_account(uid_t uid, gid_t gid, const std::function<void()>& body) {
  bool became = false;
  std::thread player([&] {
    // The raw calls change this thread alone; the C library's wrappers would change them all.
    became = ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, gid, gid, gid) == 0 &&
             ::syscall(SYS_setresuid, uid, uid, uid) == 0;
    if (became) body();
  });
  player.join();
  return became;
}

// An id that no account and no group uses, and no account has as its group.
std::uint32_t unused_id() {
  std::set<std::uint32_t> used;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    used.insert(entry->pw_uid);
    used.insert(entry->pw_gid);
  }
  ::endpwent();
  ::setgrent();
  while (const group* entry = ::getgrent()) used.insert(entry->gr_gid);
  ::endgrent();
  std::uint32_t id = 47000;
  while (used.contains(id)) ++id;
  return id;
}

// A group that lists a member, and that member's name; none when this computer has no such
// group.
std::optional<gid_t> group_with_a_member() {
  std::optional<gid_t> found;
  ::setgrent();
  while (const group* entry = ::getgrent()) {
    if (entry->gr_mem != nullptr && entry->gr_mem[0] != nullptr) {
      found = entry->gr_gid;
      break;
    }
  }
  ::endgrent();
  return found;
}

// Desktops that give each account a group of its own run with umask 002, so the player's
// folders are group-writable; that group is nobody else's, so it changes nothing. The player
// here is an account of its own (no entry in the account list), not root.
TEST(EvaluateInstallDir, TheGroupOnlyThePlayerIsInMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another account needs root";
  TempSession session;
  const uid_t player = unused_id();
  const gid_t own_group = player;
  const uid_t other = 65534;
  const fs::path tmp = session.dir() / "disk";
  fs::create_directories(tmp);
  ASSERT_EQ(::chmod(session.dir().path().c_str(), 0755), 0);
  const std::string refused = fmt::format(
      "Other people on this computer can change this folder. Pick one of your own, for example {}/TarvoGames.",
      session.home().string());
  const auto folder = [&](const fs::path& path, gid_t group, mode_t mode) {
    fs::create_directories(path);
    return ::chown(path.c_str(), player, group) == 0 && ::chmod(path.c_str(), mode) == 0;
  };

  struct Case {
    const char* name;
    fs::path folder;
    // The player's group while it checks.
    gid_t player_group;
    // Makes the folders; false when it cannot here: passed over.
    std::function<bool()> setup;
    bool refused;
  };
  const std::optional<gid_t> listed = group_with_a_member();
  const std::vector<Case> cases = {
      {"an own folder its private group may write to", tmp / "private", own_group,
       [&] { return folder(tmp / "private", own_group, 0775); }, false},
      {"a new folder in it", tmp / "private/new/Mirandel", own_group, [] { return true; }, false},
      {"its sibling of the same kind", tmp / "private2", own_group,
       [&] { return folder(tmp / "private2", own_group, 02775); }, false},
      {"a group another account has as its own", tmp / "shared-primary", 65534,
       [&] { return folder(tmp / "shared-primary", 65534, 0775); }, true},
      {"a group that lists another member", tmp / "listed", listed.value_or(0),
       [&] { return listed && folder(tmp / "listed", *listed, 0775); }, true},
      {"a private group, but an ACL lets another user write", tmp / "private-acl", own_group,
       [&] {
         return folder(tmp / "private-acl", own_group, 0775) &&
                set_acl(tmp / "private-acl", platform::AclKind::Access, acl_granting(other));
       },
       true},
      {"a private group, its default ACL lets the group write", tmp / "private-default", own_group,
       [&] {
         using platform::AclTag;
         return folder(tmp / "private-default", own_group, 0775) &&
                set_acl(tmp / "private-default", platform::AclKind::Default,
                        {{AclTag::UserObj, 7, 0}, {AclTag::GroupObj, 7, 0}, {AclTag::Other, 5, 0}});
       },
       false},
      {"the folder of another account with the player's group", tmp / "theirs", own_group,
       [&] { return folder(tmp / "theirs", own_group, 0775) && ::chown((tmp / "theirs").c_str(), other, -1) == 0; },
       true},
  };
  // The folder the cases are in is the player's and closed, so each case's own folder decides.
  if (!folder(tmp, own_group, 0755)) GTEST_SKIP() << "ids outside the accounts cannot own files here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setup()) continue;
    InstallDirCheck got;
    const bool ran = as_account(player, c.player_group, [&] {
      got = evaluate_install_dir(c.folder.string(), 0, std::nullopt, ListedVolumes({}));
    });
    if (!ran) GTEST_SKIP() << "a thread cannot become another account here";
    EXPECT_TRUE(got.writable);
    EXPECT_EQ(got.problem, c.refused ? std::optional<std::string>(refused) : std::nullopt);
  }
}

// The folder is the player's, but what the install writes into or takes is not: another account
// could swap the game's executable there, plant a staged one, or put a file of its own beside
// the game's. Each entry is named. What the player owns and left open to others is no reason to
// refuse: the job closes what it writes into, and never looks at the player's other entries (the
// game's saves). The other account has an id nobody uses; giving an entry to it needs root, so
// those cases are passed over without it.
TEST(EvaluateInstallDir, AnEntryInsideTheFolderThatOthersCanChangeIsRefusedByName) {
  TempSession session;
  if (temp_folder_is_ours_alone(session.dir().path())) {
    GTEST_SKIP() << "the temporary folder lies in one that not every account may search: nothing in it is open to others";
  }
  const fs::path tmp = session.dir() / "disk";
  fs::create_directories(tmp);
  const uid_t other = unused_id();
  const auto give_away = [&](const fs::path& path) { return ::lchown(path.c_str(), other, other) == 0; };
  const auto folder = [](const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    return ::chmod(path.c_str(), mode) == 0;
  };
  const auto mode_of = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  core::Manifest build;
  build.files.push_back(core::ManifestFile{"bin/sub/game", 1, {}, {}, true});
  build.dirs.push_back("data/maps");

  struct Case {
    const char* name;
    // Makes the entries in the offered folder; false when it cannot here: passed over.
    std::function<bool(const fs::path&)> setup;
    // The entry named, relative to the folder; none when the folder is fine.
    std::optional<std::string> named;
    // The build to install there is known.
    bool with_build = false;
  };
  const std::vector<Case> cases = {
      {"only own entries, closed to others",
       [&](const fs::path& f) {
         write_file(f / ".tarvo/state.json", "{}");
         write_file(f / "bin/game", "x");
         return folder(f / "bin", 0755) && ::chmod((f / "bin/game").c_str(), 0755) == 0;
       },
       std::nullopt},
      {"another account's bin open to all",
       [&](const fs::path& f) { return folder(f / "bin", 0777) && give_away(f / "bin"); }, "bin"},
      {"another account's state folder",
       [&](const fs::path& f) { return folder(f / ".tarvo", 0755) && give_away(f / ".tarvo"); }, ".tarvo"},
      {"another account's staged program in the player's state folder",
       [&](const fs::path& f) {
         write_file(f / ".tarvo/staging/b1/files/bin/game", "planted");
         return give_away(f / ".tarvo/staging/b1/files/bin/game");
       },
       ".tarvo/staging/b1/files/bin/game"},
      {"an own state file everyone may write to",
       [&](const fs::path& f) {
         write_file(f / ".tarvo/state.json", "{}");
         return ::chmod((f / ".tarvo/state.json").c_str(), 0666) == 0;
       },
       ".tarvo/state.json"},
      {"an own state folder open to all", [&](const fs::path& f) { return folder(f / ".tarvo", 0777); },
       std::nullopt},
      {"an own lock file an older launcher left open to all",
       [&](const fs::path& f) {
         write_file(f / ".tarvo/launcher.lock", "");
         return ::chmod((f / ".tarvo/launcher.lock").c_str(), 0666) == 0;
       },
       std::nullopt},
      {"an own bin open to all", [&](const fs::path& f) { return folder(f / "bin", 0777); }, std::nullopt},
      {"an own bin open to all with the sticky bit", [&](const fs::path& f) { return folder(f / "bin", 01777); },
       std::nullopt},
      {"an own bin whose ACL lets another account write",
       [&](const fs::path& f) {
         return folder(f / "bin", 0755) && set_acl(f / "bin", platform::AclKind::Access, acl_granting(other));
       },
       std::nullopt},
      {"an own file everyone may write to", [&](const fs::path& f) {
         write_file(f / "readme.txt", "x");
         return ::chmod((f / "readme.txt").c_str(), 0666) == 0;
       },
       std::nullopt},
      {"another account's entry the build never names",
       [&](const fs::path& f) {
         write_file(f / "notes.txt", "x");
         return give_away(f / "notes.txt");
       },
       "notes.txt"},
      {"another account's file beside the program",
       [&](const fs::path& f) {
         write_file(f / "bin/libplugin.so", "x");
         return give_away(f / "bin/libplugin.so");
       },
       "bin/libplugin.so", true},
      {"the game's own saves open to all, holding another account's file",
       [&](const fs::path& f) {
         write_file(f / "saves/theirs.sav", "x");
         return folder(f / "saves", 0777) && give_away(f / "saves/theirs.sav");
       },
       std::nullopt},
      {"a folder of the build below an own one, another account's",
       [&](const fs::path& f) { return folder(f / "bin/sub", 0755) && give_away(f / "bin/sub"); }, "bin/sub", true},
      {"a folder the build names, open to all", [&](const fs::path& f) { return folder(f / "data/maps", 0777); },
       std::nullopt, true},
      {"an own link to another account's open folder",
       [&](const fs::path& f) {
         if (!folder(f.parent_path() / (f.filename().string() + "-theirs"), 0777) ||
             !give_away(f.parent_path() / (f.filename().string() + "-theirs"))) {
           return false;
         }
         fs::create_directory_symlink(f.parent_path() / (f.filename().string() + "-theirs"), f / "data");
         return true;
       },
       "data", true},
      {"another account's link to an own folder",
       [&](const fs::path& f) {
         fs::create_directories(f.parent_path() / (f.filename().string() + "-mine"));
         fs::create_directory_symlink(f.parent_path() / (f.filename().string() + "-mine"), f / "lib");
         return give_away(f / "lib");
       },
       "lib"},
      {"an own link to an own closed folder",
       [&](const fs::path& f) {
         if (!folder(f.parent_path() / (f.filename().string() + "-own"), 0755)) return false;
         fs::create_directory_symlink(f.parent_path() / (f.filename().string() + "-own"), f / "data");
         return true;
       },
       std::nullopt, true},
      {"an own link to an own closed folder, then a folder of the build open to all",
       [&](const fs::path& f) {
         // The program's folder is the link; the next path, data/maps, is a real level of the
         // player's, which the job closes: nothing of the link is told about it.
         if (!folder(f.parent_path() / (f.filename().string() + "-bin"), 0755)) return false;
         fs::create_directory_symlink(f.parent_path() / (f.filename().string() + "-bin"), f / "bin");
         return folder(f / "data", 0755) && folder(f / "data/maps", 0777);
       },
       std::nullopt, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path offered = tmp / fmt::format("game{}", n++);
    ASSERT_TRUE(folder(offered, 0755));
    if (!c.setup(offered)) continue;
    const InstallDirCheck got = evaluate_install_dir(offered.string() + "/", 0, fs::path("bin/game"),
                                                     ListedVolumes({}), {}, c.with_build ? &build : nullptr);
    const std::optional<std::string> want =
        c.named ? std::optional(fmt::format("Other people on this computer can change {}/{} in this folder. Pick a "
                                            "folder of your own, for example {}/TarvoGames.",
                                            offered.string(), *c.named, session.home().string()))
                : std::nullopt;
    EXPECT_EQ(got.problem, want);
    // The job that makes the folder judges it again when it starts, build unknown, and closes
    // the state folder it is about to write into; it asks for the entry to be moved out. Not
    // knowing the build, it uses only the state folder: another account's entry elsewhere is
    // told as one beside what it writes.
    if (!c.with_build) {
      const std::optional<std::string> job_want =
          c.named ? std::optional(fmt::format("Other people on this computer can change {}/{}, {}. Move it out of "
                                              "the game's folder, then try again.",
                                              offered.string(), *c.named,
                                              c.named->starts_with(".tarvo")
                                                  ? "which the game uses"
                                                  : "in a folder the launcher writes the game's files into"))
                  : std::nullopt;
      EXPECT_EQ(prepare_install_folder(offered, ListedVolumes({}), {}), job_want);
      if (!want && fs::exists(offered / ".tarvo")) {
        EXPECT_EQ(mode_of(offered / ".tarvo") & 022, 0u);
      }
    }
  }
}

// The account the player is while a namespace of its own stands in for other accounts.
constexpr uid_t kNamespacePlayer = 4242;

// Runs `body` in a forked child that is an ordinary account in user and mount namespaces of its
// own, so that the tests of other accounts and shared groups run without root too. As root the
// child first becomes kNamespacePlayer. The namespace maps only the child's own ids (as
// kNamespacePlayer and its group), which is all an ordinary account may map; whatever another
// account owns appears as an id it does not map, owned by nobody it knows. The child then takes
// `root` (a folder it may write to) as its "/", so every folder on the way is its own, and
// `binds` (real folder, place under root) are the other accounts' folders in it; root/etc holds
// the account lists the check reads. `body`'s answer is the child's exit status; 77 when the
// namespaces cannot be made here. The test process must be single-threaded: the child runs
// ordinary code after the fork.
int in_own_namespaces(const fs::path& root, const std::vector<std::pair<fs::path, fs::path>>& binds,
                      const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Says which step this machine refuses, for the skip.
    const auto cannot = [](const char* step) {
      std::fprintf(stderr, "cannot %s here: %s\n", step, std::strerror(errno));
      ::_exit(77);
    };
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNamespacePlayer, kNamespacePlayer, kNamespacePlayer) != 0 ||
         ::setresuid(kNamespacePlayer, kNamespacePlayer, kNamespacePlayer) != 0)) {
      cannot("become an ordinary account");
    }
    // A change of account makes the process undumpable, and its /proc files root's: an ordinary
    // account's process is dumpable.
    if (::prctl(PR_SET_DUMPABLE, 1) != 0) cannot("become dumpable");
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return written;
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) cannot("make a user and mount namespace");
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", fmt::format("{} {} 1", kNamespacePlayer, uid)) ||
        !put("/proc/self/gid_map", fmt::format("{} {} 1", kNamespacePlayer, gid))) {
      cannot("map the account's own ids");
    }
    for (const auto& [real, place] : binds) {
      fs::create_directories(root / place);
      if (::mount(real.c_str(), (root / place).c_str(), nullptr, MS_BIND, nullptr) != 0) cannot("bind a folder");
    }
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) cannot("change the root folder");
    ::setenv("HOME", "/home", 1);
    int answer = 99;
    try {
      answer = body();
    } catch (...) {
    }
    ::_exit(answer);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether the test process runs no thread but this one, as in_own_namespaces needs.
bool single_threaded() {
  return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()) == 1;
}

// The folder in `session` that in_own_namespaces takes as "/": the namespace's player's, in a
// folder it may pass through.
fs::path namespace_root(TempSession& session) {
  const fs::path root = session.dir() / "root";
  fs::create_directories(root);
  if (::geteuid() == 0) {
    EXPECT_EQ(::chmod(session.dir().path().c_str(), 0755), 0);
    EXPECT_EQ(::chown(root.c_str(), kNamespacePlayer, kNamespacePlayer), 0);
  }
  return root;
}

// An ordinary account judged in namespaces of its own (in_own_namespaces): the account lists
// decide whether its group is private, and folders of accounts it does not know are others'.
// Runs whether or not the tests have root.
TEST(EvaluateInstallDir, OtherAccountsAndSharedGroupsAreFoundWithoutRoot) {
  TempSession session;
  if (!single_threaded()) GTEST_SKIP() << "the test process runs other threads";
  const fs::path root = namespace_root(session);
  // A folder of the real system, root's and open to all with the sticky bit: another account's
  // in the namespace.
  const std::vector<std::pair<fs::path, fs::path>> binds = {{"/var/tmp", "disk/shared"}};
  const std::string absent = fmt::format("/disk/shared/tarvo-absent-{}/Mirandel", ::getpid());
  const int failures = in_own_namespaces(root, binds, [&] {
    const std::string refused =
        "Other people on this computer can change this folder. Pick one of your own, for example /home/TarvoGames.";
    const std::string player = fmt::format("player:x:{0}:{0}::/home:/bin/sh\n", kNamespacePlayer);
    const std::string other = fmt::format("other:x:{}:{}::/:/bin/sh\n", kNamespacePlayer + 1, kNamespacePlayer);
    const std::string own_group = fmt::format("player:x:{}:\n", kNamespacePlayer);
    const std::string shared_group = fmt::format("player:x:{}:other\n", kNamespacePlayer);
    fs::create_directories("/etc");
    fs::create_directories("/home");
    test::write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
    const auto folder = [](const fs::path& path, mode_t mode) {
      fs::create_directories(path);
      return ::chmod(path.c_str(), mode) == 0;
    };
    struct Case {
      const char* name;
      fs::path folder;
      std::string passwd;
      std::string group;
      std::function<bool()> setup;
      bool refused;
    };
    const std::vector<Case> cases = {
        {"an own folder", "/disk/own", player, own_group, [&] { return folder("/disk/own", 0755); }, false},
        {"an own folder its private group may write to", "/disk/private", player, own_group,
         [&] { return folder("/disk/private", 0775); }, false},
        {"a new folder in it", "/disk/private/new/Mirandel", player, own_group, [] { return true; }, false},
        {"the same group, another account's own too", "/disk/private", player + other, own_group,
         [] { return true; }, true},
        {"a new folder in it", "/disk/private/new/Mirandel", player + other, own_group, [] { return true; }, true},
        {"the same group, listing another member", "/disk/private", player + other, shared_group,
         [] { return true; }, true},
        {"an own folder everyone may write to", "/disk/open", player, own_group,
         [&] { return folder("/disk/open", 0777); }, true},
        {"another account's folder, open to all with the sticky bit", "/disk/shared", player, own_group,
         [] { return true; }, true},
        {"a new folder in it", absent, player, own_group, [] { return true; }, true},
    };
    int wrong = 0;
    for (const Case& c : cases) {
      test::write_file("/etc/passwd", c.passwd);
      test::write_file("/etc/group", c.group);
      if (!c.setup()) {
        std::fprintf(stderr, "%s: could not be set up\n", c.name);
        ++wrong;
        continue;
      }
      const InstallDirCheck got = evaluate_install_dir(c.folder.string(), 0, std::nullopt, ListedVolumes({}));
      const std::optional<std::string> want = c.refused ? std::optional<std::string>(refused) : std::nullopt;
      if (got.problem != want || (!c.refused && !got.writable)) {
        std::fprintf(stderr, "%s (%s): %s\n", c.name, c.folder.c_str(), core::json::to_compact(got).c_str());
        ++wrong;
      }
    }
    return wrong;
  });
  if (failures == 77) GTEST_SKIP() << "no user and mount namespace can be made here";
  EXPECT_EQ(failures, 0) << "cases judged wrong; the child's lines above say which";
}

// A job's own judgement lets a folder whose write test fails through (the job tells the disk's
// error in the player's words), but never one that another account can change: that is judged
// again and refused before anything is made or written there. In namespaces of its own, so it
// runs with or without root: a folder of the system is another account's there, closed to the
// player.
TEST(PrepareInstallFolder, AnUnwritableFolderOthersCanChangeIsStillRefused) {
  TempSession session;
  if (!single_threaded()) GTEST_SKIP() << "the test process runs other threads";
  const fs::path root = namespace_root(session);
  const std::vector<std::pair<fs::path, fs::path>> binds = {{"/usr/share", "disk/theirs"}};
  const int failures = in_own_namespaces(root, binds, [&] {
    const std::string refused =
        "Other people on this computer can change this folder. Pick one of your own, for example /home/TarvoGames.";
    fs::create_directories("/etc");
    fs::create_directories("/home");
    test::write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
    test::write_file("/etc/passwd", fmt::format("player:x:{0}:{0}::/home:/bin/sh\n", kNamespacePlayer));
    test::write_file("/etc/group", fmt::format("player:x:{}:\n", kNamespacePlayer));
    int wrong = 0;
    for (const std::string folder : {"/disk/theirs", "/disk/theirs/new/Mirandel"}) {
      const InstallDirCheck check = evaluate_install_dir(folder, 0, std::nullopt, ListedVolumes({}));
      const std::optional<std::string> prepared = prepare_install_folder(folder, ListedVolumes({}), {});
      if (check.writable || prepared != refused || fs::exists("/disk/theirs/new")) {
        std::fprintf(stderr, "%s: write test %s, prepared: %s\n", folder.c_str(), check.writable ? "passed" : "failed",
                     prepared.value_or("(nothing said)").c_str());
        ++wrong;
      }
    }
    return wrong;
  });
  if (failures == 77) GTEST_SKIP() << "no user and mount namespace can be made here";
  EXPECT_EQ(failures, 0) << "folders judged wrong; the child's lines above say which";
}

// Makes `folder` as desktops make the folder they mount a player's drives in (/media/<player>):
// root's, 0750, with an ACL that lets `account` alone look into it. The group is root's, which
// no other account has; others get "Permission denied" below it.
bool closed_but_to(const fs::path& folder, uid_t account) {
  using platform::AclTag;
  constexpr std::uint32_t kNone = 0xffffffff;
  fs::create_directories(folder);
  return ::chown(folder.c_str(), 0, 0) == 0 &&
         set_acl(folder, platform::AclKind::Access,
                 {{AclTag::UserObj, 7, kNone},
                  {AclTag::User, 5, account},
                  {AclTag::GroupObj, 5, kNone},
                  {AclTag::Mask, 5, kNone},
                  {AclTag::Other, 0, kNone}}) &&
         ::chmod(folder.c_str(), 0750) == 0;
}

// Installs `b1` (whose files are `files`) from `source` into `folder`, whose lock the caller
// holds, then stops a job there with a download staged: its reason is kept for the next start.
void installs_and_keeps_a_reason(const fs::path& folder, test::HookedSource& source, const pack::ManifestRef& b1,
                                 const test::Files& files) {
  core::UpdateOptions options;
  options.channel = "live";
  options.download_workers = 2;
  options.threads = 2;
  options.kind = core::JobKind::Install;
  auto installed = core::run_update(folder, source, std::make_shared<const core::Manifest>(b1.manifest),
                                    std::make_shared<const std::vector<std::uint8_t>>(b1.bytes), options,
                                    std::make_shared<core::TransferControl>(), {});
  ASSERT_TRUE(installed) << installed.error().display();
  for (const auto& [path, content] : files) EXPECT_EQ(test::read_file(folder / path), content) << path;
  write_file(core::staging_dir(folder) / "b2/part", "downloaded");
  const UserError reason{"io", "the disk went away", true, false, core::JobKind::Update};
  keep_job_error(folder, reason);
  EXPECT_EQ(read_job_error(folder).value_or(UserError{}).message, reason.message) << "the kept reason is not told";
}

// An exFAT drive takes every file's owner and mode from its mount, one for all its files. Each
// mount is judged one way by the install-folder check, the job's own judgement, the folder lock,
// the install's staging and the kept reason of a failed job: mounted for the player (umask 022,
// 077, or 002 with a group of the player's own) a folder there passes, installs and keeps its
// reason; mounted so that others may write (umask 000, or 002 with a group that is not the
// player's alone) all of them refuse it naming the drive, unless the drive is mounted in a folder
// that only the player may search. A drive on which no file may run
// (files 0600) is refused before anything is downloaded, with the option to change.
TEST(EvaluateInstallDir, AnExfatDriveIsJudgedByWhatItsMountLetsOthersDo) {
  const std::string open_drive =
      "Other people on this computer can change every file on the drive that holds this folder: the drive was "
      "mounted that way. Pick a folder on another drive, or mount this drive for your account alone.";
  const std::string runs_nothing =
      "Games can't run from the drive that holds this folder: it was mounted so that no file on it may be run. Pick "
      "a folder on another drive, or mount this drive with a file mask that lets your account run its files "
      "(fmask=0077 or umask=077, say).";
  const std::string lock_open =
      "other people on this computer can change it, as they can every file of the drive it is on (the drive was "
      "mounted so); mount the drive for your own account alone, or choose a folder on another drive";
  const gid_t own = ::getegid();
  const bool own_private = platform::group_is_private_to(own, ::geteuid());
  struct Row {
    std::string modes;
    gid_t group;
    // What the check and the job's judgement answer, and why the lock refuses.
    std::optional<std::string> problem;
    std::optional<std::string> lock_refused;
    // The folder the drive is mounted in: the test's own, which others may search, or one that
    // only the account the ACL names may search, as desktops mount drives at /media/<player>.
    std::optional<uid_t> only_searched_by = std::nullopt;
  };
  const std::vector<Row> rows = {
      {"umask=022", own, std::nullopt, std::nullopt},
      {"umask=077", own, std::nullopt, std::nullopt},
      {"umask=002", own, own_private ? std::nullopt : std::optional(open_drive),
       own_private ? std::nullopt : std::optional(lock_open)},
      {"umask=002", test::kOtherAccount, open_drive, lock_open},
      {"umask=000", own, open_drive, lock_open},
      {"fmask=0177,dmask=0077", own, runs_nothing, std::nullopt},
      {"fmask=0077,dmask=0077", own, std::nullopt, std::nullopt},
      // Nobody else reaches a file of the drive: it is the player's alone.
      {"umask=000", test::kOtherAccount, std::nullopt, std::nullopt, ::geteuid()},
      {"umask=000", own, open_drive, lock_open, test::kOtherAccount},
  };
  test::BuildServer server;
  test::HookedSource source{server.root()};
  const test::Files files = {{"bin/game", "#!/bin/sh\n"}, {"data/world.pak", test::random_text(40000, 3)}};
  const pack::ManifestRef b1 = server.build("b1", files);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.modes + ",gid=" + std::to_string(row.group) +
                 (row.only_searched_by ? ", in a folder only " + std::to_string(*row.only_searched_by) + " may search"
                                       : ""));
    test::TempDir dir;
    fs::path mount_at = dir / "drive";
    if (row.only_searched_by) {
      mount_at = dir / "media/player/drive";
      ASSERT_TRUE(closed_but_to(dir / "media/player", *row.only_searched_by));
    }
    const test::ExfatDisk disk(mount_at, row.modes, ::geteuid(), row.group);
    if (!disk.mounted()) GTEST_SKIP() << "no exFAT drive: " << disk.why();
    const fs::path folder = disk / "Games/Mirandel";
    const InstallDirCheck check = evaluate_install_dir(folder.string(), 0, std::nullopt, ListedVolumes({}));
    EXPECT_TRUE(check.writable);
    EXPECT_EQ(check.problem, row.problem);
    EXPECT_EQ(prepare_install_folder(folder, ListedVolumes({}), {}), row.problem);
    EXPECT_EQ(fs::is_directory(folder), !row.problem);

    auto lock = core::lock_game_folder(folder);
    if (row.lock_refused) {
      ASSERT_FALSE(lock) << "the lock was taken";
      EXPECT_EQ(lock.error().display(), "could not open " +
                                            core::path_display(core::state_dir(folder) / core::kLockFileName) +
                                            ": " + *row.lock_refused);
      continue;
    }
    ASSERT_TRUE(lock) << lock.error().display();
    installs_and_keeps_a_reason(folder, source, b1, files);
  }
}

// NTFS and exFAT drives as desktops mount them for the player: every file 0777 and the player's
// (ntfs-3g's default, exFAT with umask=000), in /media/<player>, root's 0750 folder that an ACL
// opens to the player alone. Another account gets "Permission denied" there, so the drive is the
// player's: the check, the job's judgement, the lock, the install's staging and the kept reason
// all take it. The same folder opened to another account by its ACL is refused naming the drive.
TEST(EvaluateInstallDir, ADriveMountedInAFolderOnlyThePlayerMaySearchIsThePlayers) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a drive, and becoming the player and another account, need root";
  const std::string open_drive =
      "Other people on this computer can change every file on the drive that holds this folder: the drive was "
      "mounted that way. Pick a folder on another drive, or mount this drive for your account alone.";
  const uid_t player = test::kOtherAccount;
  const uid_t outsider = test::kOtherAccount + 1;
  struct Row {
    const char* name;
    bool ntfs;
    // Who besides the player the ACL of /media/<player> lets look into it.
    std::optional<uid_t> also_searched_by;
    std::optional<std::string> problem;
    // What /media/<player> lets every other account do there, by its mode (then the player's,
    // without an ACL).
    mode_t others = 0;
    // The drive is bound into a folder every account may search too.
    bool bound_elsewhere = false;
  };
  const std::vector<Row> rows = {
      {"NTFS", true, std::nullopt, std::nullopt},
      {"exFAT", false, std::nullopt, std::nullopt},
      {"NTFS in a folder another account may search", true, outsider, open_drive},
      {"exFAT in a folder another account may search", false, outsider, open_drive},
      {"exFAT in a folder everyone may search but not list", false, std::nullopt, open_drive, 1},
      {"exFAT bound into a shared folder too", false, std::nullopt, open_drive, 0, true},
  };
  test::BuildServer server;
  test::HookedSource source{server.root()};
  const test::Files files = {{"bin/game", "#!/bin/sh\n"}, {"data/world.pak", test::random_text(40000, 5)}};
  const pack::ManifestRef b1 = server.build("b1", files);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const fs::path media = dir / "media/player";
    ASSERT_TRUE(closed_but_to(media, player));
    if (row.also_searched_by) {
      using platform::AclTag;
      constexpr std::uint32_t kNone = 0xffffffff;
      ASSERT_TRUE(set_acl(media, platform::AclKind::Access,
                          {{AclTag::UserObj, 7, kNone},
                           {AclTag::User, 5, player},
                           {AclTag::User, 5, *row.also_searched_by},
                           {AclTag::GroupObj, 5, kNone},
                           {AclTag::Mask, 5, kNone},
                           {AclTag::Other, 0, kNone}}));
    }
    if (row.others != 0) {
      // The player's own, by its mode alone.
      ASSERT_EQ(::removexattr(media.c_str(), "system.posix_acl_access"), 0);
      ASSERT_EQ(::chown(media.c_str(), player, player), 0);
      ASSERT_EQ(::chmod(media.c_str(), 0700 | row.others), 0);
    }
    const std::string ids = "uid=" + std::to_string(player) + ",gid=" + std::to_string(player);
    std::optional<test::NtfsDisk> ntfs;
    std::optional<test::ExfatDisk> exfat;
    if (row.ntfs) {
      ntfs.emplace(media / "Label", ids + ",windows_names");
      if (!ntfs->mounted()) GTEST_SKIP() << "no NTFS drive: " << ntfs->why();
    } else {
      exfat.emplace(media / "Label", "umask=000", player, player);
      if (!exfat->mounted()) GTEST_SKIP() << "no exFAT drive: " << exfat->why();
    }
    const fs::path drive = media / "Label";
    struct stat st {};
    ASSERT_EQ(::stat(drive.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 0777u) << "the drive is not mounted open to everyone";
    // Where another account would reach the drive: its second place, when it has one.
    fs::path reached = drive;
    // Unmounted before the drive itself.
    struct Unbind {
      fs::path place;
      ~Unbind() {
        if (!place.empty()) ::umount2(place.c_str(), MNT_DETACH);
      }
    } unbind;
    if (row.bound_elsewhere) {
      reached = dir / "shared/Label";
      fs::create_directories(reached);
      ASSERT_EQ(::mount(drive.c_str(), reached.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
      unbind.place = reached;
    }
    int outsider_error = 0;
    ASSERT_TRUE(as_account(outsider, outsider, [&] {
      outsider_error = ::access(reached.c_str(), W_OK) == 0 ? 0 : errno;
    }));
    EXPECT_EQ(outsider_error, row.problem ? 0 : EACCES) << "another account's reach";

    const fs::path folder = drive / "Games/Mirandel";
    ASSERT_TRUE(as_account(player, player, [&] {
      const InstallDirCheck check = evaluate_install_dir(folder.string(), 0, std::nullopt, ListedVolumes({}));
      EXPECT_TRUE(check.writable);
      EXPECT_EQ(check.problem, row.problem);
      EXPECT_EQ(prepare_install_folder(folder, ListedVolumes({}), {}), row.problem);
      auto lock = core::lock_game_folder(folder);
      if (row.problem) {
        EXPECT_FALSE(lock) << "the lock was taken";
        return;
      }
      ASSERT_TRUE(lock) << lock.error().display();
      installs_and_keeps_a_reason(folder, source, b1, files);
    }));
  }
}

// The write test's probe never has a name in the folder it tests: a launcher killed while it
// writes there leaves the folder as it was. A folder that takes no file (a read-only or a full
// file system, mounted for the test, which needs root) is still found unwritable.
TEST(EvaluateInstallDir, TheWriteTestLeavesNoNameBehind) {
  TempSession session;
  const fs::path folder = session.dir() / "offered";
  fs::create_directories(folder);
  write_file(folder / "theirs.txt", "mine");
  const test::TracedEnd end = test::run_traced_child(
      [&] { return evaluate_install_dir(folder.string(), 0, std::nullopt, ListedVolumes({})).writable ? 0 : 1; },
      [&](const test::SystemCall& call) {
        // The probe's content going in: the one instant a named probe would stand in the folder.
        if (call.number == SYS_write &&
            test::descriptor_path(call.pid, call.args[0]).starts_with(folder.string() + "/")) {
          return test::AtCall::Kill;
        }
        return test::AtCall::Go;
      });
  ASSERT_TRUE(end.killed) << "the write test wrote nothing in the folder (exit " << end.exit_status << ")";
  EXPECT_EQ(test::tree_of(folder), (std::map<std::string, std::string>{{"theirs.txt", "mine"}}));

  struct Case {
    const char* name;
    unsigned long flags;  // of the tmpfs mounted at the folder
    bool fill;
    bool writable;
    // Whether a game could run from there: one that could not is refused.
    bool runs = true;
  };
  const std::string noexec =
      "Games can't run from the drive that holds this folder: it was mounted with the noexec option. Pick a folder "
      "on another drive, or mount this drive without noexec.";
  for (const Case c : {Case{"a writable file system", 0, false, true},
                       Case{"a read-only file system", MS_RDONLY, false, false},
                       Case{"a full file system", 0, true, false},
                       Case{"a file system nothing may run from", MS_NOEXEC, false, true, false}}) {
    SCOPED_TRACE(c.name);
    const fs::path mount = session.dir() / "mounts" / c.name;
    fs::create_directories(mount);
    const test::SmallDataDisk disk(mount, c.flags);
    if (disk.ran_apart()) return;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << disk.why();
    if (c.fill) disk.fill();
    const auto before = test::tree_of(mount);
    const InstallDirCheck got = evaluate_install_dir(mount.string(), 0, std::nullopt, ListedVolumes({}));
    EXPECT_EQ(got.writable, c.writable) << core::json::to_compact(got);
    EXPECT_EQ(got.problem == noexec, !c.runs) << core::json::to_compact(got);
    EXPECT_EQ(test::tree_of(mount), before);
  }
}

// The system takes a path of at most PATH_MAX - 1 bytes and names of at most NAME_MAX; a longer
// text is refused before any level of it is looked at. A long one within the limits is
// answered (benchmarks measure how fast).
TEST(EvaluateInstallDir, APathTheSystemWouldRefuseIsRefusedUpFront) {
  TempSession session;
  const fs::path tmp = session.dir() / "disk";
  fs::create_directories(tmp);
  const std::string too_long = "This folder path is too long (more than 4095 bytes). Pick a shorter one.";
  const std::string name_too_long = "A folder name in this path is too long (more than 255 bytes). Pick a shorter one.";
  std::string repeated;
  while (repeated.size() < 20 * 1024) repeated += "/a";

  struct Case {
    const char* name;
    std::string folder;
    std::optional<std::string> problem;
  };
  const std::string t = tmp.string();
  const std::vector<Case> cases = {
      {"one byte over", repeated.substr(0, 4096), too_long},
      {"20 KiB", repeated, too_long},
      {"a relative text over the limit", repeated.substr(1, 5000), too_long},
      {"a name one byte over", t + "/" + std::string(256, 'n') + "/Mirandel", name_too_long},
      {"the longest name", t + "/" + std::string(255, 'n'), std::nullopt},
      {"the longest path, levels still to be made", t + repeated.substr(0, 4095 - t.size()), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallDirCheck got = evaluate_install_dir(c.folder, 0, std::nullopt, ListedVolumes({}));
    EXPECT_EQ(got.problem, c.problem);
    EXPECT_EQ(got.writable, !c.problem.has_value());
    EXPECT_EQ(got.path, c.folder);
  }
  EXPECT_FALSE(exists_here(tmp / "a"));
  EXPECT_FALSE(exists_here(tmp / std::string(255, 'n')));
}

TEST(EvaluateInstallDir, ASystemFolderIsMatchedByWholeComponents) {
  TempSession session;
  // "/usrtarvo..." only starts with the text "/usr": it is not the system's. The write test may
  // make and remove it; whether it can is not the point here.
  const std::string folder = fmt::format("/usrtarvo-check-{}", ::getpid());
  const InstallDirCheck got = evaluate_install_dir(folder, 0, std::nullopt, ListedVolumes({}));
  EXPECT_FALSE(got.system_folder);
  EXPECT_FALSE(exists_here(folder));
  for (const std::string system : {"/etc", "/var/lib/games", "/lib64/x", "/boot/", "/run/user/0/g"}) {
    EXPECT_TRUE(evaluate_install_dir(system, 0, std::nullopt, ListedVolumes({})).system_folder) << system;
  }
}

// A link can lead a harmless text anywhere, and "x/.." after a link is not where the text says:
// each rule looks at the folder the system reaches, not at the text.
TEST(EvaluateInstallDir, EveryRuleJudgesTheFolderTheSystemReaches) {
  TempSession session;
  const fs::path home = session.home();
  const fs::path tmp = session.dir() / "disk";
  fs::create_directories(home);
  fs::create_directories(tmp / "elsewhere/sub");
  write_file(tmp / "elsewhere/inst/.tarvo/state.json", "{}");
  write_file(tmp / "elsewhere/full/notes.txt", "mine");
  fs::create_directory_symlink(tmp / "elsewhere/sub", home / "lsub");
  const std::string system_text =
      fmt::format("The system protects this folder. Pick another one, for example {}/TarvoGames.", home.string());
  // The player's runtime folder, or where it would be on a machine without a desktop session.
  fs::path run_user = fs::path("/run/user") / std::to_string(::geteuid());
  if (!fs::is_directory(run_user)) run_user = run_user.parent_path();

  struct Case {
    const char* name;
    // A link made in the home folder to `target` first; none when the case needs none.
    std::optional<std::pair<std::string, fs::path>> link;
    fs::path folder;
    std::optional<std::string> problem;
    bool existing_install = false;
    bool not_empty = false;
  };
  const std::vector<Case> cases = {
      {"a link to /dev/shm", std::pair{"to-shm", fs::path("/dev/shm")}, home / "to-shm/Mirandel", system_text},
      {"a link to /var/tmp", std::pair{"to-var-tmp", fs::path("/var/tmp")}, home / "to-var-tmp/Mirandel",
       system_text},
      {"a link to the player's runtime folder", std::pair{"to-run-user", run_user}, home / "to-run-user/Mirandel",
       system_text},
      {"a .. after a link leads out of the home folder", std::nullopt, home / "lsub/..", std::nullopt, false, true},
      {"an install found after a link and ..", std::nullopt, home / "lsub/../inst", std::nullopt, true, false},
      {"content found after a link and ..", std::nullopt, home / "lsub/../full", std::nullopt, false, true},
      {"nothing where the text alone would lead", std::nullopt, home / "lsub/../new", std::nullopt, false, false},
  };
  // Where the text alone would lead for the last one, something is; the system reaches nothing.
  write_file(home / "new/notes.txt", "not the folder the system reaches");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.link) fs::create_directory_symlink(c.link->second, home / c.link->first);
    const InstallDirCheck got = evaluate_install_dir(c.folder.string(), 0, std::nullopt, ListedVolumes({}));
    EXPECT_EQ(got.problem, c.problem);
    EXPECT_EQ(got.system_folder, c.problem == system_text);
    EXPECT_EQ(got.existing_install, c.existing_install);
    EXPECT_EQ(got.not_empty, c.not_empty);
  }
  EXPECT_FALSE(exists_here(tmp / "elsewhere/new"));
}

// One game's folder is no install of another: choosing it would install over that game and take
// its folder away with the next move. A folder inside another game's, or one that holds it, is
// refused the same way, and so is a folder that holds another game's install state, whatever
// the settings say; the game's own state is its existing install.
TEST(EvaluateInstallDir, AnotherGamesFolderIsRefusedByName) {
  TempSession session;
  const fs::path tmp = session.dir() / "disk";
  const auto state_of = [](const std::string& game) {
    core::InstallState state;
    state.game_id = game;
    state.build_id = "b1";
    state.own_folder = true;
    return core::json::to_pretty(state);
  };
  write_file(tmp / "Solace/.tarvo/state.json", state_of("solace"));
  write_file(tmp / "Solace/bin/solace", "elf");
  write_file(tmp / "Unlisted/.tarvo/state.json", state_of("zeta"));
  write_file(tmp / "Mine/.tarvo/state.json", state_of("mirandel"));
  fs::create_directories(tmp / "moving-from");
  fs::create_directory_symlink(tmp / "Solace", tmp / "to-solace");
  const GamesAround games{"mirandel",
                          {{"solace", "Solace", {tmp / "Solace"}},
                           {"quill", "", {tmp / "Quill/game", tmp / "moving-from"}},
                           {"idle", "Idle", {}}}};
  const std::string installed_here = "Solace is installed in this folder. Pick another one.";

  struct Case {
    const char* name;
    fs::path folder;
    std::optional<std::string> problem;
    bool existing_install = false;
  };
  const std::vector<Case> cases = {
      {"another game's install folder", tmp / "Solace", installed_here},
      {"the same folder through a link", tmp / "to-solace", installed_here},
      {"a folder inside it", tmp / "Solace/bin/Mirandel",
       "This folder is inside the install folder of Solace. Pick another one."},
      {"a folder that holds it", tmp, "This folder holds the install folder of Solace. Pick another one."},
      {"a game without a name is named by its id", tmp / "Quill/game/x",
       "This folder is inside the install folder of quill. Pick another one."},
      {"the folder a pending move of another game left", tmp / "moving-from",
       "quill is installed in this folder. Pick another one."},
      {"the install state of a game the settings do not name here", tmp / "Unlisted",
       "zeta is installed in this folder. Pick another one."},
      {"the game's own install", tmp / "Mine", std::nullopt, true},
      {"a folder beside them", tmp / "Other/Mirandel", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallDirCheck got =
        evaluate_install_dir(c.folder.string(), 0, fs::path("bin/solace"), ListedVolumes({}), games);
    EXPECT_EQ(got.problem, c.problem);
    EXPECT_EQ(got.existing_install, c.existing_install);
  }
  // Without a game to check for, any install state is the one it finds.
  EXPECT_TRUE(evaluate_install_dir((tmp / "Unlisted").string(), 0, std::nullopt, ListedVolumes({})).existing_install);
}

TEST(EvaluateInstallDir, TheRecordTravelsWithItsKeysInOrder) {
  InstallDirCheck c;
  c.path = "/g/Mirandel";
  c.free_bytes = 7;
  c.required_bytes = 3;
  EXPECT_EQ(core::json::to_compact(c),
            "{\"path\":\"/g/Mirandel\",\"freeBytes\":7,\"requiredBytes\":3,\"enoughSpace\":false,\"writable\":false,"
            "\"systemFolder\":false,\"existingInstall\":false,\"notEmpty\":false,\"spaceInPath\":false,"
            "\"problem\":null,\"neededBytes\":null,\"volume\":null,\"roomBytes\":0}");
  EXPECT_EQ(core::json::to_compact(DriveInfo{"/data", "Games", 1, 2}),
            "{\"root\":\"/data\",\"label\":\"Games\",\"freeBytes\":1,\"totalBytes\":2}");
}

// A folder on a small disk of its own that the drive list leaves out (a tmpfs): the refusal
// names that disk's mount point, not the root the list would offer, and the need the rule
// applies, margin and all, not the game's size alone that would seem to fit.
TEST(EvaluateInstallDir, TooLittleSpaceNamesTheDiskAndTheWholeNeed) {
  TempSession session;
  const fs::path mount = session.dir() / "small disk";
  fs::create_directories(mount);
  const test::SmallDataDisk disk(mount);
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << disk.why();
  const std::uint64_t game = 128 * 1024;  // fits the 256 KiB disk on its own
  const InstallDirCheck got =
      evaluate_install_dir((mount / "Games/Mirandel").string(), game, std::nullopt, Volumes::system());
  EXPECT_FALSE(got.enough_space);
  EXPECT_LT(game, got.free_bytes);
  EXPECT_EQ(got.needed_bytes, game + kInstallSpaceMargin);
  EXPECT_EQ(got.room_bytes, got.needed_bytes) << "the room named before the check is the one it refuses";
  EXPECT_EQ(got.volume, fs::canonical(mount).string());
  EXPECT_EQ(got.problem, fmt::format("Not enough space: needs 268.6 MB, {} free.", format_free_size(got.free_bytes)));
  const std::vector<DriveInfo> drives = enumerate_drives(Volumes::system());
  EXPECT_TRUE(std::none_of(drives.begin(), drives.end(), [&](const DriveInfo& d) { return d.root == *got.volume; }));
}

// A small drive mounted so that nothing may run from it, where the game's size alone fits in
// what is free but the room the space rule asks for does not: the mount is what the check
// refuses for, and the room it names is the one the rule would ask, so the wizard's space
// sentence after it agrees with the rule.
TEST(EvaluateInstallDir, ADriveNothingMayRunFromIsRefusedForItsMountBeforeItsSpace) {
  TempSession session;
  const fs::path mount = session.dir() / "small noexec disk";
  fs::create_directories(mount);
  const test::SmallDataDisk disk(mount, MS_NOEXEC, "65m");
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << disk.why();
  const std::uint64_t game = 8 * 1000 * 1000;
  const InstallDirCheck got =
      evaluate_install_dir((mount / "Games/Mirandel").string(), game, std::nullopt, Volumes::system());
  EXPECT_EQ(got.problem,
            "Games can't run from the drive that holds this folder: it was mounted with the noexec option. Pick a "
            "folder on another drive, or mount this drive without noexec.");
  EXPECT_TRUE(got.writable);
  EXPECT_FALSE(got.enough_space);
  EXPECT_LT(game, got.free_bytes);
  EXPECT_EQ(got.room_bytes, game + kInstallSpaceMargin);
  // Named only when space is what the check refused for: a move tells the two apart by it.
  EXPECT_EQ(got.needed_bytes, std::nullopt);
  EXPECT_FALSE(exists_here(mount / "Games"));
}

}  // namespace
}  // namespace tarvo::launcher
