// What the engine writes in a game folder is closed to other accounts whatever the umask, and
// what another account left in the staging area is never taken as the player's: a staged file
// or done.log another account owns or may write is made anew, and the folder's lock file is the
// player's alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "game_builds.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/update.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;

// Sets the process's umask for its lifetime.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

struct Entry {
  mode_t mode = 0;
  uid_t owner = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
  friend void PrintTo(const Entry& e, std::ostream* out) { *out << "mode 0" << std::oct << e.mode << std::dec << " owner " << e.owner; }
};

Entry entry_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, static_cast<uid_t>(-1)};
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid};
}

std::map<std::string, mode_t> modes_of(const fs::path& base, const std::vector<std::string>& paths) {
  std::map<std::string, mode_t> modes;
  for (const std::string& path : paths) modes[path] = entry_of(path.empty() ? base : base / path).mode;
  return modes;
}

UpdateOptions options(JobKind kind) {
  UpdateOptions o;
  o.channel = "live";
  o.download_workers = 2;
  o.threads = 2;
  o.kind = kind;
  return o;
}

Result<UpdateReport> install(const fs::path& game, DownloadSource& source, const pack::ManifestRef& ref) {
  return run_update(game, source, std::make_shared<const Manifest>(ref.manifest),
                    std::make_shared<const std::vector<std::uint8_t>>(ref.bytes), options(JobKind::Install),
                    std::make_shared<TransferControl>(), {});
}

const Files kBuild = {{"bin/game", test::random_text(20000, 11)},
                      {"tools/run.sh", "#!/bin/sh\n"},
                      {"data/world.pak", test::random_text(30000, 12)}};

pack::ManifestRef build_v1(test::BuildServer& server) {
  pack::BuildSpec spec = test::build_spec("v1", kBuild);
  spec.exe = "bin/game";
  spec.executables = {"tools/run.sh"};
  return test::build_with(server.root(), spec);
}

TEST(FileModes, EverythingAnInstallWritesHasAFixedModeUnderUmask002) {
  const Umask umask(002);  // a desktop that gives each account a group of its own
  test::BuildServer server;
  const auto ref = build_v1(server);
  test::TempDir dir;
  const fs::path game = dir / "games/mirandel";
  const fs::path staging = build_staging_dir(game, "v1");

  test::HookedSource source(server.root());
  std::map<std::string, mode_t> while_staging;
  std::once_flag first;
  source.before = [&](std::size_t, std::string_view) -> std::optional<CoreError> {
    std::call_once(first, [&] {
      while_staging = modes_of(staging, {"", "files", "files/bin", "files/bin/game", "files/tools/run.sh",
                                         "files/data/world.pak", "done.log", "manifest.json.zst"});
    });
    return std::nullopt;
  };
  auto installed = install(game, source, ref);
  ASSERT_TRUE(installed) << installed.error().display();
  // Staged files are the player's alone until the commit gives them the build's modes.
  EXPECT_EQ(while_staging, (std::map<std::string, mode_t>{{"", 0755},
                                                          {"files", 0755},
                                                          {"files/bin", 0755},
                                                          {"files/bin/game", 0600},
                                                          {"files/tools/run.sh", 0600},
                                                          {"files/data/world.pak", 0600},
                                                          {"done.log", 0600},
                                                          {"manifest.json.zst", 0644}}));
  auto lock = lock_game_folder(game);
  ASSERT_TRUE(lock) << lock.error().display();
  EXPECT_EQ(modes_of(game, {"", "bin", "bin/game", "tools/run.sh", "data", "data/world.pak", ".tarvo",
                            ".tarvo/state.json", ".tarvo/manifest.json.zst", ".tarvo/launcher.lock"}),
            (std::map<std::string, mode_t>{{"", 0755},
                                           {"bin", 0755},
                                           {"bin/game", 0755},
                                           {"tools/run.sh", 0755},
                                           {"data", 0755},
                                           {"data/world.pak", 0644},
                                           {".tarvo", 0755},
                                           {".tarvo/state.json", 0644},
                                           {".tarvo/manifest.json.zst", 0644},
                                           {".tarvo/launcher.lock", 0600}}));
}

TEST(FileModes, RecordsAndFoldersHaveFixedModesUnderUmask002) {
  const Umask umask(002);
  test::TempDir dir;
  const fs::path old_temp = dir / ("runs.json.tmp" + std::to_string(::getpid()));
  test::write_file(old_temp, "left by an earlier run");
  ASSERT_EQ(::chmod(old_temp.c_str(), 0666), 0);
  ASSERT_TRUE(write_file_replace(dir / "commit.json", std::string_view("{}")));
  ASSERT_TRUE(write_file_replace(dir / "tickets.json", std::string_view("[]"), FileAccess::OwnerOnly));
  ASSERT_TRUE(write_record_replace(dir / "runs.json", "[]", kRecordFileLimit));
  ASSERT_TRUE(create_folder_durable(dir / "a/b"));
  ASSERT_TRUE(create_folder(dir / "c"));
  EXPECT_EQ(modes_of(dir.path(), {"commit.json", "tickets.json", "runs.json", "a", "a/b", "c"}),
            (std::map<std::string, mode_t>{
                {"commit.json", 0644}, {"tickets.json", 0600}, {"runs.json", 0644}, {"a", 0755}, {"a/b", 0755}, {"c", 0755}}));
}

