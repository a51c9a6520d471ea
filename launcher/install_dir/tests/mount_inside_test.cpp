// What the player mounted inside the game's folder (a folder or a file bound there from
// elsewhere on the same drive, which keeps the drive's device number) is taken as a player's
// link by the jobs' closing too: judged, never changed. Runs in a child with mounts of its own:
// as root, or as an ordinary user inside a user namespace of its own where the system allows one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// Writes `text` to the file `path` of /proc/self; false when it cannot.
bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  return written;
}

// Runs `step` in a child process with mounts of its own (an ordinary user keeps its own account
// and group there): what `step` answered, or "no mounts of its own" when the system allows none.
std::string with_own_mounts(const std::function<std::string()>& step) {
  int pipe_ends[2] = {-1, -1};
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return "no pipe";
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    bool own = ::unshare(CLONE_NEWNS) == 0;
    if (!own && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      own = write_proc("/proc/self/setgroups", "deny") &&
            write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
            write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    std::string said = "no mounts of its own";
    if (own && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) said = step();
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

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A job about to write the build's files closes what the player left open in the game's folder,
// but a folder or a file mounted there from outside it (a family's shared folder, a note open to
// all) is left exactly as it is, and the job is refused saying what the player can do. The game's
// own folder left open beside is closed, as ever.
TEST(CloseLevelsInUse, AMountInsideTheGamesFolderIsJudgedNeverClosed) {
  struct Case {
    std::string name;
    // The build's paths the job writes.
    std::vector<std::string> paths;
    // What is mounted from outside, and where in the game's folder; none for the game's own.
    std::string outside;
    std::string at;
    // The answer: "" for a job that may go on.
    std::function<std::string(const fs::path& game)> told;
  };
  const std::string keep_out =
      ", mounted in the game's folder. The launcher changes nothing outside the game's folder: take write permission "
      "from others on it yourself (chmod go-w), or unmount it from the game's folder, then try again.";
  const std::vector<Case> cases = {
      {"a folder of the build mounted from a folder open to others", {"data/a.txt", "data"}, "Shared", "data",
       [&](const fs::path& game) { return "Other people on this computer can change " + (game / "data").string() + keep_out; }},
      {"a file of the build mounted from a file open to others", {"bin/notes.txt", "bin"}, "notes.txt", "bin/notes.txt",
       [&](const fs::path& game) {
         return "Other people on this computer can change " + (game / "bin" / "notes.txt").string() + keep_out;
       }},
      {"the game's own folder of the build left open", {"data/a.txt", "data"}, "", "", [](const fs::path&) {
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const fs::path game = root / "game";
    fs::create_directories(game / "data");
    fs::create_directories(game / "bin");
    test::write_file(game / "data" / "a.txt", "alpha");
    test::write_file(game / "bin" / "notes.txt", "");
    fs::create_directories(root / "Shared");
    test::write_file(root / "Shared" / "a.txt", "theirs");
    test::write_file(root / "notes.txt", "notes");
    for (const fs::path& open : {root / "Shared", game / "data"}) ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    for (const fs::path& open : {root / "Shared" / "a.txt", root / "notes.txt"}) ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
    const std::string said = with_own_mounts([&] {
      if (!c.outside.empty() &&
          ::mount((root / c.outside).c_str(), (game / c.at).c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::string("could not bind");
      }
      const auto closed = close_levels_in_use(game, c.paths, false, LevelUse::Writes);
      const std::string answer = closed ? std::string() : closed.error();
      std::string wrong;
      if (answer != c.told(game)) wrong += "answered \"" + answer + "\"; ";
      if (!c.outside.empty() && (mode_of(root / "Shared") != 0777 || mode_of(root / "Shared" / "a.txt") != 0666 ||
                                 mode_of(root / "notes.txt") != 0666)) {
        wrong += fmt::format("a mode outside the game's folder changed: Shared {:o}, Shared/a.txt {:o}, notes.txt {:o}",
                             mode_of(root / "Shared"), mode_of(root / "Shared" / "a.txt"), mode_of(root / "notes.txt"));
      }
      return wrong.empty() ? std::string("as expected") : wrong;
    });
    if (said == "no mounts of its own") GTEST_SKIP() << "this account may not have mounts of its own here";
    EXPECT_EQ(said, "as expected");
    if (c.outside.empty()) {
      EXPECT_EQ(mode_of(game / "data"), 0755u) << "the game's own folder was left open";
    }
  }
}

}  // namespace
}  // namespace tarvo::launcher
