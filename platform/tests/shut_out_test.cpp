// Whether other accounts are shut out of a folder by one on the way up to it, and which accounts
// count as others there: the owner of a folder on the way, the members its group lists, a second
// place the drive is mounted at.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/unique_fd.hpp"
#include "../../testing/include/tarvo/testing/reachable_by_all.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

// As root the judgement is asked for an account no one on this computer has, whose account
// lists the test writes; another such account owns what the rows call another account's.
constexpr uid_t kPlayer = 4243;
constexpr uid_t kOther = 4244;
// Groups nobody has as primary: one that lists no member, one that lists the players.
constexpr gid_t kNoMembers = 4300;
constexpr gid_t kListsPlayers = 4301;

void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

bool shut_above(const fs::path& folder, uid_t player) {
  const UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(fd.ok()) << folder;
  return fd.ok() && shut_out_above(fd.get(), player);
}

// A folder to work in that no folder above shuts others out of: the temporary folder, unless
// this account's own temporary folder is closed to others (then one every account shares).
std::optional<fs::path> open_place() {
  for (const fs::path& base : {fs::temp_directory_path(), fs::path("/var/tmp"), fs::path("/tmp")}) {
    std::error_code ec;
    if (!fs::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0 || !test::reachable_by_all(base)) continue;
    std::string pattern = (base / "tarvo-shut-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) continue;
    return fs::path(pattern);
  }
  return std::nullopt;
}

// Runs `body` in a child process and answers whether none of its expectations failed (its
// failures print there). As root the child has mounts of its own, and account lists of the
// test's (bound over /etc/passwd and /etc/group): the player, another account and the two
// groups above, and nothing the computer's own lists hold.
bool in_child(const fs::path& dir, const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::geteuid() == 0) {
      // The lists lie on a drive of their own: bound from the test's drive, they would mount
      // that drive at more places, and nothing on it would count as shut out.
      const fs::path lists = dir / "lists";
      fs::create_directory(lists);
      const auto bind = [&](const char* name, const std::string& text) {
        write(lists / name, text);
        return ::mount((lists / name).c_str(), (fs::path("/etc") / name).c_str(), nullptr, MS_BIND, nullptr) == 0;
      };
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tarvo-test", lists.c_str(), "tmpfs", 0, "size=64k") != 0 ||
          !bind("passwd", "root:x:0:0::/root:/bin/sh\nplayer:x:4243:4243::/:/bin/sh\nother:x:4244:4244::/:/bin/sh\n") ||
          !bind("group", "root:x:0:\nplayer:x:4243:\nother:x:4244:\nnomembers:x:4300:\nplayers:x:4301:player,other\n")) {
        std::perror("mounts of its own");
        std::_Exit(2);
      }
    }
    body();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder open to everyone below a folder `above` (the player's, root's or another account's,
// with a group where the row names one), judged for the player: shut out when `above` keeps
// every other account from looking up names in it. A folder anyone may search, even without
// listing it, lets everyone through to what they know the name of; another account's folder
// lets its owner through; a group's members go, and write, where its bits let them, unless the
// group is the player's own, or lists nobody on root's folder (only root runs processes with it).
TEST(ShutOutAbove, AFolderAboveShutsOthersOutOnlyWhenNoOtherAccountMaySearchIt) {
  const bool root = ::geteuid() == 0;
  const uid_t player = root ? kPlayer : ::geteuid();
  const auto place = open_place();
  // Root may write in /tmp or /var/tmp whatever their bits, so only a computer without one every
  // account may reach leaves no fixture; that is not this code's fault for the player alone.
  if (!place && root) FAIL() << "no folder every account may reach under the temporary folder, /var/tmp or /tmp";
  if (!place) GTEST_SKIP() << "no folder here that other accounts may reach (every level searchable by all)";
  const fs::path dir = *place;
  enum class Owner { Player, Root, Other };
  struct Row {
    const char* name;
    Owner owner;
    mode_t mode;
    std::optional<gid_t> group;  // as made when none
    bool shut;
    // Whether an account but the player and the owner may write to `above` itself.
    bool others_write;
  };
  std::vector<Row> rows = {
      {"the player's, closed", Owner::Player, 0700, std::nullopt, true, false},
      {"the player's, others may search it but not list it", Owner::Player, 0701, std::nullopt, false, false},
      {"the player's, everyone may search it, its group too", Owner::Player, 0711, std::nullopt, false, false},
  };
  if (root) {
    rows.insert(rows.end(), {
        {"another account's, closed to all but it", Owner::Other, 0700, std::nullopt, false, false},
        {"root's, closed", Owner::Root, 0700, std::nullopt, true, false},
        {"root's shared games folder, of a group nobody has as primary that lists players", Owner::Root, 02775,
         kListsPlayers, false, true},
        {"root's, closed but to a group nobody has as primary that lists players", Owner::Root, 0770, kListsPlayers,
         false, true},
        {"root's, of a group that lists nobody and is nobody's primary", Owner::Root, 0770, kNoMembers, true, false},
        {"the player's, of that group that lists nobody", Owner::Player, 0770, kNoMembers, false, true},
    });
  }
  const bool judged_well = in_child(dir, [&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const fs::path above = dir / "above";
      const fs::path inner = above / "drive";
      ASSERT_TRUE(fs::create_directories(inner));
      ASSERT_EQ(::chmod(inner.c_str(), 0777), 0);
      const uid_t owner = row.owner == Owner::Player ? player : row.owner == Owner::Other ? kOther : 0;
      if (root) {
        ASSERT_EQ(::chown(inner.c_str(), player, player), 0);
        ASSERT_EQ(::chown(above.c_str(), owner, row.group.value_or(owner)), 0);
      }
      // After the owner: a change of owner clears the set-group-id bit.
      ASSERT_EQ(::chmod(above.c_str(), row.mode), 0);
      EXPECT_EQ(shut_above(inner, player), row.shut);
      struct stat st {};
      ASSERT_EQ(::stat(above.c_str(), &st), 0);
      EXPECT_EQ(open_by_itself(Access::Write, st, above.c_str(), player), row.others_write) << "its write";
      fs::remove_all(above);
    }
  });
  EXPECT_TRUE(judged_well) << "judged wrong in the child: its failures are above";
  fs::remove_all(dir);
}