// A file `content` made by the other account in `drop` (a folder it may write), then moved to
// `target` by this process, keeping its owner: what another account leaves in a game folder.
bool plant_as_other_account(const fs::path& drop, const fs::path& target, const std::string& content, mode_t mode) {
  const std::string made = (drop / "planted").string();
  const bool planted = test::as_other_account([&] {
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    const bool written = fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return written && ::fchmod(fd, mode) == 0 && ::close(fd) == 0;
  });
  if (!planted) return false;
  fs::create_directories(target.parent_path());
  return ::rename(made.c_str(), target.c_str()) == 0;
}

TEST(FileModes, AStagedFileAnotherAccountOwnsOrMayWriteIsMadeAnew) {
  const std::string hostile(kBuild.at("bin/game").size(), 'E');  // the right size, other code
  struct Case {
    std::string name;
    // Leaves the staging folder of v1 as it is found before the install.
    std::function<bool(const fs::path& game, const fs::path& drop)> leave;
    // Whether the case needs another account's files, which needs root.
    bool other_account = true;
  };
  const auto staged = [](const fs::path& game) { return build_staging_dir(game, "v1") / "files/bin/game"; };
  const auto done_log = [](const fs::path& game) { return build_staging_dir(game, "v1") / "done.log"; };
  // The player's own staging folders, as the engine makes them.
  const auto player_folders = [](const fs::path& game) {
    return create_folder(build_staging_dir(game, "v1") / "files/bin").has_value();
  };
  const std::vector<Case> cases = {
      {"another account's staged program named in done.log",
       [&](const fs::path& game, const fs::path& drop) {
         if (!player_folders(game)) return false;
         test::write_file(done_log(game), "bin/game\n");
         ::chmod(done_log(game).c_str(), 0600);
         return plant_as_other_account(drop, staged(game), hostile, 0644);
       }},
      {"the player's staged program that others may write",
       [&](const fs::path& game, const fs::path&) {
         if (!player_folders(game)) return false;
         test::write_file(staged(game), hostile);
         test::write_file(done_log(game), "bin/game\n");
         ::chmod(done_log(game).c_str(), 0600);
         return ::chmod(staged(game).c_str(), 0666) == 0;
       },
       false},
      // Its ACL lets another account write what its mode bits keep to the player and the group.
      {"the player's staged program whose ACL lets another account write",
       [&](const fs::path& game, const fs::path&) {
         if (!player_folders(game)) return false;
         test::write_file(staged(game), hostile);
         test::write_file(done_log(game), "bin/game\n");
         ::chmod(done_log(game).c_str(), 0600);
         return ::chmod(staged(game).c_str(), 0640) == 0 && test::let_account_write(staged(game), test::kOtherAccount);
       },
       false},
      {"the player's done.log whose ACL lets another account write, naming the player's staged program",
       [&](const fs::path& game, const fs::path&) {
         if (!player_folders(game)) return false;
         test::write_file(staged(game), hostile);
         ::chmod(staged(game).c_str(), 0600);
         test::write_file(done_log(game), "bin/game\n");
         return ::chmod(done_log(game).c_str(), 0640) == 0 && test::let_account_write(done_log(game), test::kOtherAccount);
       },
       false},
      {"another account's done.log naming the player's staged program",
       [&](const fs::path& game, const fs::path& drop) {
         if (!player_folders(game)) return false;
         test::write_file(staged(game), hostile);
         ::chmod(staged(game).c_str(), 0600);
         return plant_as_other_account(drop, done_log(game), "bin/game\n", 0644);
       }},
      {"a staging area another account made",
       [&](const fs::path& game, const fs::path&) {
         fs::create_directories(state_dir(game));
         ::chmod(state_dir(game).c_str(), 0777);
         const std::string state = state_dir(game).string();
         return test::as_other_account([&] {
           // Folders and files of its own, open to everyone, as a umask of 0 makes them.
           ::umask(0);
           const std::string staging = state + "/staging", build = staging + "/v1", files = build + "/files",
                             bin = files + "/bin", program = bin + "/game", log = build + "/done.log";
           for (const std::string* folder : {&staging, &build, &files, &bin}) {
             if (::mkdir(folder->c_str(), 0777) != 0) return false;
           }
           const int p = ::open(program.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0777);
           const int l = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
           const bool ok = p >= 0 && l >= 0 && ::write(p, hostile.data(), hostile.size()) == static_cast<ssize_t>(hostile.size()) &&
                           ::write(l, "bin/game\n", 9) == 9;
           ::close(p);
           ::close(l);
           return ok;
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_account && ::geteuid() != 0) {
      std::fprintf(stderr, "skipped, files of another account need root: %s\n", c.name.c_str());
      continue;
    }
    const Umask umask(002);
    test::BuildServer server;
    const auto ref = build_v1(server);
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path drop = dir / "drop";
    fs::create_directory(drop);
    ASSERT_EQ(::chmod(drop.c_str(), 0777), 0);
    const fs::path game = dir / "game";
    fs::create_directory(game);
    ASSERT_TRUE(c.leave(game, drop));

    test::HookedSource source(server.root());
    auto installed = install(game, source, ref);
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_TRUE(test::read_file(game / "bin/game") == kBuild.at("bin/game"))
        << "the installed program is not the build's: " << test::read_file(game / "bin/game").substr(0, 16) << "...";
    EXPECT_EQ(entry_of(game / "bin/game"), (Entry{0755, ::geteuid()}));
    EXPECT_GT(installed->downloaded_bytes, 0u);
  }
}

// Waits up to 10 s for one byte on `fd`.
bool byte_arrives(int fd) {
  pollfd ready{fd, POLLIN, 0};
  char byte = 0;
  return ::poll(&ready, 1, 10'000) == 1 && ::read(fd, &byte, 1) == 1;
}

TEST(FileModes, TheLockFileIsThePlayersAlone) {
  const Umask umask(002);
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path game = dir / "game";
  const fs::path lock_file = state_dir(game) / kLockFileName;
  const std::string lock_text = lock_file.string();

  {
    auto lock = lock_game_folder(game);
    ASSERT_TRUE(lock) << lock.error().display();
    EXPECT_EQ(entry_of(lock_file), (Entry{0600, ::geteuid()}));
    if (::geteuid() != 0) GTEST_SKIP() << "another account needs root";
    EXPECT_TRUE(test::as_other_account([&] {
      return ::open(lock_text.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES;
    })) << "another account opened the lock file";
  }

  // A lock file an older launcher made open to everyone, which another account holds: it is
  // replaced by one of the player's, and the lock taken on it.
  ASSERT_EQ(::chmod(lock_file.c_str(), 0644), 0);
  struct stat old {};
  ASSERT_EQ(::stat(lock_file.c_str(), &old), 0);
  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const int holder = test::start_as_other_account([&] {
    ::close(release[1]);  // so that the test closing its end is seen here
    ::close(held[0]);
    const int fd = ::open(lock_text.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    char byte = 1;
    if (::write(held[1], &byte, 1) != 1) return false;
    return ::read(release[0], &byte, 1) >= 0;  // until the test closes its end
  });
  ::close(held[1]);
  ::close(release[0]);
  ASSERT_TRUE(byte_arrives(held[0])) << "the other account did not take the old lock";
  auto lock = lock_game_folder(game);
  ::close(release[1]);
  ::close(held[0]);
  EXPECT_TRUE(test::finish_other_account(holder));
  ASSERT_TRUE(lock) << lock.error().display();
  struct stat now {};
  ASSERT_EQ(::fstat(lock->get(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_EQ(entry_of(lock_file), (Entry{0600, ::geteuid()}));
}

// The other account takes the old lock, hands its descriptor to a child and exits: the kernel's
// lock table names a process that is gone, and the lock is still held. The file is replaced
// all the same.
TEST(FileModes, AnOldLockFileHeldThroughAChildOfAGoneProcessIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account needs root";
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path game = dir / "game";
  const fs::path lock_file = state_dir(game) / kLockFileName;
  const std::string lock_text = lock_file.string();
  ASSERT_TRUE(lock_game_folder(game));
  ASSERT_EQ(::chmod(lock_file.c_str(), 0644), 0);
  struct stat old {};
  ASSERT_EQ(::stat(lock_file.c_str(), &old), 0);

  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const int taker = test::start_as_other_account([&] {
    ::close(release[1]);
    ::close(held[0]);
    const int fd = ::open(lock_text.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    const long child = ::syscall(SYS_fork);
    if (child < 0) return false;
    if (child == 0) {
      // Holds the lock until the test closes its end of the pipe.
      char byte = 0;
      ::close(held[1]);
      (void)::read(release[0], &byte, 1);
      ::_exit(0);
    }
    char byte = 1;
    return ::write(held[1], &byte, 1) == 1;
  });
  ::close(held[1]);
  ::close(release[0]);
  ASSERT_TRUE(byte_arrives(held[0])) << "the other account did not take the old lock";
  ::close(held[0]);
  // The taker is gone (and reaped); its child holds the lock.
  ASSERT_TRUE(test::finish_other_account(taker));
  {
    const platform::UniqueFd probe(::open(lock_text.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_NE(::flock(probe.get(), LOCK_EX | LOCK_NB), 0) << "the child does not hold the old lock";
  }

  auto lock = lock_game_folder(game);
  ::close(release[1]);
  ASSERT_TRUE(lock) << lock.error().display();
  struct stat now {};
  ASSERT_EQ(::fstat(lock->get(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_EQ(entry_of(lock_file), (Entry{0600, ::geteuid()}));
}

}  // namespace
}  // namespace tarvo::core