// A drive mounted open to everyone inside the player's closed folder is the player's alone,
// until it is mounted at a second place too (a bind mount into a shared folder): every account
// reaches it there.
TEST(ShutOutAbove, ADriveMountedAtASecondPlaceIsNotShutOutByTheFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a drive, and a folder of another account, need root";
  const auto place = open_place();
  ASSERT_TRUE(place) << "no folder every account may reach under the temporary folder, /var/tmp or /tmp";
  const fs::path dir = *place;
  const bool judged_well = in_child(dir, [&] {
    const fs::path media = dir / "media";
    const fs::path drive = media / "Label";
    const fs::path shared = dir / "shared";
    ASSERT_TRUE(fs::create_directories(drive));
    ASSERT_TRUE(fs::create_directories(shared));
    ASSERT_EQ(::chown(media.c_str(), kPlayer, kPlayer), 0);
    ASSERT_EQ(::chmod(media.c_str(), 0700), 0);
    ASSERT_EQ(::mount("tarvo-test", drive.c_str(), "tmpfs", 0, "mode=0777,size=1m"), 0) << std::strerror(errno);
    EXPECT_TRUE(shut_above(drive, kPlayer)) << "mounted in the player's closed folder alone";
    ASSERT_EQ(::mount(drive.c_str(), shared.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    EXPECT_FALSE(shut_above(drive, kPlayer)) << "bound into a shared folder too";
  });
  // The child's mounts went with it.
  EXPECT_TRUE(judged_well) << "judged wrong in the child: its failures are above";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvo::platform
