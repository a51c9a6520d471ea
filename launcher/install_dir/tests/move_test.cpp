// Moving and uninstalling real installs: the same folder written another way, folders inside
// or around the install, a rename within the file system (into a missing or an empty folder),
// a move job into a folder that holds files or onto another file system, a refused move job,
// the folder lock held by another process, and what an uninstall deletes, keeps and writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sched.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher_state.hpp"
#include "apply_support.hpp"
#include "btrfs_disk.hpp"
#include "exfat_disk.hpp"
#include "game_builds.hpp"
#include "launcher_fixture.hpp"
#include "lock_holder.hpp"
#include "failing_calls.hpp"
#include "small_data_disk.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/jobs/carry_player_files.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/launcher/folder_states/install_folder_states.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/system.hpp"
#include "tarvo/platform/unique_fd.hpp"
#include "tarvo/testing/traced_child.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// Longest a call of the launcher may take here before the test calls it stuck.
constexpr std::chrono::seconds kStuck{30};

// Runs `body` on a thread of its own and waits at most kStuck for it. A body still running then
// cannot be stopped and would hold the test until ctest's limit, so the test program ends at
// once, saying what did not end.
void within_deadline(std::string_view what, const std::function<void()>& body) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::thread runner([&] {
    body();
    ended.set_value();
  });
  if (done.wait_for(kStuck) != std::future_status::ready) {
    std::fprintf(stderr, "%.*s did not end within %lld s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<long long>(kStuck.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
}

// A drive of its own (a small tmpfs) at `mount_point`, which can go away and come back with its
// files, leaving its mount point behind as an empty folder as an unplugged disk does. The tmpfs
// stays mounted at a hidden folder of its own (test::SmallDataDisk: for an ordinary user the
// whole test runs again in a mount namespace of its own, and ran_apart() tells the body to
// stop); the mount point is a bind of it.
class AwayDrive {
 public:
  AwayDrive(const fs::path& hidden, fs::path mount_point)
      : hidden_(make_folder(hidden)), mount_point_(make_folder(std::move(mount_point))), disk_(hidden_) {
    if (disk_.mounted()) back();
  }
  ~AwayDrive() {
    if (present_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  AwayDrive(const AwayDrive&) = delete;
  AwayDrive& operator=(const AwayDrive&) = delete;

  bool ran_apart() const { return disk_.ran_apart(); }
  bool mounted() const { return present_; }
  std::string why() const { return why_.empty() ? disk_.why() : why_; }
  void away() {
    ASSERT_EQ(::umount2(mount_point_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    present_ = false;
  }
  void back() {
    if (::mount(hidden_.c_str(), mount_point_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::strerror(errno);
      return;
    }
    present_ = true;
  }
  // What the drive holds, seen whether it is there or away.
  const fs::path& files() const { return hidden_; }

 private:
  static fs::path make_folder(fs::path folder) {
    fs::create_directories(folder);
    return folder;
  }

  fs::path hidden_;
  fs::path mount_point_;
  test::SmallDataDisk disk_;
  bool present_ = false;
  std::string why_;
};

const test::Files kFiles = {{"bin/game", "game v1"}, {"data/a.bin", "alpha"}, {"data/b.bin", "beta"}};

constexpr std::string_view kLockText =
    "Another Tarvo Launcher is updating this game folder right now. Try again when it has finished.";

class MoveAndUninstall : public ::testing::Test {
 protected:
  MoveAndUninstall() {
    pack::BuildSpec spec = test::build_spec("b1", kFiles);
    spec.exe = "bin/game";
    v1_ = test::build_with(server_.path(), spec);
    fixture_.config.cdn = {server_.path().string()};
    fixture_.config.trusted_keys = {key_.trusted_key()};
  }

  ~MoveAndUninstall() override { finish_jobs(); }

  void SetUp() override {
    ASSERT_TRUE(test::publish_channel(server_.path(), platform(), key_, "live", "b1", 1));

    start();
    ASSERT_TRUE(launcher_);
  }

  // A launcher over the fixture's data folder, as a new start of the program makes it.
  void start() {
    launcher_ = fixture_.start();
    if (!launcher_) return;
    launcher_state(*launcher_).services.executable_running = [this](const fs::path& exe) {
      return running_ && exe == *running_;
    };
    launcher_state(*launcher_).services.volumes = &roomy_;
    // Job threads wait until finish_jobs, so a test sees the settings as the job will find them.
    launcher_state(*launcher_).services.start_thread =
        [this](std::string, std::function<void()> body) -> std::expected<void, std::string> {
      pending_.push_back(std::move(body));
      return {};
    };
  }

  static std::string platform() { return std::string(platform::platform_word()); }

  // How a move's end killed at each step names its copies in the new folder: unnamed files, parts
  // renamed where there are none, or a real exFAT drive (none, no links, no rename that refuses
  // to replace); or a move off such a drive, whose old copy and its state folder go from it. The
  // body of the tests of such kills.
  enum class Naming { Unnamed, Parts, ExfatDrive, OffExfatDrive };
  void kill_a_move_end_at_each_step(Naming naming);

  // The build installed in `folder`, chosen as the game's folder and checked; `own`: the folder
  // held nothing else at the install.
  void install(const fs::path& folder, bool own = true) {
    test::install_build(folder, v1_, kFiles, own);
    launcher_->set_install_dir("mirandel", folder);
    refresh_game_blocking(*launcher_, "mirandel");
  }

  // A folder where the build has a file: the copy of the game in `folder` cannot be deleted
  // whole until it goes.
  static void block_deletion_of(const fs::path& folder) {
    fs::remove(folder / "data" / "b.bin");
    test::write_file(folder / "data" / "b.bin" / "kept", "x");
  }

  // Makes the entry `path` impossible to delete or move, or lets it go again: immutable for root,
  // the folder it is in closed to writing for the player. False when this system cannot.
  static bool hold_undeletable(const fs::path& path, bool held) {
    if (::geteuid() != 0) return ::chmod(path.parent_path().c_str(), held ? 0555 : 0755) == 0;
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    int flags = 0;
    if (!fd.ok() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = held ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }

  // Lets everything below `folder` go again, wherever a test's undeletable entries ended up, so a
  // failed test still leaves nothing behind.
  struct LetGo {
    fs::path folder;
    ~LetGo() {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec)) continue;
        if (::geteuid() == 0) {
          hold_undeletable(it->path(), false);
        } else if (it->is_directory(ec)) {
          ::chmod(it->path().c_str(), 0755);
        }
      }
    }
  };

  void finish_jobs() {
    for (auto& body : pending_) {
      std::thread t(std::move(body));
      t.join();
    }
    pending_.clear();
  }

  std::string settings_file() const { return test::read_file(launcher_->settings_path()); }
  GameSettings on_disk() const { return load_settings(launcher_->settings_path()).games["mirandel"]; }
  GameRuntime runtime() const {
    return launcher_state(*launcher_).runtime.with([](const RuntimeTable& t) { return t.at("mirandel"); });
  }
  std::string state() const { return core::json::to_compact(game_view(*launcher_, "mirandel").state); }
  std::expected<MoveOutcome, std::string> move(const fs::path& folder) {
    return move_install_blocking(*launcher_, "mirandel", folder.string());
  }

  static constexpr std::string_view kReady = R"({"kind":"ready","installedVersion":"b1"})";

  test::TempDir server_;
  test::TempDir root_;
  pack::SigningKey key_ = pack::SigningKey::generate("server-key");
  test::LauncherFixture fixture_;
  LauncherPtr launcher_;
  pack::ManifestRef v1_;
  ListedVolumes roomy_{{ListedVolume{"/", "", 1ull << 40, 1ull << 41}}};
  ListedVolumes full_{{ListedVolume{"/", "", 0, 1ull << 41}}};
  std::vector<std::function<void()>> pending_;
  std::optional<fs::path> running_;  // the executable a process runs, as the probe sees it
};

TEST_F(MoveAndUninstall, BothAreRefusedWhileTheGameIsBusyOrNotInstalled) {
  EXPECT_EQ(move(root_ / "new").error(), "The game is not installed.");
  fs::create_directories(root_ / "empty");
  launcher_->set_install_dir("mirandel", root_ / "empty");
  EXPECT_EQ(move(root_ / "new").error(), "The game is not installed.") << "no installed manifest";

  install(root_ / "game");
  for (const bool playing : {false, true}) {
    launcher_state(*launcher_).runtime.with([&](RuntimeTable& t) {
      t["mirandel"].job = playing ? std::nullopt : std::optional(JobKind::Update);
      t["mirandel"].playing_since = playing ? std::optional<std::string>("2026-01-01T00:00:00Z") : std::nullopt;
    });
    EXPECT_EQ(move(root_ / "new").error(), "Close the game and let downloads finish before moving it.");
    EXPECT_EQ(uninstall_game_blocking(*launcher_, "mirandel").error(),
              "Close the game and stop downloads before uninstalling.");
  }
  EXPECT_EQ(test::tree_of(root_ / "game"), test::tree_of_build(kFiles));
  EXPECT_FALSE(fs::exists(root_ / "new"));
}

TEST_F(MoveAndUninstall, TheCurrentFolderWrittenAnotherWayIsUnchanged) {
  install(root_ / "game");
  fs::create_directory_symlink(root_ / "game", root_ / "alias");
  const std::string before = settings_file();
  for (const std::string& written : {(root_ / "game").string() + "/", (root_ / "game").string() + "//",
                                     "  " + (root_ / "game").string() + " ", (root_ / "alias").string()}) {
    const auto outcome = move_install_blocking(*launcher_, "mirandel", written);
    ASSERT_TRUE(outcome) << written << ": " << outcome.error();
    EXPECT_EQ(move_outcome_json(*outcome), R"({"kind":"unchanged"})") << written;
  }
  EXPECT_EQ(settings_file(), before);
  EXPECT_TRUE(pending_.empty());
  EXPECT_EQ(test::tree_of(root_ / "game"), test::tree_of_build(kFiles));
}

TEST_F(MoveAndUninstall, AFolderInsideOrAroundTheInstallIsRefusedButASiblingIsNot) {
  const fs::path current = root_ / "Games" / "Mirandel";
  install(current);
  fs::create_directory_symlink(root_ / "Games", root_ / "link");
  for (const fs::path& target :
       {current / "New", root_ / "Games", root_.path(), root_ / "link" / "Mirandel" / "sub"}) {
    EXPECT_EQ(move(target).error(), "Pick a folder outside the current install folder.") << target;
  }
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));

  const fs::path sibling = root_ / "Games" / "MirandelNew";
  ASSERT_EQ(move(sibling), MoveOutcome::Moved);
  EXPECT_EQ(test::tree_of(sibling), test::tree_of_build(kFiles));
  EXPECT_FALSE(fs::exists(current));
}

TEST_F(MoveAndUninstall, AMissingOrEmptyFolderOnTheSameFileSystemTakesTheInstallByARename) {
  // No free space at all: a rename needs none.
  launcher_state(*launcher_).services.volumes = &full_;
  for (const bool empty_target : {false, true}) {
    SCOPED_TRACE(empty_target);
    test::TempDir root;
    const fs::path current = root / "game";
    const fs::path target = root / "a" / "b" / "Mirandel";
    install(current);
    test::write_file(current / "saves" / "slot1", "mine");
    if (empty_target) fs::create_directories(target);
    const struct stat before = [&] {
      struct stat st {};
      ::stat(current.c_str(), &st);
      return st;
    }();

    ASSERT_EQ(move(target), MoveOutcome::Moved);
    EXPECT_FALSE(fs::exists(current));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "renamed, not copied";
    EXPECT_EQ(test::read_file(target / "saves" / "slot1"), "mine");
    EXPECT_EQ(on_disk().install_dir, target.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_TRUE(pending_.empty());
    EXPECT_EQ(state(), kReady) << "checked in the new folder";
  }
}

// A move is judged as a choice: the rename road too refuses a folder that other accounts could
// swap under the game (here a new folder inside a folder open to everyone), with the choice's
// own sentence, and nothing moves; the copying road refuses a folder whose bin another account
// owns and may write to, naming it.
TEST_F(MoveAndUninstall, EveryRoadJudgesTheNewFolderAsTheChoiceDoes) {
  const fs::path current = root_ / "game";
  install(current);
  const std::string before = settings_file();

  const fs::path open = root_ / "open";
  fs::create_directories(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const fs::path target = open / "Mirandel";
  const std::optional<std::string> choice = check_install_dir_blocking(*launcher_, "mirandel", target.string()).problem;
  ASSERT_TRUE(choice && choice->starts_with("Other people on this computer can change this folder.")) << *choice;
  const auto renamed = move(target);
  EXPECT_EQ(renamed ? "moved" : renamed.error(), *choice);
  EXPECT_EQ(choose_install_dir_blocking(*launcher_, "mirandel", target.string(), false).error(), *choice);
  EXPECT_FALSE(fs::exists(target));

  // Another account (an id no account uses) where it can be given one (as root); the player's
  // own bin left open would be closed by the move's job instead.
  const fs::path holding = root_ / "holding";
  test::write_file(holding / "bin" / "old", "x");
  ASSERT_EQ(::chmod((holding / "bin").c_str(), 0777), 0);
  uid_t other = 47000;
  while (::getpwuid(other) != nullptr) ++other;
  if (::chown((holding / "bin").c_str(), other, other) == 0) {
    const std::string named = fmt::format(
        "Other people on this computer can change {}/bin in this folder. Pick a folder of your own", holding.string());
    const auto moved = move(holding);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().starts_with(named)) << moved.error();
  }

  EXPECT_EQ(settings_file(), before);
  EXPECT_TRUE(pending_.empty()) << "no move job";
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));

  // The player's own empty folder in a shared folder with the sticky bit passes the choice, and
  // so the rename: nobody else may take it away or put another in its place.
  const fs::path sticky = root_ / "sticky";
  fs::create_directories(sticky / "Mirandel");
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  EXPECT_EQ(check_install_dir_blocking(*launcher_, "mirandel", (sticky / "Mirandel").string()).problem, std::nullopt);
  EXPECT_EQ(move(sticky / "Mirandel"), MoveOutcome::Moved);
  EXPECT_EQ(test::tree_of(sticky / "Mirandel"), test::tree_of_build(kFiles));
}

// The folder a rename goes into is judged again once the move holds the game folder, and the
// rename goes into the folder that judgement opened: a folder on the way that others may
// change after the check (made open to everyone here, by the tracer, at the moment the move
// takes the game folder's lock) is not moved into.
TEST_F(MoveAndUninstall, AFolderOpenedToOthersAfterTheCheckIsNotRenamedInto) {
  const fs::path current = root_ / "game";
  install(current);
  const fs::path later = root_ / "later";
  fs::create_directories(later);
  const fs::path target = later / "Mirandel";
  const std::string before = settings_file();
  // No thread of the test's launcher may run at the fork: see ARenameKilledAtAnyStep….
  launcher_.reset();
  bool checked = false;
  bool opened = false;
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        start();
        if (!launcher_) return 3;
        const auto outcome = move(target);
        if (outcome) return 1;
        return outcome.error().starts_with("Other people on this computer can change this folder.") ? 0 : 2;
      },
      [&](const test::SystemCall& call) {
        // The check's write test makes the missing folder; its lock on the game folder comes after.
        if (call.number == SYS_mkdirat && test::child_text(call.pid, call.args[1]) == "Mirandel") checked = true;
        if (checked && !opened && call.number == SYS_flock) {
          opened = ::chmod(later.c_str(), 0777) == 0;
        }
        return test::AtCall::Go;
      });
  ASSERT_TRUE(opened) << "the move never took the game folder after its check";
  EXPECT_EQ(end.exit_status, 0) << "1: moved; 2: another refusal";
  EXPECT_FALSE(fs::exists(target));
  start();
  ASSERT_TRUE(launcher_);
  EXPECT_EQ(settings_file(), before);
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
}

TEST_F(MoveAndUninstall, AFailedRenameStepLeavesTheSettingsAsTheyWere) {
  const fs::path current = root_ / "game";
  install(current);
  // An empty folder reached through a link: the link is no folder that rmdir removes, and
  // nothing behind it is removed either.
  fs::create_directories(root_ / "empty");
  fs::create_directory_symlink(root_ / "empty", root_ / "link");
  const std::string before = settings_file();

  EXPECT_EQ(move(root_ / "link").error(),
            "Could not use " + (root_ / "link").string() + ": Not a directory (os error 20)");
  EXPECT_EQ(settings_file(), before);
  EXPECT_TRUE(fs::is_directory(root_ / "empty"));
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
}

TEST_F(MoveAndUninstall, AFolderHoldingAFileGetsAMoveJob) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "new";
  install(current);
  test::write_file(target / "readme.txt", "theirs");
  // A folder of the build the player closed to others stays closed at its new place.
  ASSERT_EQ(::chmod((current / "data").c_str(), 0750), 0);

  ASSERT_EQ(move(target), MoveOutcome::Started);
  ASSERT_EQ(pending_.size(), 1u);
  EXPECT_EQ(runtime().job, JobKind::Move);
  // Written before the job runs: a launcher that stops now resumes the move.
  EXPECT_EQ(on_disk().install_dir, target.string());
  EXPECT_EQ(on_disk().moving_from, current.string());

  finish_jobs();
  test::Files expected = kFiles;
  expected["readme.txt"] = "theirs";
  EXPECT_EQ(test::tree_of(target), test::tree_of_build(expected));
  struct stat data {};
  ASSERT_EQ(::stat((target / "data").c_str(), &data), 0);
  EXPECT_EQ(data.st_mode & 07777, 0750u);
  EXPECT_FALSE(fs::exists(current / "bin" / "game"));
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  EXPECT_EQ(state(), kReady);
}

// The install lies on /dev/shm, another file system than the temporary folder's; /dev itself
// is a system folder, so the move goes from there into the temporary folder.
TEST_F(MoveAndUninstall, AnotherFileSystemGetsAMoveJobThatNeedsTheSpace) {
  struct stat shm {};
  struct stat tmp {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root_.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system beside the temporary folder";
  }
  std::string pattern = "/dev/shm/tarvo-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path other = pattern;
  const fs::path current = other / "game";
  const fs::path target = root_ / "Games" / "Mirandel";
  install(current);

  launcher_state(*launcher_).services.volumes = &full_;
  const std::string before = settings_file();
  const auto refused = move(target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Not enough space: needs ", 0), 0u) << refused.error();
  EXPECT_EQ(settings_file(), before);
  EXPECT_TRUE(pending_.empty());

  launcher_state(*launcher_).services.volumes = &roomy_;
  const auto started = move(target);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, MoveOutcome::Started);
  EXPECT_EQ(on_disk().install_dir, target.string());
  EXPECT_EQ(on_disk().moving_from, current.string());
  finish_jobs();
  EXPECT_EQ(test::tree_of(target), test::tree_of_build(kFiles));
  EXPECT_FALSE(fs::exists(current / "bin" / "game"));
  EXPECT_EQ(state(), kReady);
  fs::remove_all(other);
}

// Two mounts of one file system share a device number, yet rename(2) between them fails with
// EXDEV. A thread makes such a mount in a mount namespace of its own (the namespace is the
// thread's alone, so the machine's mount table and the launcher's other threads never see it)
// and moves from there; no process is forked while the launcher's threads run.
TEST_F(MoveAndUninstall, ARenameAcrossTwoMountsOfOneFileSystemBecomesAMoveJob) {
  const fs::path current = root_ / "game";
  install(current);
  fs::create_directories(root_ / "source");
  fs::create_directories(root_ / "mounted");
  test::write_file(root_ / "source" / "keep", "x");
  const fs::path target = root_ / "mounted" / "Games" / "Mirandel";

  bool mounted = false;
  std::expected<MoveOutcome, std::string> outcome = std::unexpected(std::string("not run"));
  bool parent_made = false;
  within_deadline("the move across two mounts", [&] {
    if (::unshare(CLONE_FS | CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((root_ / "source").c_str(), (root_ / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return;
    }
    mounted = true;
    outcome = move(target);
    parent_made = fs::is_directory(target.parent_path());
  });
  if (!mounted) GTEST_SKIP() << "no mount namespace for this thread";
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, MoveOutcome::Started) << "the move did not go on as a move job";
  EXPECT_EQ(pending_.size(), 1u);
  EXPECT_TRUE(parent_made);
  EXPECT_EQ(on_disk().install_dir, target.string());
  EXPECT_EQ(on_disk().moving_from, current.string());
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
  pending_.clear();
}

TEST_F(MoveAndUninstall, ARefusedMoveJobLeavesTheGameWhereItWas) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "new";
  install(current);
  test::write_file(target / "readme.txt", "theirs");
  // A copy of the game started outside the launcher: not busy for the move, but no job starts.
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"].exe_in_use = true; });

  EXPECT_EQ(move(target).error(), "Close the game before updating.");
  EXPECT_EQ(on_disk().install_dir, current.string());
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  EXPECT_EQ(launcher_->install_dir("mirandel"), current);
  EXPECT_TRUE(pending_.empty());
  EXPECT_EQ(test::tree_of(target), (std::map<std::string, std::string>{{"readme.txt", "theirs"}}));
}

TEST_F(MoveAndUninstall, AFolderLockedByAnotherProcessIsNeitherMovedNorUninstalled) {
  const fs::path current = root_ / "game";
  install(current);
  const std::string before = settings_file();
  {
    test::LockHolder other(current);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(move(root_ / "new").error(), kLockText);
    EXPECT_EQ(uninstall_game_blocking(*launcher_, "mirandel").error(), kLockText);
  }
  EXPECT_FALSE(fs::exists(root_ / "new"));
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
  EXPECT_EQ(settings_file(), before);
  EXPECT_TRUE(runtime().installed);
}

TEST_F(MoveAndUninstall, UninstallKeepsTheChannelThePinAndThePlayersFiles) {
  const fs::path current = root_ / "game";
  install(current);
  test::write_file(current / "saves" / "slot1", "mine");
  launcher_->change_settings([&](Settings& s) {
    s.games["mirandel"].channel = "qa";
    s.games["mirandel"].pinned_build = "b1";
    s.games["mirandel"].moving_from = (root_ / "elsewhere").string();
  });
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) {
    t["mirandel"].download_bytes = 5;
    t["mirandel"].interrupted_job = JobKind::Update;
    t["mirandel"].job_error = UserError{"io", "failed", true, false};
  });

  const auto view = uninstall_game_blocking(*launcher_, "mirandel");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(test::tree_of(current), (std::map<std::string, std::string>{{"saves/", ""}, {"saves/slot1", "mine"}}));
  const GameSettings kept = on_disk();
  EXPECT_EQ(kept.install_dir, std::nullopt);
  EXPECT_EQ(kept.channel, "qa");
  EXPECT_EQ(kept.pinned_build, "b1");
  EXPECT_EQ(kept.moving_from, std::nullopt) << "a move whose old folder holds nothing ends";
  const GameRuntime r = runtime();
  EXPECT_FALSE(r.installed);
  EXPECT_FALSE(r.interrupted_job);
  EXPECT_FALSE(r.progress);
  EXPECT_FALSE(view->installed);
}

// The uninstall's answer names what of the player's stayed in the folder, and its size: the
// first names, how many, and every byte below them, links not followed.
TEST_F(MoveAndUninstall, WhatStayedAfterAnUninstallIsNamedWithItsSize) {
  const fs::path current = root_ / "game";
  install(current);
  test::write_file(current / "replays" / "cup.rep", std::string(3000, 'r'));
  test::write_file(current / "replays" / "old" / "a" / "b" / "first.rep", std::string(200, 'r'));
  test::write_file(current / "saves" / "slot1", "mine");
  test::write_file(current / "user.cfg", "fov=90\n");
  test::write_file(current / "zz-notes.txt", "x");
  test::write_file(root_ / "outside.bin", std::string(5000, 'o'));
  fs::create_symlink(root_ / "outside.bin", current / "zz-link");

  ASSERT_TRUE(uninstall_game_blocking(*launcher_, "mirandel"));
  const LeftInFolder left = left_in_folder(current);
  EXPECT_EQ(left.folder, current.string());
  EXPECT_EQ(left.names, (std::vector<std::string>{"replays/", "saves/", "user.cfg"}));
  EXPECT_EQ(left.count, 5u);
  EXPECT_EQ(left.bytes, 3000u + 200u + 4u + 7u + 1u);
  const std::string answer = uninstalled_json(GameView{}, left);
  EXPECT_TRUE(answer.starts_with(R"({"view":{)")) << answer;
  EXPECT_TRUE(answer.ends_with(R"(,"names":["replays/","saves/","user.cfg"],"count":5,"bytes":3212}})")) << answer;

  // A folder the uninstall emptied, or one that is gone, left nothing.
  EXPECT_EQ(left_in_folder(root_ / "gone").count, 0u);
}

TEST_F(MoveAndUninstall, UninstallWithoutAFolderWritesTheSettingsAndChecks) {
  fs::remove(launcher_->settings_path());
  const auto view = uninstall_game_blocking(*launcher_, "mirandel");
  ASSERT_TRUE(view) << view.error();
  ASSERT_TRUE(fs::exists(launcher_->settings_path()));
  EXPECT_EQ(load_settings(launcher_->settings_path()).games.count("mirandel"), 0u) << "no entry is made";
  EXPECT_TRUE(runtime().channel_build) << "the game was checked";
  EXPECT_EQ(state_kind(view->state), "notInstalled");
}

// Any copy of the game (the main one, an extra window, one started outside the launcher) holds
// its files: neither road of a move nor an uninstall goes ahead, and nothing changes.
TEST_F(MoveAndUninstall, ARunningCopyOfTheGameStopsEveryMoveAndTheUninstall) {
  const fs::path current = root_ / "game";
  install(current);
  test::write_file(root_ / "full" / "readme.txt", "theirs");
  running_ = current / "bin" / "game";
  const std::string before = settings_file();
  const std::string in_use = (current / "bin" / "game").string() + " is in use; close the game and try again";

  EXPECT_EQ(move(root_ / "new").error(), in_use) << "the rename road";
  EXPECT_EQ(move(root_ / "full").error(), in_use) << "the copying road";
  EXPECT_EQ(uninstall_game_blocking(*launcher_, "mirandel").error(), in_use);
  EXPECT_TRUE(pending_.empty());
  EXPECT_EQ(settings_file(), before);
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
  EXPECT_FALSE(fs::exists(root_ / "new"));

  running_.reset();
  EXPECT_EQ(move(root_ / "new"), MoveOutcome::Moved);
}

// The folders a rename makes for its new place are flushed in their parents before the
// settings name the new folder: without it a file system without a journal may lose them
// after a power cut while settings.json already points inside.
TEST_F(MoveAndUninstall, TheFoldersMadeForARenameAreOnDiskBeforeTheSettingsNameThem) {
  const fs::path current = root_ / "game";
  install(current);
  std::set<std::string> flushed;
  bool saw_save = false;
  // No thread of the test's launcher may run at the fork: see ARenameKilledAtAnyStep….
  launcher_.reset();
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        start();
        return launcher_ && move(root_ / "a" / "b" / "Mirandel") == MoveOutcome::Moved ? 0 : 1;
      },
      [&](const test::SystemCall& call) {
        if (call.number == SYS_fsync || call.number == SYS_fdatasync) {
          flushed.insert(test::descriptor_path(call.pid, call.args[0]));
        }
        const auto renames = test::rename_calls();
        if (std::find(renames.begin(), renames.end(), call.number) != renames.end()) {
          saw_save = true;
          return test::AtCall::Kill;  // the intent's save: what was flushed before it is all that counts
        }
        return test::AtCall::Go;
      });
  ASSERT_TRUE(end.killed && saw_save) << "the move never saved its intent";
  EXPECT_TRUE(flushed.contains(root_.path().string())) << ::testing::PrintToString(flushed);
  EXPECT_TRUE(flushed.contains((root_ / "a").string())) << ::testing::PrintToString(flushed);
}

// The data folder on a full disk (a small tmpfs, filled up), the game on another file system:
// neither road of a move starts when its intent cannot be saved, the player reads why, and a new
// start once there is room finds the game where it was.
TEST_F(MoveAndUninstall, AMoveWhoseIntentCannotBeSavedDoesNotStart) {
  const test::SmallDataDisk disk(fixture_.data());
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the data folder is not permitted here: " << disk.why();
  const fs::path current = root_ / "game";
  install(current);
  const std::string before = settings_file();
  disk.fill();
  test::write_file(root_ / "full" / "readme.txt", "theirs");

  for (const fs::path& target : {root_ / "renamed", root_ / "full"}) {
    SCOPED_TRACE(target.filename().string());
    const auto refused = move(target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("Could not save the settings: ", 0), 0u) << refused.error();
    EXPECT_NE(refused.error().find("No space left on device"), std::string::npos) << refused.error();
    EXPECT_EQ(settings_file(), before);
    EXPECT_EQ(launcher_->install_dir("mirandel"), current);
    EXPECT_EQ(launcher_->settings().games["mirandel"].moving_from, std::nullopt);
    EXPECT_TRUE(pending_.empty()) << "no move job";
    EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
  }
  EXPECT_FALSE(fs::exists(root_ / "renamed"));
  EXPECT_EQ(test::tree_of(root_ / "full"), (std::map<std::string, std::string>{{"readme.txt", "theirs"}}));

  disk.free();
  start();
  ASSERT_TRUE(launcher_);
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(on_disk().install_dir, current.string());
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
  EXPECT_EQ(state(), kReady);
}

// An uninstall whose last step, forgetting the folder, cannot be saved: the build is gone, the
// player reads why, and this session names the same folder as the settings on disk, which the
// next start finds empty.
TEST_F(MoveAndUninstall, AnUninstallThatCannotSaveItsEndSaysSoAndKeepsTheSettingsAsOnDisk) {
  const test::SmallDataDisk disk(fixture_.data());
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the data folder is not permitted here: " << disk.why();
  const fs::path current = root_ / "game";
  install(current);
  test::write_file(current / "saves" / "slot1", "mine");
  const std::string before = settings_file();
  disk.fill();

  const auto refused = uninstall_game_blocking(*launcher_, "mirandel");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Could not save the settings: ", 0), 0u) << refused.error();
  EXPECT_NE(refused.error().find("No space left on device"), std::string::npos) << refused.error();
  EXPECT_EQ(test::tree_of(current), (std::map<std::string, std::string>{{"saves/", ""}, {"saves/slot1", "mine"}}));
  EXPECT_EQ(settings_file(), before);
  EXPECT_EQ(launcher_->install_dir("mirandel"), current) << "this session agrees with the settings on disk";
  EXPECT_EQ(core::json::to_compact(game_view(*launcher_, "mirandel").state).rfind(R"({"kind":"notInstalled")", 0), 0u);

  disk.free();
  start();
  ASSERT_TRUE(launcher_);
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(launcher_->install_dir("mirandel"), current);
  EXPECT_EQ(state().rfind(R"({"kind":"notInstalled")", 0), 0u) << state();
}

// A kill at each rename the rename road makes (saving its intent, the folder's rename, saving
// the new folder; past the last one the move ends), then a new start: the settings name the one
// folder that holds the whole game, and nothing else moved.
TEST_F(MoveAndUninstall, ARenameKilledAtAnyStepIsFoundByTheNextStart) {
  std::set<std::string> holders;
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE("killed at rename " + std::to_string(nth));
    test::TempDir root;
    const fs::path current = root / "game";
    const fs::path target = root / "a" / "Mirandel";
    install(current);
    test::write_file(current / "saves" / "slot1", "mine");
    test::write_file(root / "beside.txt", "theirs");

    // No thread of the test's launcher may run at the fork (its publisher wakes on every view
    // it is given): a lock such a thread held then would be held for good in the child.
    launcher_.reset();
    const test::TracedEnd end = test::run_traced_child(
        [&] {
          start();
          return launcher_ && move(target) == MoveOutcome::Moved ? 0 : 1;
        },
        test::kill_at_nth_call(test::rename_calls(), nth));
    ASSERT_TRUE(end.killed || end.exit_status == 0) << "the move failed in the child";
    start();
    ASSERT_TRUE(launcher_);
    refresh_game_blocking(*launcher_, "mirandel");

    const bool renamed = fs::exists(target);
    const fs::path holder = renamed ? target : current;
    holders.insert(holder.filename().string());
    test::Files expected = kFiles;
    expected["saves/slot1"] = "mine";
    EXPECT_EQ(test::tree_of(holder), test::tree_of_build(expected));
    EXPECT_FALSE(fs::exists(renamed ? current : target));
    EXPECT_EQ(on_disk().install_dir, holder.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_EQ(test::read_file(root / "beside.txt"), "theirs");
    EXPECT_EQ(state(), kReady);
    // The rename's own answer told a move that ran through; one the start finished is told there.
    const std::optional<std::string> told =
        end.killed && renamed ? std::optional(finished_at_start_text(target.string())) : std::nullopt;
    EXPECT_EQ(take_untold_move_note(*launcher_, "mirandel"), told);
  }
  EXPECT_EQ(holders, (std::set<std::string>{"game", "Mirandel"})) << "the kills fell before and after the rename";
}

// A copying move stopped before its job staged anything (here: the job took the folder's lock
// and no more): the next start finds the game whole in the old folder and takes away what the
// move made in the new one.
TEST_F(MoveAndUninstall, ACopyingMoveStoppedBeforeStagingStaysInTheOldFolder) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "full";
  install(current);
  test::write_file(target / "readme.txt", "theirs");
  ASSERT_EQ(move(target), MoveOutcome::Started);
  pending_.clear();
  test::write_file(core::state_dir(target) / "launcher.lock", "");
  fs::create_directories(core::staging_dir(target));

  start();
  ASSERT_TRUE(launcher_);
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(on_disk().install_dir, current.string());
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
  EXPECT_EQ(test::tree_of(target), (std::map<std::string, std::string>{{"readme.txt", "theirs"}}));
  EXPECT_FALSE(fs::exists(core::state_dir(target)));
  EXPECT_EQ(state(), kReady);
}

// Every file under `folder`, the state folder's included: path -> content.
std::map<std::string, std::string> whole_tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), folder).string()] = test::read_file(entry.path());
  }
  return tree;
}

// A move into a folder that holds an earlier install of the game (intact, or with a file gone),
// stopped before it staged anything: whether its job never ran or had recorded the build it
// makes, the next start keeps the game where it was and leaves the earlier install as it found
// it. That install's state is no commit of this move.
TEST_F(MoveAndUninstall, AMoveIntoAnEarlierInstallStoppedBeforeStagingKeepsTheGameWhereItWas) {
  const test::Files old_files = {{"bin/game", "game v0"}, {"data/a.bin", "old alpha"}};
  pack::BuildSpec spec = test::build_spec("b0", old_files);
  spec.exe = "bin/game";
  const pack::ManifestRef v0 = test::build_with(server_.path(), spec);
  for (const bool damaged : {false, true}) {
    for (const bool recorded : {false, true}) {
      SCOPED_TRACE(std::string(damaged ? "damaged" : "intact") + (recorded ? ", build recorded" : ""));
      test::TempDir root;
      const fs::path current = root / "game";
      const fs::path target = root / "older";
      install(current);
      test::install_build(target, v0, old_files);
      if (damaged) fs::remove(target / "data" / "a.bin");
      const auto current_before = whole_tree(current);
      const auto target_before = whole_tree(target);

      ASSERT_EQ(move(target), MoveOutcome::Started);
      pending_.clear();
      if (recorded) launcher_->change_settings([](Settings& s) { s.games["mirandel"].moving_build = "b1"; });
      EXPECT_EQ(launcher_->installed_folder("mirandel"), current) << "not committed";

      start();
      ASSERT_TRUE(launcher_);
      refresh_game_blocking(*launcher_, "mirandel");
      EXPECT_EQ(on_disk().install_dir, current.string());
      EXPECT_EQ(on_disk().moving_from, std::nullopt);
      EXPECT_EQ(on_disk().moving_build, std::nullopt);
      EXPECT_EQ(whole_tree(current), current_before);
      EXPECT_EQ(whole_tree(target), target_before);
      EXPECT_EQ(state(), kReady);
    }
  }
}

// A copying move stopped after its commit, before it removed the old install: the next start
// moves the player's files into the new folder, removes the build's files from the old folder
// (and the folder, then empty) and ends the move.
TEST_F(MoveAndUninstall, ACopyingMoveStoppedAfterItsCommitIsEndedByTheNextStart) {
  // The build recorded by the job, or a settings file from before moves recorded their build:
  // then the same build whole in both folders is the committed move.
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded);
    const fs::path current = root_ / (recorded ? "recorded" : "unrecorded") / "game";
    const fs::path target = root_ / (recorded ? "recorded" : "unrecorded") / "full";
    install(current);
    test::write_file(current / "saves" / "slot1", "mine");
    test::write_file(target / "readme.txt", "theirs");
    ASSERT_EQ(move(target), MoveOutcome::Started);
    pending_.clear();
    // What the job does: it records the build it makes, then commits it.
    launcher_->change_settings([&](Settings& s) {
      if (recorded) {
        s.games["mirandel"].moving_build = "b1";
      } else {
        s.games["mirandel"].moving_build.reset();
      }
    });
    ASSERT_EQ(settings_file().find("movingBuild") == std::string::npos, !recorded);
    test::install_build(target, v1_, kFiles, false);

    start();
    ASSERT_TRUE(launcher_);
    refresh_game_blocking(*launcher_, "mirandel");
    EXPECT_EQ(on_disk().install_dir, target.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_FALSE(fs::exists(current)) << "the save went along, and the old folder with it";
    test::Files expected = kFiles;
    expected["readme.txt"] = "theirs";
    expected["saves/slot1"] = "mine";
    EXPECT_EQ(test::tree_of(target), test::tree_of_build(expected)) << "the player's save went along";
    EXPECT_EQ(state(), kReady);
    // Nothing stayed behind, and the move is told all the same: the player asked for it before the stop.
    EXPECT_EQ(game_view(*launcher_, "mirandel").move_note, finished_at_start_text(target.string()));
  }
}

// A move into a folder that already held its build records none of its own; once its job has
// succeeded, the new folder is the game's, also while the old copy cannot be deleted yet.
TEST_F(MoveAndUninstall, AMoveThatFoundItsBuildInTheNewFolderEndsThereWhenItsJobSucceeds) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "full";
  install(current);
  test::install_build(target, v1_, kFiles, false);
  test::write_file(target / "readme.txt", "theirs");
  ASSERT_EQ(move(target), MoveOutcome::Started);
  block_deletion_of(current);
  finish_jobs();
  ASSERT_EQ(on_disk().moving_from, current.string()) << "the old copy is still to be deleted";
  EXPECT_EQ(launcher_->installed_folder("mirandel"), target);
  EXPECT_EQ(on_disk().moving_build, "b1");

  start();
  ASSERT_TRUE(launcher_);
  EXPECT_EQ(on_disk().install_dir, target.string()) << "the next start keeps the new folder";
  EXPECT_EQ(launcher_->installed_folder("mirandel"), target);
}

// A copying move commits, but its old copy cannot be deleted (a folder stands where the build has
// a file), so movingFrom stays; then a new move. While the old copy still cannot go, the new move
// is refused and nothing changes; once it can, the earlier move is finished first and the new one
// starts from the committed folder. No copy is ever left that no setting names.
TEST_F(MoveAndUninstall, AMoveWaitingToDeleteItsOldCopyIsFinishedOrRefusesANewMove) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "full";
  const fs::path third = root_ / "third";
  install(current);
  test::write_file(target / "readme.txt", "theirs");
  ASSERT_EQ(move(target), MoveOutcome::Started);
  block_deletion_of(current);
  finish_jobs();
  ASSERT_EQ(on_disk().install_dir, target.string());
  ASSERT_EQ(on_disk().moving_from, current.string()) << "the old copy is still to be deleted";
  const std::string before = settings_file();

  const auto refused = move(third);
  ASSERT_FALSE(refused) << "the move went ahead";
  EXPECT_EQ(refused.error(), fmt::format("The copy of the game left in {} by the last move could not be removed: {} "
                                         "could not be deleted. Remove it, then try again.",
                                         current.string(), (current / "data" / "b.bin").string()));
  EXPECT_TRUE(pending_.empty()) << "no move job";
  EXPECT_EQ(settings_file(), before);
  EXPECT_TRUE(fs::exists(current / "data" / "b.bin" / "kept"));
  EXPECT_FALSE(fs::exists(third));

  fs::remove_all(current / "data" / "b.bin");
  ASSERT_EQ(move(third), MoveOutcome::Started);
  finish_jobs();
  EXPECT_FALSE(fs::exists(current)) << "the old copy is gone";
  EXPECT_EQ(test::tree_of(target), (std::map<std::string, std::string>{{"readme.txt", "theirs"}}));
  EXPECT_EQ(test::tree_of(third), test::tree_of_build(kFiles));
  EXPECT_EQ(on_disk().install_dir, third.string());
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  EXPECT_EQ(state(), kReady);
}

// A committed move whose old copy cannot be deleted stays recorded; an uninstall then ends it
// (the copy stays for the player), so a folder can be chosen again, also from settings an
// earlier uninstall left with the move but no install folder.
TEST_F(MoveAndUninstall, AnUninstallEndsAMoveWhoseOldCopyCouldNotGoAndAFolderCanBeChosenAgain) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "full";
  const fs::path third = root_ / "third";
  install(current);
  test::write_file(target / "readme.txt", "theirs");
  ASSERT_EQ(move(target), MoveOutcome::Started);
  block_deletion_of(current);
  finish_jobs();
  ASSERT_EQ(on_disk().moving_from, current.string()) << "the old copy is still to be deleted";

  const auto view = uninstall_game_blocking(*launcher_, "mirandel");
  ASSERT_TRUE(view) << view.error();
  EXPECT_FALSE(fs::exists(target / "bin" / "game"));
  EXPECT_TRUE(fs::exists(current / "data" / "b.bin" / "kept")) << "the old copy stays";
  // The player reads where that copy is, in the answer and on the page.
  const std::string told = core::json::to_compact(view->state);
  EXPECT_NE(told.find(core::json::to_compact(left_behind_text(current.string()))), std::string::npos) << told;
  EXPECT_EQ(core::json::to_compact(game_view(*launcher_, "mirandel").state), told);
  EXPECT_EQ(on_disk().install_dir, std::nullopt);
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  EXPECT_EQ(on_disk().moving_build, std::nullopt);

  for (const bool left_by_an_earlier_uninstall : {false, true}) {
    SCOPED_TRACE(left_by_an_earlier_uninstall);
    if (left_by_an_earlier_uninstall) {
      launcher_->change_settings([&](Settings& s) {
        s.games["mirandel"].install_dir.reset();
        s.games["mirandel"].moving_from = current.string();
        s.games["mirandel"].moving_build = "b1";
      });
    }
    const auto chosen = choose_install_dir_blocking(*launcher_, "mirandel", third.string(), false);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(on_disk().install_dir, third.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_EQ(on_disk().moving_build, std::nullopt);
    EXPECT_EQ(launcher_->installed_folder("mirandel"), third);
  }
}

// A folder that held the player's things before the install is not the game's to rename: the
// build's files are copied out and everything else stays where it was.
TEST_F(MoveAndUninstall, AFolderSharedWithThePlayersThingsIsMovedByCopyingTheBuildOnly) {
  const fs::path current = root_ / "Games";
  const fs::path target = root_ / "Mirandel";
  test::write_file(current / "Other" / "other.exe", "another game");
  test::write_file(current / "notes.txt", "mine");
  install(current, false);
  test::write_file(current / "saves" / "slot1.sav", "slot");
  test::write_file(current / "keep.txt", "keep");

  ASSERT_EQ(move(target), MoveOutcome::Started);
  finish_jobs();
  EXPECT_EQ(test::tree_of(target), test::tree_of_build(kFiles));
  EXPECT_EQ(test::tree_of(current), (std::map<std::string, std::string>{{"Other/", ""},
                                                                       {"Other/other.exe", "another game"},
                                                                       {"keep.txt", "keep"},
                                                                       {"notes.txt", "mine"},
                                                                       {"saves/", ""},
                                                                       {"saves/slot1.sav", "slot"}}));
  EXPECT_EQ(on_disk().install_dir, target.string());
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  EXPECT_EQ(state(), kReady);
  // The player reads what stayed, where, and how much: the move's toast says more than "moved".
  std::vector<std::string> finished;
  for (const AppCall& call : fixture_.app->calls()) {
    if (call.kind == AppCallKind::Emit && call.event == "job-finished") finished.push_back(call.payload);
  }
  ASSERT_EQ(finished.size(), 1u);
  const std::string told = fmt::format(
      "{} held more than the game, so your own files there stayed where they are: Other/, keep.txt, notes.txt and "
      "saves/ (24 B). Copy them to the new folder if the game should use them.",
      current.string());
  EXPECT_NE(finished[0].find(R"("note":)" + core::json::to_compact(told)), std::string::npos) << finished[0];
}

// A deletion that stops halfway (a folder stands where the build has a file) shows the game as
// not installed at once; a second uninstall, or the next start, deletes the rest of the build's
// files and nothing of the player's.
TEST_F(MoveAndUninstall, AnUninstallStoppedHalfwayIsNotInstalledAndIsFinishedLater) {
  for (const bool by_new_start : {false, true}) {
    SCOPED_TRACE(by_new_start ? "a new start" : "a second uninstall");
    test::TempDir root;
    const fs::path current = root / "game";
    install(current);
    test::write_file(current / "saves" / "slot1", "mine");
    block_deletion_of(current);

    std::expected<GameView, std::string> refused = std::unexpected(std::string());
    within_deadline("the first uninstall", [&] { refused = uninstall_game_blocking(*launcher_, "mirandel"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format("The game is no longer installed, but not all of its files could be "
                                           "deleted: {} could not be deleted. The launcher deletes the rest the next "
                                           "time it starts.",
                                           (current / "data" / "b.bin").string()));
    EXPECT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "notInstalled");
    EXPECT_FALSE(runtime().installed);
    EXPECT_EQ(on_disk().install_dir, current.string()) << "kept until the deletion is done";
    std::expected<MoveOutcome, std::string> moved = MoveOutcome::Unchanged;
    within_deadline("the move", [&] { moved = move(root / "new"); });
    EXPECT_EQ(moved ? "moved" : moved.error(), "The game is not installed.");

    fs::remove_all(current / "data" / "b.bin");
    test::write_file(current / "data" / "b.bin", "beta");
    if (by_new_start) {
      within_deadline("the new start", [&] { start(); });
      ASSERT_TRUE(launcher_);
    } else {
      std::expected<GameView, std::string> second = std::unexpected(std::string("not run"));
      within_deadline("the second uninstall", [&] { second = uninstall_game_blocking(*launcher_, "mirandel"); });
      ASSERT_TRUE(second) << second.error();
    }
    EXPECT_EQ(test::tree_of(current), (std::map<std::string, std::string>{{"saves/", ""}, {"saves/slot1", "mine"}}));
    EXPECT_EQ(on_disk().install_dir, std::nullopt);
    refresh_game_blocking(*launcher_, "mirandel");
    EXPECT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "notInstalled");
  }
}

// The uninstall's answer says the next start deletes the rest; a start that cannot either keeps
// the folder named for the one after and tells the page why, in the game's view, until the player
// dismisses it; a later start that can finishes the uninstall.
TEST_F(MoveAndUninstall, AStartThatCannotFinishAnUninstallSaysSoInTheGamesView) {
  test::TempDir root;
  const fs::path current = root / "game";
  install(current);
  block_deletion_of(current);
  std::expected<GameView, std::string> refused = std::unexpected(std::string());
  within_deadline("the uninstall", [&] { refused = uninstall_game_blocking(*launcher_, "mirandel"); });
  ASSERT_FALSE(refused);

  within_deadline("a start that cannot finish it", [&] { start(); });
  ASSERT_TRUE(launcher_);
  const std::string told = fmt::format(
      "The launcher could not finish uninstalling the game from {}: {} could not be deleted. It tries again each "
      "time it starts; you can also delete what is left of the game there yourself.",
      current.string(), (current / "data" / "b.bin").string());
  EXPECT_NE(state().find(core::json::to_compact(told)), std::string::npos) << state();
  EXPECT_EQ(on_disk().install_dir, current.string());
  dismiss_job_error(*launcher_, "mirandel");
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "notInstalled");

  fs::remove_all(current / "data" / "b.bin");
  within_deadline("a start that can", [&] { start(); });
  ASSERT_TRUE(launcher_);
  EXPECT_EQ(on_disk().install_dir, std::nullopt);
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "notInstalled");
}

// Every file of the build deleted, and the list of them, and everything in the launcher's own
// folder, but that folder itself could not go (in use, or the drive failed its removal): the game
// is uninstalled and its install folder forgotten, yet the answer is no success, since an empty
// `.tarvo` stayed; it names that folder and why, in words, and the player's files that stayed,
// and the view tells the folder too.
TEST_F(MoveAndUninstall, AnUninstallThatCouldNotRemoveOnlyTheLaunchersFolderSaysSoAndWhatStayed) {
#ifndef SYS_rmdir
  GTEST_SKIP() << "no rmdir call of its own here to fail alone";
#else
  const std::vector<std::pair<int, std::string>> cases = {{EBUSY, "it is in use by another program"},
                                                          {EIO, "the drive reported an error"}};
  for (const auto& [code, why] : cases) {
    SCOPED_TRACE(why);
    test::TempDir dir;
    const fs::path current = dir / "game";
    if (!launcher_) start();
    ASSERT_TRUE(launcher_);
    install(current);
    test::write_file(current / "saves" / "slot1", "mine");
    fs::create_directories(core::staging_dir(current));
    const std::string told =
        fmt::format("The game was uninstalled, but the launcher could not delete the folder {}: {}. Delete it yourself.",
                    core::state_dir(current).string(), why);
    const std::string answered = told + fmt::format(" Your own files stayed in {}: saves/ (4 B).", current.string());
    launcher_.reset();  // no thread of it may hold a lock at the fork
    const int answer = test::in_child_with_failing_calls({SYS_rmdir}, code, [&] {
      start();
      if (!launcher_) return 2;
      const auto view = uninstall_game_blocking(*launcher_, "mirandel");
      if (view) return 1;
      if (view.error() != answered) {
        std::fprintf(stderr, "answer: %s\n", view.error().c_str());
        return 6;
      }
      if (runtime().installed) return 3;
      const std::string shown = core::json::to_compact(game_view(*launcher_, "mirandel").state);
      if (shown.find(core::json::to_compact(told)) == std::string::npos) {
        std::fprintf(stderr, "shown: %s\n", shown.c_str());
        return 4;
      }
      return on_disk().install_dir ? 5 : 0;
    });
    ASSERT_NE(answer, test::kFilterRefused) << "no seccomp filter here";
    EXPECT_NE(answer, 1) << "the uninstall answered ok";
    EXPECT_NE(answer, 6) << "the answer does not name the folder, why, and what stayed";
    EXPECT_NE(answer, 3) << "the game is still shown installed";
    EXPECT_NE(answer, 4) << "the view does not tell what stayed";
    EXPECT_NE(answer, 5) << "the settings still name the folder";
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(fs::exists(current / "bin" / "game"));
    EXPECT_EQ(test::read_file(current / "saves" / "slot1"), "mine");
  }
#endif
}

// A move into a folder that holds an earlier copy of the game, stopped before its job named its
// build, whose old folder cannot be seen: a drive that is not mounted (its folder bind-mounted,
// then unmounted) or a damaged install state. Neither a cancel nor a new start may end the move
// then, or the settings would name only the earlier copy while the game sits whole in the old
// folder; once the folder can be seen again, the cancel takes the game back there.
TEST_F(MoveAndUninstall, AMoveKeepsAnOldFolderItCannotSee) {
  for (const bool unmounted : {true, false}) {
    SCOPED_TRACE(unmounted ? "a drive not mounted" : "a damaged install state");
    test::TempDir root;
    const fs::path disk = root / "disk";
    const fs::path drive = root / "drive";
    fs::create_directories(disk);
    fs::create_directories(drive);
    if (::mount(disk.c_str(), drive.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "bind mounts are not permitted here: " << std::strerror(errno);
    }
    const fs::path current = drive / "Games" / "Mirandel";
    const fs::path target = root / "new";
    install(current);
    test::install_build(target, v1_, kFiles);
    launcher_->change_settings([&](Settings& s) {
      GameSettings& entry = s.games["mirandel"];
      entry.install_dir = target.string();
      entry.moving_from = current.string();
      entry.moving_build = "";
    });
    const fs::path state_file = core::state_dir(current) / "state.json";
    const std::string state_text = test::read_file(state_file);
    if (unmounted) {
      ASSERT_EQ(::umount2(drive.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    } else {
      test::write_file(state_file, "{");
    }

    start();
    ASSERT_TRUE(launcher_);
    EXPECT_EQ(on_disk().install_dir, target.string()) << "a new start ended the move";
    EXPECT_EQ(on_disk().moving_from, current.string()) << "a new start ended the move";
    const auto kept = control_job(*launcher_, "mirandel", JobAction::Cancel);
    EXPECT_EQ(kept ? "the cancel ended the move" : kept.error(),
              "The game's folder " + current.string() + " can't be read right now. Connect its drive, then try again.");
    EXPECT_EQ(on_disk().moving_from, current.string());
    EXPECT_EQ(launcher_->installed_folder("mirandel"), current);

    if (unmounted) {
      ASSERT_EQ(::mount(disk.c_str(), drive.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    } else {
      test::write_file(state_file, state_text);
    }
    const auto back = control_job(*launcher_, "mirandel", JobAction::Cancel);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(on_disk().install_dir, current.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
    EXPECT_EQ(test::tree_of(target), test::tree_of_build(kFiles)) << "the earlier copy stays";
    (void)::umount2(drive.c_str(), MNT_DETACH);
  }
}

// A copying move from a drive that goes away (a second file system unmounted, its mount point
// left behind as an empty folder), with the game at the drive's top folder or one level below:
// the old folder then reads as an empty folder, or as a folder gone from one that is there. It is
// neither: a cancel, an uninstall and a new start leave the move recorded, and once the drive is
// back the cancel takes the game home.
TEST_F(MoveAndUninstall, AMoveFromADriveThatIsAwayStaysRecordedWhateverItsLayout) {
  for (const std::string below : {"", "Mirandel"}) {
    SCOPED_TRACE(below.empty() ? "the game at the drive's top folder" : "the game one level below it");
    test::TempDir root;
    AwayDrive drive(root / "hidden", root / "mnt");
    if (drive.ran_apart()) return;
    if (!drive.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << drive.why();
    const fs::path current = below.empty() ? root / "mnt" : root / "mnt" / below;
    const fs::path target = root / "new";
    install(current);
    const auto started = move(target);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(*started, MoveOutcome::Started);
    pending_.clear();  // the launcher stopped before its job ran
    test::write_file(core::build_staging_dir(target, "b1") / "files" / "data" / "a.bin", "alp");
    drive.away();
    ASSERT_TRUE(fs::is_directory(root / "mnt")) << "the mount point stays";

    start();
    ASSERT_TRUE(launcher_);
    EXPECT_EQ(on_disk().moving_from, current.string()) << "a new start ended the move";
    const std::string unseen =
        "The game's folder " + current.string() + " can't be read right now. Connect its drive, then try again.";
    const fs::path staged = core::build_staging_dir(target, "b1") / "files" / "data" / "a.bin";
    const std::string paused = state();
    const auto cancelled = control_job(*launcher_, "mirandel", JobAction::Cancel);
    EXPECT_EQ(cancelled ? "the cancel ended the move" : cancelled.error(), unseen);
    // The refusal changes nothing: the download and the paused view stay.
    EXPECT_TRUE(fs::exists(staged)) << "the refused cancel discarded the download";
    EXPECT_EQ(state(), paused);
    const auto uninstalled = uninstall_game_blocking(*launcher_, "mirandel");
    EXPECT_EQ(uninstalled ? "the uninstall ended the move" : uninstalled.error(), unseen);
    EXPECT_EQ(on_disk().install_dir, target.string());
    EXPECT_EQ(on_disk().moving_from, current.string());

    drive.back();
    ASSERT_TRUE(drive.mounted()) << drive.why();
    const auto back = control_job(*launcher_, "mirandel", JobAction::Cancel);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(on_disk().install_dir, current.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
    EXPECT_FALSE(fs::exists(core::state_dir(target))) << "what the move made stays";
  }
}

// A move recorded by an older launcher names no file systems: a start that sees its folders
// records them, and from then on a drive that goes away is read as away.
TEST_F(MoveAndUninstall, AnOlderMoveIsIdentifiedByTheFirstStartThatSeesItsFolders) {
  test::TempDir root;
  AwayDrive drive(root / "hidden", root / "mnt");
  if (drive.ran_apart()) return;
  if (!drive.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << drive.why();
  const fs::path current = root / "mnt" / "Mirandel";
  const fs::path target = root / "new";
  install(current);
  launcher_->change_settings([&](Settings& s) {
    GameSettings& entry = s.games["mirandel"];
    entry.install_dir = target.string();
    entry.moving_from = current.string();
    entry.moving_build = "";
  });
  test::write_file(core::build_staging_dir(target, "b1") / "files" / "data" / "a.bin", "alp");
  start();
  ASSERT_TRUE(launcher_);
  EXPECT_EQ(on_disk().moving_from_fs, file_system_of(current));
  EXPECT_EQ(on_disk().moving_to_fs, file_system_of(target));
  drive.away();
  const auto cancelled = control_job(*launcher_, "mirandel", JobAction::Cancel);
  EXPECT_FALSE(cancelled) << "the cancel ended the move";
  EXPECT_EQ(on_disk().moving_from, current.string());
}

// A drive back under another identity (file systems that name themselves by their device, which
// the next plug may change): the game's own state there is still the game's, a cancel takes it
// back, and a new start names the drive by its new identity.
TEST_F(MoveAndUninstall, AnOldFolderBackUnderAnotherIdentityStillHoldsTheGame) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "new";
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "a new start" : "a cancel");
    install(current);
    launcher_->change_settings([&](Settings& s) {
      GameSettings& entry = s.games["mirandel"];
      entry.install_dir = target.string();
      entry.moving_from = current.string();
      entry.moving_build = "";
      entry.moving_from_fs = "dev:ffff";
      entry.moving_to_fs = "dev:fffe";
    });
    test::write_file(core::build_staging_dir(target, "b1") / "files" / "data" / "a.bin", "alp");
    if (restart) {
      start();
      ASSERT_TRUE(launcher_);
      EXPECT_EQ(on_disk().moving_from_fs, file_system_of(current));
      EXPECT_EQ(on_disk().moving_to_fs, file_system_of(target));
    }
    const auto back = control_job(*launcher_, "mirandel", JobAction::Cancel);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(on_disk().install_dir, current.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_FALSE(fs::exists(core::state_dir(target)));
  }
}

// A copying move onto a drive that is away at the next start, its paused download on it: the
// move stays recorded (taken back, the download would stay on the drive for good), a cancel and
// a resumed job wait for the drive and make nothing at its empty mount point, and once the drive
// is back the cancel takes the download away with the move.
TEST_F(MoveAndUninstall, AMoveOntoADriveThatIsAwayStaysRecordedUntilTheDriveIsBack) {
  for (const std::string below : {"", "Mirandel"}) {
    SCOPED_TRACE(below.empty() ? "into the drive's top folder" : "one level below it");
    test::TempDir root;
    AwayDrive drive(root / "hidden", root / "mnt");
    if (drive.ran_apart()) return;
    if (!drive.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << drive.why();
    const fs::path current = root / "game";
    const fs::path target = below.empty() ? root / "mnt" : root / "mnt" / below;
    install(current);
    const auto started = move(target);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(*started, MoveOutcome::Started);
    pending_.clear();
    test::write_file(core::build_staging_dir(target, "b1") / "files" / "data" / "a.bin", "alp");
    drive.away();

    start();
    ASSERT_TRUE(launcher_);
    EXPECT_EQ(on_disk().install_dir, target.string()) << "a new start took the move back";
    EXPECT_EQ(on_disk().moving_from, current.string()) << "a new start took the move back";
    const std::string unseen =
        "The folder " + target.string() + " can't be read right now. Connect its drive, then try again.";
    const auto cancelled = control_job(*launcher_, "mirandel", JobAction::Cancel);
    EXPECT_EQ(cancelled ? "the cancel took the move back" : cancelled.error(), unseen);
    ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
    finish_jobs();
    EXPECT_EQ(runtime().job_error.value_or(UserError{}).message, unseen);
    EXPECT_TRUE(fs::is_empty(root / "mnt")) << "the job made its folder at the empty mount point";
    EXPECT_EQ(on_disk().moving_from, current.string());

    drive.back();
    ASSERT_TRUE(drive.mounted()) << drive.why();
    start();
    ASSERT_TRUE(launcher_);
    EXPECT_EQ(on_disk().moving_from, current.string()) << "the paused move is the player's to resume or cancel";
    const auto back = control_job(*launcher_, "mirandel", JobAction::Cancel);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(on_disk().install_dir, current.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_FALSE(fs::exists(drive.files() / below / ".tarvo")) << "the download stays on the drive";
    EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
  }
}

// Each transition that names a folder is refused when the game's entry no longer reads as the
// one it was decided on: here a rename move finished in between (commands run on a pool). A
// copying move would record an old folder the game has left, a choice or an uninstall would
// forget the folder the game is in now; each is answered as a refusal and changes nothing.
TEST_F(MoveAndUninstall, ATransitionDecidedBeforeAnotherMoveFinishedIsRefused) {
  const fs::path current = root_ / "game";
  const fs::path renamed = root_ / "renamed";
  struct Case {
    const char* name;
    std::function<Transition(const GameSettings&)> transition;
  };
  const Case cases[] = {
      {"begin_move",
       [&](const GameSettings& seen) { return begin_move(launcher_->settings_store(), "mirandel", seen, current, (root_ / "copy").string()); }},
      {"choose_folder",
       [&](const GameSettings& seen) { return choose_folder(launcher_->settings_store(), "mirandel", seen, (root_ / "chosen").string()); }},
      {"forget_folder",
       [&](const GameSettings& seen) -> Transition {
         auto forgotten = forget_folder(launcher_->settings_store(), "mirandel", seen);
         if (!forgotten) return std::unexpected(forgotten.error());
         return {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (fs::exists(renamed)) fs::rename(renamed, current);
    install(current);
    const GameSettings seen = launcher_->settings_store().game("mirandel");
    const auto moved = move(renamed);
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_EQ(*moved, MoveOutcome::Moved);
    const std::string before = settings_file();

    const Transition done = c.transition(seen);
    ASSERT_FALSE(done) << "answered as done";
    EXPECT_EQ(transition_text(done.error()), kFolderChanged);
    EXPECT_EQ(settings_file(), before);
    EXPECT_EQ(launcher_->install_dir("mirandel"), renamed);
  }
  // Through the player's road: the copying move's intent is refused the same way.
  const GameSettings seen = launcher_->settings_store().game("mirandel");
  ASSERT_EQ(move(root_ / "back"), MoveOutcome::Moved);
  const auto refused = launcher_->set_install_dir_moving("mirandel", seen, renamed, root_ / "copy");
  EXPECT_EQ(refused ? "the move began" : refused.error(), kFolderChanged);
}

// A move recorded is the only one its settings speak of: a transition decided on an earlier move
// of the game (taken back since, and another begun from the same folder) changes nothing, a
// folder chosen meanwhile is refused, and what a move records of itself reaches the disk.
TEST_F(MoveAndUninstall, ARecordedMoveIsChangedOnlyByWhatWasDecidedOnIt) {
  const fs::path current = root_ / "game";
  install(current);
  ASSERT_TRUE(launcher_->set_install_dir_moving("mirandel", launcher_->settings_store().game("mirandel"), current,
                                               root_ / "first"));
  // Empty, not absent: absent reads as a move from before moves recorded their build, which a
  // copy of the same build already in the new folder would end at once.
  EXPECT_NE(settings_file().find(R"("movingBuild": "")"), std::string::npos) << settings_file();
  const GameSettings first = launcher_->settings_store().game("mirandel");
  ASSERT_TRUE(take_move_back(launcher_->settings_store(), "mirandel", first));
  ASSERT_TRUE(launcher_->set_install_dir_moving("mirandel", launcher_->settings_store().game("mirandel"), current,
                                               root_ / "second"));
  const GameSettings second = launcher_->settings_store().game("mirandel");
  const std::string before = settings_file();

  struct Case {
    const char* name;
    std::function<Transition()> transition;
    std::string_view answer;
  };
  SettingsStore& store = launcher_->settings_store();
  const Case cases[] = {
      {"the first move's build recorded", [&] { return record_move_build(store, "mirandel", first, "b1"); },
       kFolderChanged},
      {"the first move ended", [&] { return end_move(store, "mirandel", first); }, kFolderChanged},
      {"the first move taken back", [&] { return take_move_back(store, "mirandel", first); }, kFolderChanged},
      {"a folder chosen while the second is recorded",
       [&] { return choose_folder(store, "mirandel", second, (root_ / "chosen").string()); }, kMovePending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Transition done = c.transition();
    ASSERT_FALSE(done) << "answered as done";
    EXPECT_EQ(transition_text(done.error()), c.answer);
    EXPECT_EQ(settings_file(), before);
  }
  EXPECT_EQ(on_disk().install_dir, (root_ / "second").string());
  EXPECT_EQ(on_disk().moving_from, current.string());
  EXPECT_EQ(on_disk().moving_build, std::string());
}

// A rename that fails for any reason but crossing file systems answers so, and leaves no move
// recorded: the settings on disk name the game's folder alone, as before the move.
TEST_F(MoveAndUninstall, ARenameThatFailsTakesItsIntentBack) {
  const fs::path current = root_ / "game";
  install(current);
  const std::string before = settings_file();
  launcher_.reset();  // no thread of it may hold a lock at the fork
  // The move's rename is a renameat; the settings' own saves rename with rename.
  const int answer = test::in_child_with_failing_calls({SYS_renameat}, EIO, [&] {
    start();
    if (!launcher_) return 2;
    const auto moved = move(root_ / "renamed");
    if (moved || moved.error() != "Could not move the folder: Input/output error (os error 5)") return 1;
    // Not only for the next start: this launcher too takes the game for unmoved, and the player
    // may pick another folder at once.
    return on_disk().moving_from || launcher_->settings_store().game("mirandel").moving_from ? 3 : 0;
  });
  ASSERT_NE(answer, test::kFilterRefused) << "no seccomp filter here";
  EXPECT_NE(answer, 1) << "the move did not answer the failed rename";
  EXPECT_NE(answer, 3) << "the failed rename left its move recorded";
  EXPECT_EQ(answer, 0);
  start();
  ASSERT_TRUE(launcher_);
  EXPECT_EQ(on_disk().install_dir, current.string());
  EXPECT_EQ(on_disk().moving_from, std::nullopt) << settings_file();
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
}

// A first install paused in one folder, then another folder chosen: the paused download goes as
// a cancel would take it, before the choice is saved, so no folder the settings no longer name
// keeps it.
TEST_F(MoveAndUninstall, ChoosingAnotherFolderDiscardsAPausedFirstInstall) {
  const fs::path first = root_ / "first";
  const fs::path second = root_ / "second";
  test::write_file(first / "mine.txt", "the player's");
  ASSERT_TRUE(choose_install_dir_blocking(*launcher_, "mirandel", first.string(), false));
  test::write_file(core::build_staging_dir(first, "b1") / "files" / "data" / "a.bin", "alp");
  start();
  ASSERT_TRUE(launcher_);
  refresh_game_blocking(*launcher_, "mirandel");
  ASSERT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "paused");

  const auto chosen = choose_install_dir_blocking(*launcher_, "mirandel", second.string(), false);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_FALSE(fs::exists(core::state_dir(first))) << "the paused download stays in " << first;
  EXPECT_EQ(test::tree_of(first), (std::map<std::string, std::string>{{"mine.txt", "the player's"}}));
  EXPECT_EQ(on_disk().install_dir, second.string());
  EXPECT_EQ(state_kind(chosen->state), "notInstalled");
}

// The same choice killed at each step that removes or renames something (the discard's
// removals, the settings' write), then a new start: a paused download is only ever found in the
// folder the settings name.
TEST_F(MoveAndUninstall, AChoiceKilledAtAnyStepLeavesNoDownloadInAFolderNoSettingNames) {
  std::vector<long> calls = test::rename_calls();
  for (const long call : {SYS_unlink, SYS_unlinkat, SYS_rmdir}) calls.push_back(call);
  bool ran_through = false;
  for (int nth = 1; nth <= 40 && !ran_through; ++nth) {
    SCOPED_TRACE("killed at call " + std::to_string(nth));
    test::TempDir root;
    const fs::path first = root / "first";
    const fs::path second = root / "second";
    ASSERT_TRUE(choose_install_dir_blocking(*launcher_, "mirandel", first.string(), false));
    test::write_file(core::build_staging_dir(first, "b1") / "files" / "data" / "a.bin", "alp");

    // No thread of the test's launcher may run at the fork (its publisher wakes on every view
    // it is given): a lock such a thread held then would be held for good in the child.
    launcher_.reset();
    const test::TracedEnd end = test::run_traced_child(
        [&] {
          start();
          if (!launcher_) return 1;
          return choose_install_dir_blocking(*launcher_, "mirandel", second.string(), false) ? 0 : 1;
        },
        test::kill_at_nth_call(calls, nth));
    ASSERT_TRUE(end.killed || end.exit_status == 0) << "the choice failed in the child";
    ran_through = !end.killed;
    start();
    ASSERT_TRUE(launcher_);
    const std::optional<std::string> named = on_disk().install_dir;
    ASSERT_TRUE(named == first.string() || named == second.string()) << named.value_or("none");
    if (named == second.string()) {
      EXPECT_FALSE(fs::exists(core::staging_dir(first))) << "the paused download stays in " << first;
    }
  }
  EXPECT_TRUE(ran_through) << "the choice made more than 40 such calls";
}

// A choice of another folder during a paused first install on a full data disk: the choice is
// refused and the paused download stays where the settings still name it.
TEST_F(MoveAndUninstall, AChoiceThatCannotBeSavedKeepsThePausedDownload) {
  const test::SmallDataDisk disk(fixture_.data());
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the data folder is not permitted here: " << disk.why();
  const fs::path first = root_ / "first";
  ASSERT_TRUE(choose_install_dir_blocking(*launcher_, "mirandel", first.string(), false));
  const fs::path staged = core::build_staging_dir(first, "b1") / "files" / "data" / "a.bin";
  test::write_file(staged, "alp");
  refresh_game_blocking(*launcher_, "mirandel");
  ASSERT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "paused");
  disk.fill();

  const auto refused = choose_install_dir_blocking(*launcher_, "mirandel", (root_ / "second").string(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Could not save the settings: ", 0), 0u) << refused.error();
  EXPECT_EQ(test::read_file(staged), "alp") << "the download went before the choice was saved";
  EXPECT_EQ(on_disk().install_dir, first.string());
  EXPECT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "paused");
}

// The same choice where the paused download cannot go now: one removal of the discard fails
// (EIO), or the old folder's lock file cannot be opened. The choice is saved with the download
// named, and the next start removes it; no download is ever left named by nothing.
TEST_F(MoveAndUninstall, ADiscardThatFailsIsFinishedByTheNextStart) {
  for (const bool failing_unlink : {true, false}) {
    SCOPED_TRACE(failing_unlink ? "an unlink fails" : "the lock file cannot be opened");
    test::TempDir root;
    const fs::path first = root / "first";
    const fs::path second = root / "second";
    ASSERT_TRUE(choose_install_dir_blocking(*launcher_, "mirandel", first.string(), false));
    test::write_file(core::build_staging_dir(first, "b1") / "files" / "data" / "a.bin", "alp");
    const fs::path lock = core::state_dir(first) / "launcher.lock";
    if (failing_unlink) {
      launcher_.reset();  // no thread of it may hold a lock at the fork
      const int answer = test::in_child_with_failing_calls({SYS_unlink, SYS_unlinkat, SYS_rmdir}, EIO, [&] {
        start();
        if (!launcher_) return 2;
        return choose_install_dir_blocking(*launcher_, "mirandel", second.string(), false) ? 0 : 1;
      });
      ASSERT_NE(answer, test::kFilterRefused) << "no seccomp filter here";
      EXPECT_EQ(answer, 0) << "the choice failed";
      start();
      ASSERT_TRUE(launcher_);
    } else {
      fs::create_directories(lock / "in the way");
      start();
      ASSERT_TRUE(launcher_);
      const auto chosen = choose_install_dir_blocking(*launcher_, "mirandel", second.string(), false);
      ASSERT_TRUE(chosen) << chosen.error();
      fs::remove_all(lock);
    }
    const std::optional<std::string> left = load_settings(launcher_->settings_path()).games["mirandel"].discard_from;
    EXPECT_EQ(on_disk().install_dir, second.string());
    if (fs::exists(core::staging_dir(first))) {
      EXPECT_EQ(left, first.string()) << "the download stays in a folder no setting names";
      start();
      ASSERT_TRUE(launcher_);
    }
    EXPECT_FALSE(fs::exists(core::staging_dir(first))) << "the next start left the download";
    EXPECT_EQ(on_disk().discard_from, std::nullopt);
    EXPECT_EQ(on_disk().install_dir, second.string());
  }
  // A folder another game was chosen for since is that game's now: its download stays.
  test::TempDir root;
  const fs::path staged = core::build_staging_dir(root / "first", "s1") / "files" / "x";
  test::write_file(staged, "solace's");
  launcher_->change_settings([&](Settings& s) {
    s.games["mirandel"].install_dir = (root / "second").string();
    s.games["mirandel"].discard_from = (root / "first").string();
    s.games["solace"].install_dir = (root / "first").string();
  });
  start();
  ASSERT_TRUE(launcher_);
  EXPECT_EQ(test::read_file(staged), "solace's");
  EXPECT_EQ(on_disk().discard_from, std::nullopt);
}

// The end of a move that found its build already in the new folder names that build first; on a
// full data disk that save fails, and the old copy, which the settings on disk still lead the
// next start to, stays whole.
TEST_F(MoveAndUninstall, TheEndOfAMoveWhoseBuildCannotBeRecordedDeletesNothing) {
  const test::SmallDataDisk disk(fixture_.data());
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the data folder is not permitted here: " << disk.why();
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "new";
  install(current);
  test::install_build(target, v1_, kFiles);
  launcher_->change_settings([&](Settings& s) {
    GameSettings& entry = s.games["mirandel"];
    entry.install_dir = target.string();
    entry.moving_from = current.string();
    entry.moving_build = "";
  });
  disk.fill();
  const auto finished = finish_move(*launcher_, "mirandel", target, current.string());
  EXPECT_FALSE(finished) << "the end of the move answered ok";
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles)) << "the old copy went";
  EXPECT_EQ(on_disk().moving_from, current.string());
  disk.free();
  start();
  ASSERT_TRUE(launcher_);
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(launcher_->installed_folder("mirandel"), current);
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
}

// A cancel of a paused download whose folder lock cannot be opened does nothing, and says so.
TEST_F(MoveAndUninstall, ACancelThatCannotOpenTheFolderLockSaysSo) {
  const fs::path first = root_ / "first";
  ASSERT_TRUE(choose_install_dir_blocking(*launcher_, "mirandel", first.string(), false));
  const fs::path staged = core::build_staging_dir(first, "b1") / "files" / "data" / "a.bin";
  test::write_file(staged, "alp");
  fs::create_directories(core::state_dir(first) / "launcher.lock" / "in the way");
  const auto cancelled = control_job(*launcher_, "mirandel", JobAction::Cancel);
  ASSERT_FALSE(cancelled) << "the cancel answered ok";
  EXPECT_NE(cancelled.error().find("launcher.lock"), std::string::npos) << cancelled.error();
  EXPECT_EQ(test::read_file(staged), "alp");
}

// The end of a move whose settings name overlapping folders (a move back into the same folder,
// written the same or another way) deletes nothing: the old folder is the install.
TEST_F(MoveAndUninstall, TheEndOfAMoveIntoTheSameFolderDeletesNothing) {
  const fs::path current = root_ / "game";
  install(current);
  for (const std::string& old_text : {current.string(), current.string() + "/", current.string() + "/."}) {
    SCOPED_TRACE(old_text);
    launcher_->change_settings([&](Settings& s) {
      s.games["mirandel"].moving_from = old_text;
      s.games["mirandel"].moving_build = "b1";
    });
    ASSERT_TRUE(finish_move(*launcher_, "mirandel", current, old_text));
    EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_EQ(state(), kReady);
  }
}

// A move has committed only when nothing but its own build's clutter is staged in its new
// folder: another build's download there is a job still to run, and the game stays in the old
// folder.
TEST_F(MoveAndUninstall, AMoveIsCommittedOnlyWithNoOtherBuildStagedInItsNewFolder) {
  const fs::path old_folder = root_ / "old";
  const fs::path new_folder = root_ / "new";
  test::install_build(new_folder, v1_, kFiles);
  GameSettings entry;
  entry.install_dir = new_folder.string();
  entry.moving_from = old_folder.string();
  entry.moving_build = "b1";
  struct Case {
    const char* staged;  // the build staged in the new folder; none when empty
    bool committed;
  };
  for (const Case c : {Case{"", true}, Case{"b1", true}, Case{"b2", false}}) {
    SCOPED_TRACE(c.staged);
    fs::remove_all(core::staging_dir(new_folder));
    if (*c.staged != '\0') test::write_file(core::build_staging_dir(new_folder, c.staged) / "files" / "x", "x");
    EXPECT_EQ(move_committed("mirandel", entry), c.committed);
  }
}

}  // namespace
}  // namespace tarvo::launcher

namespace tarvo::launcher {
namespace {

// A folder on a file system other than the one of the test's temporary folders, removed when
// dropped; none where the machine has no second one.
class OtherDiskFolder {
 public:
  explicit OtherDiskFolder(const fs::path& beside) {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(beside.c_str(), &here) != 0 || shm.st_dev == here.st_dev) return;
    std::string pattern = "/dev/shm/tarvo-carry-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OtherDiskFolder() {
    std::error_code ec;
    if (path_) fs::remove_all(*path_, ec);
  }
  OtherDiskFolder(const OtherDiskFolder&) = delete;
  OtherDiskFolder& operator=(const OtherDiskFolder&) = delete;
  const std::optional<fs::path>& path() const { return path_; }

 private:
  std::optional<fs::path> path_;
};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A copying move onto another file system takes the player's own files of the game's folder
// along (a save, a file beside the game, a file in a folder of the build, an empty folder, a
// link copied as the link it is), with their modes whatever the umask, and removes the originals.
// What cannot go (a pipe, a name the new folder already uses) stays in the old folder, and the
// end of the move says which folder that is; the new folder's own file is not touched.
TEST_F(MoveAndUninstall, AMoveToAnotherDiskCarriesThePlayersFilesAndNamesWhatStays) {
  const OtherDiskFolder other(root_.path());
  if (!other.path()) GTEST_SKIP() << "no second file system beside the temporary folder";
  const fs::path current = *other.path() / "game";
  const fs::path target = root_ / "Games" / "Mirandel";
  install(current);
  test::write_file(current / "saves" / "slot1.sav", "slot one");
  test::write_file(current / "settings.ini", "volume=3");
  test::write_file(current / "data" / "mod.txt", "my mod");
  test::write_file(current / "notes.txt", "mine");
  fs::create_directories(current / "screenshots");
  ASSERT_EQ(::chmod((current / "saves").c_str(), 0750), 0);
  ASSERT_EQ(::chmod((current / "saves" / "slot1.sav").c_str(), 0640), 0);
  // Folders of the build the player closed: one that holds only the build's files, and one that
  // holds theirs too.
  ASSERT_EQ(::chmod((current / "bin").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((current / "data").c_str(), 0750), 0);
  test::write_file(target / "notes.txt", "theirs");
  const std::map<std::string, std::string> players = test::tree_of(current);
  // Not in `players`, and looked at on their own: tree_of names a link by where it leads and
  // would read a pipe as a file.
  const fs::path outside = root_ / "secret.txt";
  test::write_file(outside, "not the game's");
  fs::create_symlink(outside, current / "saves" / "outside");
  ASSERT_EQ(::mkfifo((current / "saves" / "pipe").c_str(), 0600), 0) << std::strerror(errno);
  const std::map<std::string, std::string> build = test::tree_of_build(kFiles);

  const mode_t mask = ::umask(0);
  ASSERT_EQ(move(target), MoveOutcome::Started);
  finish_jobs();
  ::umask(mask);

  std::map<std::string, std::string> expected = build;
  for (const auto& [path, content] : players) {
    if (!build.contains(path)) expected.emplace(path, content);
  }
  expected["notes.txt"] = "theirs";
  EXPECT_TRUE(fs::is_symlink(target / "saves" / "outside")) << "the link is copied as a link";
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(target / "saves" / "outside", ec), outside);
  fs::remove(target / "saves" / "outside", ec);
  EXPECT_FALSE(fs::is_symlink(current / "saves" / "outside")) << "the link went along";
  EXPECT_EQ(test::tree_of(target), expected);
  EXPECT_EQ(test::read_file(outside), "not the game's");
  EXPECT_EQ(mode_of(target / "saves"), 0750u);
  EXPECT_EQ(mode_of(target / "saves" / "slot1.sav"), 0640u);
  EXPECT_EQ(mode_of(target / "bin"), 0700u) << "a folder of the build lost the mode the player gave it";
  EXPECT_EQ(mode_of(target / "data"), 0750u) << "a folder of the build lost the mode the player gave it";
  struct stat pipe {};
  ASSERT_EQ(::lstat((current / "saves" / "pipe").c_str(), &pipe), 0) << "the pipe stays in the old folder";
  EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
  fs::remove(current / "saves" / "pipe");
  EXPECT_EQ(test::tree_of(current), (std::map<std::string, std::string>{{"notes.txt", "mine"}, {"saves/", ""}}))
      << "only what could not go stays";
  EXPECT_EQ(on_disk().install_dir, target.string());
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  EXPECT_EQ(state(), kReady);

  std::vector<std::string> finished;
  for (const AppCall& call : fixture_.app->calls()) {
    if (call.kind == AppCallKind::Emit && call.event == "job-finished") finished.push_back(call.payload);
  }
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].find(fmt::format(
                R"("note":"Some of your own files could not be copied to the new folder. They are still in {}: notes.txt and saves/pipe.")",
                current.string())),
            std::string::npos)
      << finished[0];
}

// An empty folder of the build that the player closed keeps the mode they gave it in the new
// folder, which the move's copy of the build made with the engine's own.
TEST_F(MoveAndUninstall, AMoveKeepsTheModeOfAnEmptyFolderOfTheBuild) {
  const OtherDiskFolder other(root_.path());
  if (!other.path()) GTEST_SKIP() << "no second file system beside the temporary folder";
  pack::BuildSpec spec = test::build_spec("b2", kFiles);
  spec.exe = "bin/game";
  spec.dirs = {"maps"};
  v1_ = test::build_with(server_.path(), spec);
  ASSERT_TRUE(test::publish_channel(server_.path(), platform(), key_, "live", "b2", 2));
  const fs::path current = *other.path() / "game";
  const fs::path target = root_ / "Games" / "Mirandel";
  fs::create_directories(current / "maps");
  install(current);
  ASSERT_EQ(::chmod((current / "maps").c_str(), 0700), 0);
  const mode_t mask = ::umask(0);
  ASSERT_EQ(move(target), MoveOutcome::Started);
  finish_jobs();
  ::umask(mask);
  EXPECT_EQ(on_disk().install_dir, target.string());
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  ASSERT_TRUE(fs::is_directory(target / "maps"));
  EXPECT_EQ(mode_of(target / "maps"), 0700u) << "the build's empty folder lost the mode the player gave it";
}

// A move stopped after it carried the player's files, before it removed the originals and its
// old copy: the next start finds the copies in place, so nothing is named as left behind, and
// the originals go.
TEST_F(MoveAndUninstall, AMoveEndRunAgainFindsThePlayersFilesAlreadyCarried) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "full";
  install(current);
  test::write_file(current / "saves" / "slot1.sav", "slot one");
  test::write_file(target / "readme.txt", "theirs");
  ASSERT_EQ(move(target), MoveOutcome::Started);
  pending_.clear();
  launcher_->change_settings([&](Settings& s) { s.games["mirandel"].moving_build = "b1"; });
  test::install_build(target, v1_, kFiles, false);
  ASSERT_TRUE(copy_player_files(current, target, {}, {}, CarryMode::Copy).left.empty());
  ASSERT_EQ(test::read_file(target / "saves" / "slot1.sav"), "slot one");
  ASSERT_EQ(test::read_file(current / "saves" / "slot1.sav"), "slot one") << "a copy only keeps the originals";

  start();
  ASSERT_TRUE(launcher_);
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  EXPECT_EQ(runtime().untold_move_note, finished_at_start_text(target.string())) << "a file named as left behind";
  EXPECT_FALSE(fs::exists(current));
  EXPECT_EQ(test::read_file(target / "saves" / "slot1.sav"), "slot one");
}


// A save big enough to be written in several pieces.
std::string big_save() {
  std::string save(3 << 20, '\0');
  for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  return save;
}

// A tree as tree_of reads it, with a long content shortened to its size and a digest of it: a
// failure then shows what differs without printing a save of megabytes.
std::map<std::string, std::string> shown(std::map<std::string, std::string> tree) {
  for (auto& [path, content] : tree) {
    if (content.size() > 64) content = fmt::format("<{} bytes, {:x}>", content.size(), std::hash<std::string>{}(content));
  }
  return tree;
}

// An old folder with the player's things and a new one holding the game's state folder, as a
// move's end finds them.
struct CarryFolders {
  test::TempDir root;
  fs::path old_folder = root / "old";
  fs::path new_folder = root / "new";
  CarryFolders() { fs::create_directories(new_folder / core::kStateFolderName); }
  bool no_parts_left() const { return !fs::exists(new_folder / core::kStateFolderName / "carry"); }
};

// The kinds of drive a game's folder is on: the carry's tests run on each.
enum class Drive { Ext4, Tmpfs, BtrfsSubvolume, Exfat };

std::string drive_name(const ::testing::TestParamInfo<Drive>& info) {
  switch (info.param) {
    case Drive::Ext4: return "ext4";
    case Drive::Tmpfs: return "tmpfs";
    case Drive::BtrfsSubvolume: return "btrfsSubvolume";
    case Drive::Exfat: return "exfat";
  }
  return "unknown";
}

// An old folder and a new one, as a move's end finds them, both on a drive of the kind the test
// is given: the temporary folder when it is on ext4, a folder of /dev/shm (tmpfs), a subvolume
// of a real btrfs drive (test::BtrfsDisk), a real exFAT drive through FUSE (test::ExfatDisk,
// mounted for the player with umask 022). A drive that cannot be had skips the test with why.
class CarryOn : public ::testing::TestWithParam<Drive> {
 protected:
  void SetUp() override {
    fs::path base;
    struct statfs kind {};
    switch (GetParam()) {
      case Drive::Ext4:
        if (::statfs(root_.path().c_str(), &kind) != 0 || kind.f_type != 0xEF53) {
          GTEST_SKIP() << "the temporary folder is not on ext4";
        }
        base = root_.path();
        break;
      case Drive::Tmpfs: {
        std::string pattern = "/dev/shm/tarvo-carry-XXXXXX";
        if (::statfs("/dev/shm", &kind) != 0 || kind.f_type != 0x01021994 || ::mkdtemp(pattern.data()) == nullptr) {
          GTEST_SKIP() << "/dev/shm is no tmpfs this test may write in";
        }
        shm_ = base = pattern;
        break;
      }
      case Drive::BtrfsSubvolume:
        btrfs_.emplace(root_ / "drive");
        if (!btrfs_->mounted()) GTEST_SKIP() << btrfs_->why();
        base = btrfs_->home();
        break;
      case Drive::Exfat:
        exfat_.emplace(root_ / "drive", "022");
        if (!exfat_->mounted()) GTEST_SKIP() << exfat_->why();
        base = exfat_->root();
        break;
    }
    base_ = base;
    const DriveFolders first = fresh("carry");
    old_folder = first.old_folder;
    new_folder = first.new_folder;
  }

  struct DriveFolders {
    fs::path root;  // holds both, and nothing else
    fs::path old_folder;
    fs::path new_folder;
    bool no_parts_left() const { return !fs::exists(new_folder / core::kStateFolderName / "carry"); }
  };
  // Another pair of folders on the drive, for one more carry in the same test.
  DriveFolders fresh(const std::string& name) const {
    DriveFolders at{base_ / name, base_ / name / "old", base_ / name / "new"};
    fs::create_directories(at.old_folder);
    fs::create_directories(at.new_folder / core::kStateFolderName);
    return at;
  }
  void TearDown() override {
    std::error_code ec;
    if (shm_) fs::remove_all(*shm_, ec);
  }

  // What the carry keeps for itself in the new folder's state folder while it runs: nothing
  // once it ran through.
  bool nothing_of_the_carry_left() const {
    const fs::path state = new_folder / core::kStateFolderName;
    return !fs::exists(state / "carry") && !fs::exists(state / "carried-folders");
  }

  test::TempDir root_;
  std::optional<fs::path> shm_;
  std::optional<test::BtrfsDisk> btrfs_;
  std::optional<test::ExfatDisk> exfat_;
  fs::path base_;
  fs::path old_folder;
  fs::path new_folder;
};

INSTANTIATE_TEST_SUITE_P(Drives, CarryOn,
                         ::testing::Values(Drive::Ext4, Drive::Tmpfs, Drive::BtrfsSubvolume, Drive::Exfat), drive_name);

// The player's saves, settings and an empty folder of theirs arrive whole under their names, and
// their originals go; on a drive without unnamed files, hard links or a rename that refuses to
// replace (exFAT) too. A file whose name the new folder already uses for other bytes stays in
// the old folder, named. The carry keeps nothing of its own in the state folder once done.
TEST_P(CarryOn, ThePlayersFilesArriveWholeUnderTheirNames) {
  const std::string save = big_save();
  test::write_file(old_folder / "saves" / "a.sav", save);
  test::write_file(old_folder / "saves" / "slot1" / "b.sav", "slot one");
  test::write_file(old_folder / "settings.ini", "volume=3");
  fs::create_directories(old_folder / "screenshots");
  test::write_file(old_folder / "notes" / "todo.txt", "mine");
  test::write_file(new_folder / "notes" / "todo.txt", "theirs");

  const CarriedFiles carried = copy_player_files(old_folder, new_folder, {}, {}, CarryMode::Move);
  EXPECT_EQ(carried.left, std::vector<std::string>{"notes/todo.txt"});
  EXPECT_EQ(carried.twice, std::vector<std::string>{});
  std::map<std::string, std::string> arrived = test::tree_of(new_folder);
  arrived.erase(std::string(core::kStateFolderName) + "/");
  EXPECT_EQ(shown(arrived), shown({{"notes/", ""},
                                   {"notes/todo.txt", "theirs"},
                                   {"saves/", ""},
                                   {"saves/a.sav", save},
                                   {"saves/slot1/", ""},
                                   {"saves/slot1/b.sav", "slot one"},
                                   {"screenshots/", ""},
                                   {"settings.ini", "volume=3"}}));
  EXPECT_EQ(shown(test::tree_of(old_folder)), shown({{"notes/", ""}, {"notes/todo.txt", "mine"}}));
  EXPECT_TRUE(nothing_of_the_carry_left());
}

// Onto a drive that folds letter case (exFAT), two entries of the player's whose names differ
// only in case are never merged into one: the first spelling arrives, the second stays whole
// where it is and is named, whether both are folders, both files, or one of each.
TEST(CarryPlayerFiles, TwoSpellingsOfOneNameOntoADriveThatFoldsCaseAreNotMerged) {
  test::TempDir root;
  const test::ExfatDisk disk(root / "drive", "022");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  struct Row {
    const char* what;
    test::Files old;
    std::vector<std::string> left;
    test::Files arrived;
  };
  const std::vector<Row> rows = {
      {"two folders",
       {{"Saves2/y.sav", "y"}, {"saves2/x.sav", "x"}},
       {"saves2/"},
       {{"Saves2/", ""}, {"Saves2/y.sav", "y"}}},
      {"two folders a level down",
       {{"saves/Slot/b.sav", "b"}, {"saves/slot/a.sav", "a"}},
       {"saves/slot/"},
       {{"saves/", ""}, {"saves/Slot/", ""}, {"saves/Slot/b.sav", "b"}}},
      {"two files", {{"Notes.txt", "mine"}, {"notes.txt", "other"}}, {"notes.txt"}, {{"Notes.txt", "mine"}}},
      {"a file and a folder", {{"Mods", "file"}, {"mods/a.pak", "pak"}}, {"mods/"}, {{"Mods", "file"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const test::TempDir old_folder;
    const fs::path new_folder = disk / fmt::format("new-{}", &row - rows.data());
    fs::create_directories(new_folder / core::kStateFolderName);
    for (const auto& [path, content] : row.old) test::write_file(old_folder / path, content);
    const CarriedFiles carried = copy_player_files(old_folder.path(), new_folder, {}, {}, CarryMode::Move);
    EXPECT_EQ(carried.left, row.left);
    std::map<std::string, std::string> arrived = test::tree_of(new_folder);
    arrived.erase(std::string(core::kStateFolderName) + "/");
    EXPECT_EQ(shown(arrived), shown(row.arrived));
    for (const std::string& left : row.left) {
      const std::string prefix = left.ends_with('/') ? left : left + "\n";
      for (const auto& [path, content] : row.old) {
        if ((path + "\n").starts_with(prefix)) {
          EXPECT_TRUE(fs::exists(old_folder / path) && test::read_file(old_folder / path) == content)
              << path << " did not stay whole where it was";
        }
      }
    }
  }
}

// Nothing is named in the new folder, nor let go in the old one, before it is flushed: with
// every flush failing (and on a file system without unnamed files, where the copy has a name
// of its own meanwhile) the save stays only in the old folder, whole, and is named; no part of
// it is left, nor the folder made for it. With the flush back, it moves.
TEST_P(CarryOn, ACopyIsNamedAndItsOriginalLetGoOnlyOnceFlushed) {
  for (const bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "unnamed files" : "no unnamed files");
    const DriveFolders at = fresh(unnamed_files ? "unnamed" : "named");
    const std::string save = big_save();
    test::write_file(at.old_folder / "saves" / "slot1.sav", save);
    const auto carry = [&] {
      const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
      return carried.left == std::vector<std::string>{"saves/slot1.sav"} ? 0 : 1;
    };
    const int answer = unnamed_files
                           ? test::in_child_with_failing_calls({SYS_fsync, SYS_fdatasync}, EIO, carry)
                           : test::in_child_with_failing_calls({SYS_fsync, SYS_fdatasync, test::kOpenatUnnamed}, EIO, carry);
    ASSERT_NE(answer, test::kFilterRefused);
    EXPECT_EQ(answer, 0) << "the save was not named as left";
    EXPECT_FALSE(fs::exists(at.new_folder / "saves")) << "a copy never flushed has the player's name, or its folder stayed";
    EXPECT_TRUE(test::read_file(at.old_folder / "saves" / "slot1.sav") == save);
    EXPECT_TRUE(at.no_parts_left());

    const int moved = unnamed_files ? test::in_child_with_failing_calls({}, EIO, [&] { return carry() == 0 ? 1 : 0; })
                                    : test::in_child_with_failing_calls({test::kOpenatUnnamed}, EOPNOTSUPP,
                                                                        [&] { return carry() == 0 ? 1 : 0; });
    EXPECT_EQ(moved, 0) << "something was left";
    EXPECT_TRUE(test::read_file(at.new_folder / "saves" / "slot1.sav") == save);
    EXPECT_FALSE(fs::exists(at.old_folder / "saves")) << "the original and its emptied folder went";
    EXPECT_TRUE(at.no_parts_left());
  }
}

// On a drive that has neither unnamed files nor hard links nor a rename that refuses to replace
// (exFAT), a copy is named by a plain rename once its name is seen free: an entry put at that
// name after the refused link (a program of the player's writing its save in the new folder) is
// seen and never replaced. The original stays whole where it was, named, and the entry found
// there stays as it was.
TEST_P(CarryOn, AnEntryPutAtACopysNameAsItIsNamedIsNeverReplaced) {
  if (GetParam() != Drive::Exfat) GTEST_SKIP() << "only a drive without hard links names a copy by a plain rename";
  test::write_file(old_folder / "saves" / "slot1.sav", "mine");
  fs::create_directories(new_folder / "saves");
  const fs::path taken = fs::canonical(new_folder / "saves") / "slot1.sav";
  bool link_refused = false;
  bool put = false;
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        if (!test::fail_calls_from_now_on({test::kOpenatUnnamed}, EOPNOTSUPP)) return 2;
        const CarriedFiles carried = copy_player_files(old_folder, new_folder, {}, {}, CarryMode::Move);
        return carried.left == std::vector<std::string>{"saves/slot1.sav"} && carried.twice.empty() ? 0 : 1;
      },
      [&](const test::SystemCall& call) {
        // The call after the link is the last before the rename.
        if (link_refused && !put) {
          put = true;
          test::write_file(taken, "theirs");
        }
        link_refused = link_refused || (call.number == SYS_linkat &&
                                        test::descriptor_path(call.pid, call.args[2]) == taken.parent_path().string());
        return test::AtCall::Go;
      });
  ASSERT_TRUE(put) << "the copy was never named";
  ASSERT_FALSE(end.killed);
  EXPECT_EQ(end.exit_status, 0) << "the save was not named as left, or something else was";
  EXPECT_EQ(test::read_file(taken), "theirs") << "the entry found at the copy's name was replaced";
  const fs::path original = old_folder / "saves" / "slot1.sav";
  EXPECT_TRUE(fs::exists(original) && test::read_file(original) == "mine") << "the original did not stay whole";
  EXPECT_TRUE(nothing_of_the_carry_left());
}

// A sparse file is copied as one, whatever its holes (64 MiB take no room in the new folder) and
// at its full length when a hole ends it, and a carried file or folder never keeps a set-id bit.
TEST_P(CarryOn, HolesStayHolesAndSetIdBitsGo) {
  if (GetParam() == Drive::Exfat) GTEST_SKIP() << "an exFAT drive keeps neither holes nor modes";
  const DriveFolders at = fresh("holes");
  fs::create_directories(at.old_folder / "shared");
  constexpr off_t kSize = off_t{64} << 20;
  struct Sparse {
    const char* name;
    const char* head;  // at its start, "" for a hole
    const char* tail;  // in its last bytes, "" for a hole
  };
  const Sparse files[] = {{"replay.bin", "head", "tail"}, {"ends-in-a-hole.bin", "head", ""}, {"only-a-hole.bin", "", ""}};
  for (const Sparse& file : files) {
    const int fd = ::open((at.old_folder / file.name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    if (*file.head != '\0') {
      ASSERT_EQ(::pwrite(fd, file.head, 4, 0), 4);
    }
    if (*file.tail != '\0') {
      ASSERT_EQ(::pwrite(fd, file.tail, 4, kSize - 4), 4);
    }
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
  }
  test::write_file(at.old_folder / "tools" / "run", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((at.old_folder / "tools" / "run").c_str(), 06755), 0);
  ASSERT_EQ(::chmod((at.old_folder / "shared").c_str(), 02750), 0);
  ASSERT_EQ(mode_of(at.old_folder / "tools" / "run"), 06755u) << "this file system keeps set-id bits";

  const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
  EXPECT_EQ(carried.left, std::vector<std::string>{});
  for (const Sparse& file : files) {
    SCOPED_TRACE(file.name);
    struct stat copy {};
    ASSERT_EQ(::stat((at.new_folder / file.name).c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, kSize);
    EXPECT_LE(copy.st_blocks * 512, 1 << 20) << "a hole was written out";
    const int fd = ::open((at.new_folder / file.name).c_str(), O_RDONLY | O_CLOEXEC);
    std::string head(4, 'x');
    std::string tail(4, 'x');
    EXPECT_EQ(::pread(fd, head.data(), 4, 0), 4);
    EXPECT_EQ(::pread(fd, tail.data(), 4, kSize - 4), 4);
    ::close(fd);
    EXPECT_EQ(head, *file.head != '\0' ? std::string(file.head) : std::string(4, '\0'));
    EXPECT_EQ(tail, *file.tail != '\0' ? std::string(file.tail) : std::string(4, '\0'));
    EXPECT_FALSE(fs::exists(at.old_folder / file.name));
  }
  EXPECT_EQ(mode_of(at.new_folder / "tools" / "run"), 0755u);
  EXPECT_EQ(mode_of(at.new_folder / "shared"), 0750u);
}

// A folder of the player's into which nothing arrived (the copy of its save went again, as its
// folder could not be flushed) is in the new folder as it was before the carry: one it already
// had stays there, empty; one the carry made for the save is not left there empty.
TEST(CarryPlayerFiles, AFolderNothingArrivedInIsAsTheNewFolderHadIt) {
  for (const bool there_before : {true, false}) {
    SCOPED_TRACE(there_before ? "the new folder had it" : "the new folder had it not");
    const CarryFolders at;
    test::write_file(at.old_folder / "saves" / "slot1.sav", "mine");
    if (there_before) fs::create_directories(at.new_folder / "saves");
    const int answer = test::in_child_with_failing_calls({SYS_fsync, SYS_fdatasync}, EIO, [&] {
      const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
      return carried.left == std::vector<std::string>{"saves/slot1.sav"} ? 0 : 1;
    });
    ASSERT_NE(answer, test::kFilterRefused);
    EXPECT_EQ(answer, 0) << "the save was not named as left";
    EXPECT_EQ(fs::is_directory(at.new_folder / "saves"), there_before);
    EXPECT_FALSE(fs::exists(at.new_folder / "saves" / "slot1.sav"));
    EXPECT_EQ(test::read_file(at.old_folder / "saves" / "slot1.sav"), "mine");
  }
}

// What another account put in the old folder (its file, a hard link of its file, its open
// folder with a script) stays there and is named; it never becomes the player's in the new one.
// Nor does another account's file in the new folder count as the player's copy.
TEST(CarryPlayerFiles, AnotherAccountsEntriesStayWhereTheyAreAndAreNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another account";
  const CarryFolders at;
  test::write_file(at.old_folder / "saves" / "slot1.sav", "mine");
  test::write_file(at.old_folder / "theirs.txt", "theirs");
  test::write_file(at.root / "elsewhere.txt", "theirs too");
  test::write_file(at.old_folder / "saves" / "coop" / "run.sh", "#!/bin/sh\n");
  for (const fs::path& path : {at.old_folder / "theirs.txt", at.root / "elsewhere.txt", at.old_folder / "saves" / "coop",
                               at.old_folder / "saves" / "coop" / "run.sh"}) {
    ASSERT_EQ(::lchown(path.c_str(), test::kOtherAccount, test::kOtherAccount), 0) << std::strerror(errno);
  }
  ASSERT_EQ(::chmod((at.old_folder / "saves" / "coop").c_str(), 0777), 0);
  ASSERT_EQ(::link((at.root / "elsewhere.txt").c_str(), (at.old_folder / "saves" / "linked").c_str()), 0);
  // The same bytes as the player's, but another account's file: not the player's copy.
  test::write_file(at.old_folder / "slot2.sav", "two");
  test::write_file(at.new_folder / "slot2.sav", "two");
  ASSERT_EQ(::chown((at.new_folder / "slot2.sav").c_str(), test::kOtherAccount, test::kOtherAccount), 0);

  const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
  EXPECT_EQ(carried.left, (std::vector<std::string>{"saves/coop/", "saves/linked", "slot2.sav", "theirs.txt"}));
  EXPECT_EQ(test::tree_of(at.new_folder),
            (std::map<std::string, std::string>{{"saves/", ""}, {"saves/slot1.sav", "mine"}, {"slot2.sav", "two"}}));
  EXPECT_EQ(test::tree_of(at.old_folder),
            (std::map<std::string, std::string>{{"saves/", ""},
                                                {"saves/coop/", ""},
                                                {"saves/coop/run.sh", "#!/bin/sh\n"},
                                                {"saves/linked", "theirs too"},
                                                {"slot2.sav", "two"},
                                                {"theirs.txt", "theirs"}}));
}


// A program of the player's that writes a file of the old folder each time it is told to: a line
// at its end ("live line N"), or the whole file over in place with the next pass's letter (and,
// as some programs do, with the file's time put back as it was). It opens the file for each
// write, or keeps it open from its start, or keeps it only in a shared writable mapping (a
// save kept in memory that the system writes back). A process of its own, as the player's
// would be; it is ready once the constructor returns, and each write is on the file when
// write_once returns, so the test decides where in the carry it lands. `expected()` is what the
// file holds by then.
class PlayerWriter {
 public:
  enum class Writes { AtItsEnd, InPlace, InPlaceTimeKept };
  // A private mapping's writes stay in the program's memory: the file never changes.
  enum class Keeps { Nothing, ItsFileOpen, ASharedMapping, APrivateMapping };

  PlayerWriter(const fs::path& file, Writes writes, Keeps keeps = Keeps::Nothing)
      : path_(file.string()), writes_(writes), keeps_(keeps), expected_(test::read_file(file)) {
    int ask[2];
    int told[2];
    if (::pipe2(ask, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Made before the fork: the writer only writes what is ready.
    std::string block(1 << 16, '\0');
    const std::string path = file.string();
    const off_t size = static_cast<off_t>(expected_.size());
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ask[1]);
      ::close(told[0]);
      const bool private_mapping = keeps == Keeps::APrivateMapping;
      const int flags = private_mapping ? O_RDONLY : writes == Writes::AtItsEnd ? O_WRONLY | O_APPEND : O_RDWR;
      int kept = keeps == Keeps::Nothing ? -1 : ::open(path.c_str(), flags);
      char* mapped = nullptr;
      if ((keeps == Keeps::ASharedMapping || private_mapping) && kept >= 0) {
        void* at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                          private_mapping ? MAP_PRIVATE : MAP_SHARED, kept, 0);
        mapped = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
        ::close(std::exchange(kept, -1));  // the mapping alone keeps the file
      }
      const bool ready = keeps == Keeps::Nothing || kept >= 0 || mapped != nullptr;
      if (::write(told[1], ready ? "+" : "-", 1) != 1) ::_exit(1);
      char order = 0;
      for (int pass = 1; ::read(ask[0], &order, 1) == 1; ++pass) {
        const int fd = kept >= 0 ? kept : mapped != nullptr ? -1 : ::open(path.c_str(), flags);
        bool ok = fd >= 0 || mapped != nullptr;
        struct stat before {};
        ok = ok && (mapped != nullptr || ::fstat(fd, &before) == 0);
        if (writes == Writes::AtItsEnd) {
          char line[32];
          const int n = std::snprintf(line, sizeof line, "live line %d\n", pass);
          ok = ok && ::write(fd, line, static_cast<std::size_t>(n)) == n;
        } else if (mapped != nullptr) {
          std::memset(mapped, 'a' + pass % 26, static_cast<std::size_t>(size));
          ok = private_mapping || ::msync(mapped, static_cast<std::size_t>(size), MS_SYNC) == 0;
        } else {
          std::memset(block.data(), 'a' + pass % 26, block.size());
          for (off_t at = 0; ok && at < size; at += static_cast<off_t>(block.size())) {
            const auto n = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(block.size())));
            ok = ::pwrite(fd, block.data(), n, at) == static_cast<ssize_t>(n);
          }
          if (writes == Writes::InPlaceTimeKept) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ok = ok && ::futimens(fd, times) == 0;
          }
        }
        if (fd >= 0 && fd != kept) ::close(fd);
        if (::write(told[1], ok ? "+" : "-", 1) != 1) break;
      }
      ::_exit(0);
    }
    ::close(ask[0]);
    ::close(told[1]);
    ask_ = ask[1];
    told_ = told[0];
    char ready = 0;
    if (!answered() || ::read(told_, &ready, 1) != 1 || ready != '+') {
      end();
      throw std::runtime_error("the player's writer could not open its file");
    }
  }
  ~PlayerWriter() { end(); }
  PlayerWriter(const PlayerWriter&) = delete;
  PlayerWriter& operator=(const PlayerWriter&) = delete;

  void write_once() {
    char answer = 0;
    if (::write(ask_, "w", 1) != 1 || !answered() || ::read(told_, &answer, 1) != 1) {
      throw std::runtime_error("the player's program never answered that it wrote " + path_);
    }
    if (answer != '+') throw std::runtime_error("the player's program could not write " + path_ + " (is it gone?)");
    ++passes_;
    if (keeps_ == Keeps::APrivateMapping) return;
    if (writes_ == Writes::AtItsEnd) {
      expected_ += fmt::format("live line {}\n", passes_);
    } else {
      expected_.assign(expected_.size(), static_cast<char>('a' + passes_ % 26));
    }
  }
  const std::string& expected() const { return expected_; }

 private:
  // How long the program may take to answer an order, or to end once its orders end: far more
  // than a write of a few megabytes takes on a loaded machine.
  static constexpr int kAnswerLimitMs = 60'000;

  // Whether the program's answer (or its end) is there to read within kAnswerLimitMs.
  bool answered() const {
    pollfd ready{told_, POLLIN, 0};
    for (;;) {
      const int n = ::poll(&ready, 1, kAnswerLimitMs);
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }

  // Told to stop (the end of its orders), it ends: its end of the answers' pipe closes. One that
  // does not end in time (a process holding the orders' pipe open keeps it waiting) is killed,
  // and the test fails saying so.
  void end() {
    if (ask_ >= 0) ::close(std::exchange(ask_, -1));
    if (pid_ > 0) {
      char rest = 0;
      if (told_ < 0 || !answered() || ::read(told_, &rest, 1) != 0) {
        ::kill(pid_, SIGKILL);
        ADD_FAILURE() << "the player's program writing " << path_ << " did not end once its orders ended";
      }
      ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    }
    if (told_ >= 0) ::close(std::exchange(told_, -1));
  }

  std::string path_;
  Writes writes_;
  Keeps keeps_;
  std::string expected_;
  int passes_ = 0;
  pid_t pid_ = -1;
  int ask_ = -1;
  int told_ = -1;
};

// The note names the files it is about; "and 1 more" would take the room of the one name it
// stands for, so only two or more are counted.
TEST(CarryPlayerFiles, TheNoteNamesALastFileRatherThanCountingIt) {
  struct Case {
    std::size_t files;
    std::string listed;
  };
  const Case cases[] = {
      {5, "s1.sav, s2.sav, s3.sav, s4.sav and s5.sav"},
      {6, "s1.sav, s2.sav, s3.sav, s4.sav, s5.sav and s6.sav"},
      {7, "s1.sav, s2.sav, s3.sav, s4.sav, s5.sav and 2 more"},
  };
  for (const Case& c : cases) {
    CarriedFiles carried;
    for (std::size_t i = 1; i <= c.files; ++i) carried.left.push_back(fmt::format("s{}.sav", i));
    EXPECT_EQ(left_in_old_folder_text("/g/Old", carried),
              "Some of your own files could not be copied to the new folder. They are still in /g/Old: " + c.listed +
                  ".")
        << c.files;
  }
}

// A file a program of the player's writes while it is carried (a log it appends to, a save it
// writes over in place), at each step of its copy: while the copy reads it, as the copy is
// named, as the folder naming the copy is flushed, and at the carry's last look at the original
// before letting it go, with the save's time put back as it was (only its change time tells).
// The copy, which then holds a moment that is gone or a mix of two, is never left under the
// player's name in the new folder; the original stays where the program keeps writing it,
// whole, and is named. The other file of the folder moves as usual.
TEST(CarryPlayerFiles, AFileWrittenWhileItIsCarriedStaysAndItsCopyNeverKeepsItsName) {
  enum class At { Read, Naming, Flush, LastLook };
  struct Case {
    const char* what;
    const char* path;
    PlayerWriter::Writes writes;
    At at;
    int nth;  // of the original's reads, for At::Read
    bool unnamed_files;
  };
  const Case cases[] = {
      {"a line appended while its copy is read", "logs/voice.log", PlayerWriter::Writes::AtItsEnd, At::Read, 1, true},
      {"a line appended as its copy is named", "logs/voice.log", PlayerWriter::Writes::AtItsEnd, At::Naming, 0, true},
      {"a line appended as its copy's folder is flushed", "logs/voice.log", PlayerWriter::Writes::AtItsEnd, At::Flush,
       0, false},
      {"a save written over halfway through its copy", "saves/slot1.sav", PlayerWriter::Writes::InPlace, At::Read, 2,
       false},
      {"a save written over as its copy is named", "saves/slot1.sav", PlayerWriter::Writes::InPlace, At::Naming, 0,
       true},
      {"a save written over as its copy is named, without unnamed files", "saves/slot1.sav",
       PlayerWriter::Writes::InPlace, At::Naming, 0, false},
      {"a save written over at the last look, its time put back", "saves/slot1.sav",
       PlayerWriter::Writes::InPlaceTimeKept, At::LastLook, 0, true},
      {"a save written over at the last look, its time put back, without unnamed files", "saves/slot1.sav",
       PlayerWriter::Writes::InPlaceTimeKept, At::LastLook, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CarryFolders at;
    test::write_file(at.old_folder / "logs" / "voice.log", "live line 0\n");
    test::write_file(at.old_folder / "saves" / "slot1.sav", big_save());
    test::write_file(at.old_folder / "settings.ini", "volume=3");
    const fs::path original = fs::canonical(at.old_folder / c.path);
    const fs::path copies_folder = fs::canonical(at.new_folder) / fs::path(c.path).parent_path();
    PlayerWriter writer(original, c.writes);

    bool wrote = false;
    bool named = false;
    int reads = 0;
    const test::TracedEnd end = test::run_traced_child(
        [&] {
          if (!c.unnamed_files && !test::fail_calls_from_now_on({test::kOpenatUnnamed}, EOPNOTSUPP)) return 2;
          const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
          return carried.left == std::vector<std::string>{c.path} && carried.twice.empty() ? 0 : 1;
        },
        [&](const test::SystemCall& call) {
          bool here = false;
          const bool naming = (call.number == SYS_linkat || call.number == SYS_renameat2) &&
                              test::descriptor_path(call.pid, call.args[2]) == copies_folder.string();
          if (c.at == At::Read) {
            here = (call.number == SYS_read || call.number == SYS_pread64) &&
                   test::descriptor_path(call.pid, call.args[0]) == original.string() && ++reads == c.nth;
          } else if (c.at == At::Naming) {
            here = naming;
          } else if (c.at == At::LastLook) {
            // The look at the original's name once its copy is named, flushed and read back.
            here = named && call.number == SYS_newfstatat &&
                   test::descriptor_path(call.pid, call.args[0]) == original.parent_path().string() &&
                   test::child_text(call.pid, call.args[1]) == original.filename().string();
            named = named || naming;
          } else {
            here = call.number == SYS_fsync && test::descriptor_path(call.pid, call.args[0]) == copies_folder.string();
          }
          if (here && !wrote) {
            wrote = true;
            writer.write_once();
          }
          return test::AtCall::Go;
        });
    ASSERT_TRUE(wrote) << "the carry never came to the step";
    ASSERT_FALSE(end.killed);
    EXPECT_EQ(end.exit_status, 0) << "the file was not named as left, or something else was";
    EXPECT_FALSE(fs::exists(at.new_folder / c.path)) << "a copy that is not the original has the player's name";
    ASSERT_TRUE(fs::exists(original)) << "the original was let go";
    writer.write_once();  // the program goes on writing its file, where it is
    EXPECT_TRUE(fs::exists(original) && test::read_file(original) == writer.expected()) << "the original lost a write";
    EXPECT_EQ(test::read_file(at.new_folder / "settings.ini"), "volume=3");
    EXPECT_FALSE(fs::exists(at.old_folder / "settings.ini"));
    EXPECT_TRUE(at.no_parts_left());
  }
}


// A file that a program of the player's still has open for writing (a voice chat's log it
// appends to, a save it reads and writes), or keeps in a shared writable mapping (a save the
// system writes back), is not carried even though it does not change while the carry looks: it
// stays whole in the old folder, where the program goes on writing it without losing a line,
// and the move's sentence names it as not copied. Nor is it copied when the carry only copies.
// A file a program only reads or maps privately (its writes never reach the file), and the
// rest, move.
TEST_P(CarryOn, AFileAProgramStillWritesStaysWhereItIsWrittenAndIsNamed) {
  for (const CarryMode mode : {CarryMode::Move, CarryMode::Copy}) {
    SCOPED_TRACE(mode == CarryMode::Move ? "move" : "copy");
    const DriveFolders at = fresh(mode == CarryMode::Move ? "move" : "copy");
    test::write_file(at.old_folder / "saves" / "voice.log", "live line 0\n");
    test::write_file(at.old_folder / "saves" / "slot1.sav", big_save());
    test::write_file(at.old_folder / "saves" / "slot2.sav", "slot two");
    test::write_file(at.old_folder / "saves" / "read.txt", "only read");
    test::write_file(at.old_folder / "saves" / "private.sav", "mapped privately");
    test::write_file(at.old_folder / "settings.ini", "volume=3");
    const fs::path old_saves = fs::canonical(at.old_folder / "saves");
    PlayerWriter chat(old_saves / "voice.log", PlayerWriter::Writes::AtItsEnd, PlayerWriter::Keeps::ItsFileOpen);
    PlayerWriter game(old_saves / "slot1.sav", PlayerWriter::Writes::InPlace, PlayerWriter::Keeps::ASharedMapping);
    PlayerWriter editor(old_saves / "slot2.sav", PlayerWriter::Writes::InPlace, PlayerWriter::Keeps::ItsFileOpen);
    PlayerWriter viewer(old_saves / "private.sav", PlayerWriter::Writes::InPlace, PlayerWriter::Keeps::APrivateMapping);
    const platform::UniqueFd reader(::open((old_saves / "read.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader.ok());

    const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, mode);
    EXPECT_EQ(carried.left, (std::vector<std::string>{"saves/slot1.sav", "saves/slot2.sav", "saves/voice.log"}));
    EXPECT_EQ(carried.twice, std::vector<std::string>{});
    EXPECT_EQ(left_in_old_folder_text(at.old_folder, carried),
              fmt::format("Some of your own files could not be copied to the new folder. They are still in {}: "
                          "saves/slot1.sav, saves/slot2.sav and saves/voice.log.",
                          at.old_folder.string()));
    EXPECT_EQ(shown(test::tree_of(at.new_folder)), (std::map<std::string, std::string>{
                                                       {"saves/", ""},
                                                       {"saves/private.sav", "mapped privately"},
                                                       {"saves/read.txt", "only read"},
                                                       {"settings.ini", "volume=3"}}));
    if (mode == CarryMode::Copy) continue;
    for (int i = 0; i < 3; ++i) {
      chat.write_once();
      game.write_once();
      editor.write_once();
    }
    ASSERT_TRUE(fs::exists(old_saves / "voice.log") && fs::exists(old_saves / "slot1.sav") &&
                fs::exists(old_saves / "slot2.sav"))
        << "a file was let go while a program writes it";
    EXPECT_EQ(test::read_file(old_saves / "voice.log"), chat.expected()) << "a line the chat wrote was lost";
    EXPECT_TRUE(test::read_file(old_saves / "slot1.sav") == game.expected()) << "the game's save lost a write";
    EXPECT_EQ(test::read_file(old_saves / "slot2.sav"), editor.expected()) << "the editor's save lost a write";
    EXPECT_FALSE(fs::exists(old_saves / "read.txt"));
    EXPECT_FALSE(fs::exists(old_saves / "private.sav"));
    EXPECT_TRUE(at.no_parts_left());
  }
}

// A save a program maps shared and writable (its descriptor closed) is seen by a carry that may
// not follow the mappings' links to their files, as an ordinary user's may not: on btrfs the
// maps show the file system's device, not the subvolume's, and the save stays by its inode
// number. Root drops the rights that let it follow them (an ordinary user runs the test above).
TEST_P(CarryOn, AMappedSaveIsSeenWithoutTheRightToFollowAMappingsLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rights to drop are root's; an ordinary user has none of them";
  const DriveFolders at = fresh("rights");
  test::write_file(at.old_folder / "saves" / "slot1.sav", big_save());
  test::write_file(at.old_folder / "settings.ini", "volume=3");
  PlayerWriter game(fs::canonical(at.old_folder / "saves" / "slot1.sav"), PlayerWriter::Writes::InPlace,
                    PlayerWriter::Keeps::ASharedMapping);
  const int answer = test::in_child_with_failing_calls({}, EIO, [&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct rights[2]{};
    if (::syscall(SYS_capget, &header, rights) != 0) return 2;
    for (const int right : {CAP_SYS_ADMIN, CAP_CHECKPOINT_RESTORE}) {
      rights[right / 32].effective &= ~(1u << (right % 32));
    }
    if (::syscall(SYS_capset, &header, rights) != 0) return 2;
    const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
    return carried.left == std::vector<std::string>{"saves/slot1.sav"} ? 0 : 1;
  });
  ASSERT_NE(answer, test::kFilterRefused);
  ASSERT_NE(answer, 2) << "the rights could not be dropped";
  EXPECT_EQ(answer, 0) << "the mapped save was not named as left";
  ASSERT_TRUE(fs::exists(at.old_folder / "saves" / "slot1.sav")) << "the save was let go while a program maps it";
  game.write_once();
  EXPECT_TRUE(test::read_file(at.old_folder / "saves" / "slot1.sav") == game.expected());
  EXPECT_EQ(test::read_file(at.new_folder / "settings.ini"), "volume=3");
}

// An earlier copy in the new folder (a move's end run again finds what it carried) counts as
// the original's only when every byte is the same: one that differs only where one of the two
// has data and the other a hole (read as zeros) does not, whether the file system tells holes
// apart or not (then every byte is read). The original stays in the old folder, named.
TEST_P(CarryOn, AnEarlierCopyThatDiffersOverAHoleIsNotTheOriginals) {
  struct Case {
    const char* what;
    bool data_in_original;  // else in the copy
    bool holes_told;
  };
  const Case cases[] = {
      {"the original's data over the copy's hole", true, true},
      {"the copy's data over the original's hole", false, true},
      {"the original's data over the copy's hole, holes not told", true, false},
      {"the copy's data over the original's hole, holes not told", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DriveFolders at = fresh(fmt::format("case{}", &c - cases));
    // 1 MiB each, one with 4 KiB of data in its middle, the other a hole.
    const auto sparse = [](const fs::path& file, bool data) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      const std::string block(4096, 'd');
      const bool ok = fd >= 0 && (!data || ::pwrite(fd, block.data(), block.size(), 512 << 10) == 4096) &&
                      ::ftruncate(fd, 1 << 20) == 0;
      if (fd >= 0) ::close(fd);
      return ok;
    };
    ASSERT_TRUE(sparse(at.old_folder / "replay.bin", c.data_in_original));
    ASSERT_TRUE(sparse(at.new_folder / "replay.bin", !c.data_in_original));
    const std::string original = test::read_file(at.old_folder / "replay.bin");
    const auto carry = [&] {
      const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
      return carried.left == std::vector<std::string>{"replay.bin"} ? 0 : 1;
    };
    // A file system that cannot tell holes apart answers a look for data or a hole with a failure.
    const test::TracedEnd end = test::run_traced_child(carry, [&](const test::SystemCall& call) {
      return !c.holes_told && call.number == SYS_lseek && (call.args[2] == SEEK_DATA || call.args[2] == SEEK_HOLE)
                 ? test::AtCall::FailIo
                 : test::AtCall::Go;
    });
    ASSERT_FALSE(end.killed);
    EXPECT_EQ(end.exit_status, 0) << "the original was not named as left";
    EXPECT_TRUE(fs::exists(at.old_folder / "replay.bin") && test::read_file(at.old_folder / "replay.bin") == original)
        << "the original was let go for a copy that is not it";
  }
}

// The carry looks at the processes' writers again as it goes, not once for all: a program that
// opens a save for writing while the carry is busy with an earlier file, once the carry's last
// look is older than what a look serves (a second), keeps that save in the old folder, named,
// and goes on writing it there.
TEST(CarryPlayerFiles, AProgramThatStartsWritingDuringTheCarryIsSeen) {
  const CarryFolders at;
  test::write_file(at.old_folder / "a.sav", big_save());
  test::write_file(at.old_folder / "z.sav", "zed\n");
  const fs::path late = fs::canonical(at.old_folder) / "z.sav";
  const std::string new_folder = fs::canonical(at.new_folder).string();
  std::optional<PlayerWriter> writer;
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
        return carried.left == std::vector<std::string>{"z.sav"} ? 0 : 1;
      },
      [&](const test::SystemCall& call) {
        // As a.sav's copy is named, the program starts; the carry goes on once its look made
        // before a.sav is older than a look serves. A wait for the clock, not for a step.
        if (!writer && (call.number == SYS_linkat || call.number == SYS_renameat2) &&
            test::descriptor_path(call.pid, call.args[2]) == new_folder) {
          writer.emplace(late, PlayerWriter::Writes::AtItsEnd, PlayerWriter::Keeps::ItsFileOpen);
          std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        return test::AtCall::Go;
      });
  ASSERT_TRUE(writer) << "the carry never named a.sav's copy";
  ASSERT_FALSE(end.killed);
  EXPECT_EQ(end.exit_status, 0) << "z.sav was not named as left";
  ASSERT_TRUE(fs::exists(late)) << "the save was let go while a program writes it";
  writer->write_once();
  EXPECT_EQ(test::read_file(late), writer->expected());
  EXPECT_TRUE(test::read_file(at.new_folder / "a.sav") == big_save());
}

// A file's second name becomes a link of the copy its first name got only while that copy
// still holds what the original does, looked at again once the link is made: a program of the
// player's that writes the copy in the new folder as the link is made leaves the second name in
// the old folder, with the original's bytes, named; the new folder gets no link to the changed
// copy under that name.
TEST(CarryPlayerFiles, ALinkToACopyWrittenAsItIsMadeIsTakenBack) {
  const CarryFolders at;
  test::write_file(at.old_folder / "a.sav", big_save());
  fs::create_hard_link(at.old_folder / "a.sav", at.old_folder / "b.sav");
  const std::string new_folder = fs::canonical(at.new_folder).string();
  std::optional<PlayerWriter> writer;
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
        return carried.left == std::vector<std::string>{"b.sav"} ? 0 : 1;
      },
      [&](const test::SystemCall& call) {
        if (!writer && call.number == SYS_linkat && test::descriptor_path(call.pid, call.args[2]) == new_folder &&
            test::child_text(call.pid, call.args[3]) == "b.sav") {
          writer.emplace(fs::path(new_folder) / "a.sav", PlayerWriter::Writes::InPlace);
          writer->write_once();
        }
        return test::AtCall::Go;
      });
  ASSERT_TRUE(writer) << "the carry never linked b.sav to a.sav's copy";
  ASSERT_FALSE(end.killed);
  EXPECT_EQ(end.exit_status, 0) << "b.sav was not named as left";
  EXPECT_TRUE(fs::exists(at.old_folder / "b.sav") && test::read_file(at.old_folder / "b.sav") == big_save())
      << "the original was let go for a copy that is not it";
  EXPECT_FALSE(fs::exists(at.new_folder / "b.sav")) << "the changed copy has the second name";
}

// The copies of a file's own bytes are flushed before the name that a power cut must find: in
// the order of the carry's calls, each copy's flush comes before the call that names it (a link
// of the unnamed copy, or the rename of its part where the file system has no unnamed files),
// on a drive with neither hard links nor a rename that refuses to replace too.
TEST_P(CarryOn, EachCopyIsFlushedBeforeItIsNamed) {
  for (const bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "unnamed files" : "no unnamed files");
    const DriveFolders at = fresh(unnamed_files ? "unnamed" : "named");
    test::write_file(at.old_folder / "saves" / "slot1.sav", big_save());
    test::write_file(at.old_folder / "settings.ini", "volume=3");
    std::set<std::string> flushed;
    std::vector<std::string> named_unflushed;
    std::set<std::string> named;
    const test::TracedEnd end = test::run_traced_child(
        [&] {
          if (!unnamed_files && !test::fail_calls_from_now_on({test::kOpenatUnnamed}, EOPNOTSUPP)) return 2;
          const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
          return carried.left.empty() && carried.twice.empty() ? 0 : 1;
        },
        [&](const test::SystemCall& call) {
          if (call.number == SYS_fsync || call.number == SYS_fdatasync) {
            flushed.insert(test::descriptor_path(call.pid, call.args[0]));
          }
          std::string copy;
          if (call.number == SYS_linkat) {
            const std::string from = test::child_text(call.pid, call.args[1]);
            if (from.starts_with("/proc/self/fd/")) {
              copy = test::descriptor_path(call.pid, std::stoull(from.substr(14)));
            }
          } else if (call.number == SYS_renameat2 || call.number == SYS_renameat) {
            copy = test::descriptor_path(call.pid, call.args[0]) + "/" + test::child_text(call.pid, call.args[1]);
          }
          if (!copy.empty()) {
            named.insert(copy);
            if (!flushed.contains(copy)) named_unflushed.push_back(copy);
          }
          return test::AtCall::Go;
        });
    ASSERT_FALSE(end.killed);
    EXPECT_EQ(end.exit_status, 0) << "something was not carried";
    EXPECT_EQ(named.size(), 2u) << "the two copies were not named as expected";
    EXPECT_EQ(named_unflushed, std::vector<std::string>{}) << "a copy was named before it was flushed";
    EXPECT_TRUE(test::read_file(at.new_folder / "saves" / "slot1.sav") == big_save());
  }
}

// Hard links of one file among the player's carried files (a mod manager's links, a save kept
// under two names) stay links of one file in the new folder, across folders: what took the room
// of one file takes the room of one. A file also linked from outside the carried files, whose
// other name stays, is copied as a file of its own; what is outside is untouched.
TEST_P(CarryOn, LinksAmongCarriedFilesStayLinks) {
  if (GetParam() == Drive::Exfat) GTEST_SKIP() << "an exFAT drive has no hard links";
  for (const CarryMode mode : {CarryMode::Move, CarryMode::Copy}) {
    SCOPED_TRACE(mode == CarryMode::Move ? "move" : "copy");
    const DriveFolders at = fresh(mode == CarryMode::Move ? "move" : "copy");
    const std::string save = big_save();
    test::write_file(at.old_folder / "saves" / "slot1.sav", save);
    fs::create_directories(at.old_folder / "backup");
    const std::vector<std::string> names = {"backup/slot1.sav", "saves/a.sav", "saves/slot1.sav", "z.sav"};
    for (const std::string& name : names) {
      if (name != "saves/slot1.sav") fs::create_hard_link(at.old_folder / "saves" / "slot1.sav", at.old_folder / name);
    }
    test::write_file(at.old_folder / "shared.txt", "shared");
    fs::create_hard_link(at.old_folder / "shared.txt", at.root / "shared.txt");

    const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, mode);
    EXPECT_EQ(carried.left, std::vector<std::string>{});
    struct stat first {};
    ASSERT_EQ(::stat((at.new_folder / names[0]).c_str(), &first), 0);
    EXPECT_EQ(first.st_nlink, names.size()) << "the links became copies";
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      struct stat copy {};
      ASSERT_EQ(::stat((at.new_folder / name).c_str(), &copy), 0);
      EXPECT_EQ(copy.st_ino, first.st_ino) << "not a link of the first copy";
      EXPECT_TRUE(test::read_file(at.new_folder / name) == save);
      EXPECT_EQ(fs::exists(at.old_folder / name), mode == CarryMode::Copy);
    }
    struct stat shared {};
    ASSERT_EQ(::stat((at.new_folder / "shared.txt").c_str(), &shared), 0);
    EXPECT_EQ(shared.st_nlink, 1u);
    EXPECT_EQ(test::read_file(at.new_folder / "shared.txt"), "shared");
    EXPECT_EQ(test::read_file(at.root / "shared.txt"), "shared");
  }
}

// How many bytes this thread has read so far through read calls, as the system counts them.
std::uint64_t bytes_read_by_this_thread() {
  const std::string io = test::read_file("/proc/thread-self/io");
  const std::size_t at = io.find("rchar:");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 6));
}

// A sparse file of 64 GiB holding a few kilobytes (a disk image, a replay buffer) is carried by
// what it holds: copied, compared and read back by its data alone, never by its holes, and it
// takes no more room in the new folder than it did.
TEST(CarryPlayerFiles, AHugeSparseFileIsCarriedByItsDataAlone) {
  const CarryFolders at;
  constexpr off_t kSize = off_t{64} << 30;
  const fs::path file = at.old_folder / "disk.img";
  fs::create_directories(at.old_folder);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::pair<off_t, std::string> pieces[] = {{0, "head"}, {kSize / 2 + 12345, "middle"}, {kSize - 4, "tail"}};
  bool written = ::ftruncate(fd, kSize) == 0;
  for (const auto& [offset, text] : pieces) {
    written = written && ::pwrite(fd, text.data(), text.size(), offset) == static_cast<ssize_t>(text.size());
  }
  ::close(fd);
  struct stat original {};
  if (!written || ::stat(file.c_str(), &original) != 0 || original.st_blocks * 512 > (1 << 20)) {
    GTEST_SKIP() << "the temporary folder's file system keeps no sparse file of 64 GiB";
  }

  const std::uint64_t before = bytes_read_by_this_thread();
  const CarriedFiles carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Move);
  const std::uint64_t read = bytes_read_by_this_thread() - before;
  EXPECT_EQ(carried.left, std::vector<std::string>{});
  EXPECT_LT(read, std::uint64_t{256} << 20) << "the holes were read";
  struct stat copy {};
  ASSERT_EQ(::stat((at.new_folder / "disk.img").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, kSize);
  EXPECT_LE(copy.st_blocks * 512, 1 << 20) << "a hole was written out";
  const int in = ::open((at.new_folder / "disk.img").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  for (const auto& [offset, text] : pieces) {
    std::string there(text.size(), 'x');
    EXPECT_EQ(::pread(in, there.data(), there.size(), offset), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(there, text);
  }
  ::close(in);
  EXPECT_FALSE(fs::exists(file));
}

// A move's end killed at each step of the carry that writes, flushes, names or removes
// something in the test's folders (with unnamed files, on a file system without them, and on
// an exFAT drive, which has neither hard links nor a rename that refuses to replace): every save
// is then whole in the old folder or the new one, which the settings name, and nothing but a
// whole save has its name; the next start (on the same file system, so again without unnamed
// files in that case) ends the move with every save in the new folder and nothing named as
// left, no part left and the old folder gone.
TEST_F(MoveAndUninstall, AMoveEndKilledAtAnyStepKeepsEverySaveWhereItCanBeFound) {
  kill_a_move_end_at_each_step(Naming::Unnamed);
  kill_a_move_end_at_each_step(Naming::Parts);
}

TEST_F(MoveAndUninstall, AMoveEndOntoAnExfatDriveKilledAtAnyStepKeepsEverySaveWhereItCanBeFound) {
  kill_a_move_end_at_each_step(Naming::ExfatDrive);
}

// Off the drive, a stop in the last steps of the old copy's removal (its state folder, its lock,
// the folder itself) leaves what the next start removes as it would on any other drive.
TEST_F(MoveAndUninstall, AMoveEndOffAnExfatDriveKilledAtAnyStepLeavesNothingInTheOldPlace) {
  kill_a_move_end_at_each_step(Naming::OffExfatDrive);
}

void MoveAndUninstall::kill_a_move_end_at_each_step(Naming naming) {
  const std::map<std::string, std::string> players = {
      {"saves/slot1.sav", big_save()}, {"saves/slot2.sav", "two"}, {"settings.ini", "volume=3"}};
  std::optional<test::ExfatDisk> disk;
  const bool off_drive = naming == Naming::OffExfatDrive;
  if (naming == Naming::ExfatDrive || off_drive) {
    disk.emplace(root_ / "drive", "022");
    if (!disk->mounted()) GTEST_SKIP() << disk->why();
  }
  {
    const bool unnamed_files = naming == Naming::Unnamed;
    const bool seccomp_parts = naming == Naming::Parts;
    bool ran_through = false;
    int steps = 0;
    for (int nth = 1; !ran_through && nth <= 300; ++nth) {
      SCOPED_TRACE(fmt::format("{}, killed at step {}",
                               unnamed_files   ? "unnamed files"
                               : seccomp_parts ? "no unnamed files"
                               : off_drive     ? "off an exFAT drive"
                                               : "an exFAT drive",
                               nth));
      test::TempDir root;
      const fs::path current = off_drive ? *disk / fmt::format("try{}", nth) / "game" : root / "game";
      const fs::path target =
          (naming == Naming::ExfatDrive ? *disk / fmt::format("try{}", nth) : root / "new") / "Mirandel";
      install(current);
      for (const auto& [path, content] : players) test::write_file(current / path, content);
      if (!off_drive) {
        ASSERT_EQ(::chmod((current / "saves").c_str(), 0750), 0);
      }
      test::write_file(target / "readme.txt", "theirs");
      ASSERT_EQ(move(target), MoveOutcome::Started);
      pending_.clear();
      // The job's work: its build recorded, then committed in the new folder.
      launcher_->change_settings([&](Settings& s) { s.games["mirandel"].moving_build = "b1"; });
      test::install_build(target, v1_, kFiles, false);

      // The calls that change something under the test's folder, each a place to be killed at.
      const auto counted = [&](const test::SystemCall& call) {
        const auto ours = [&](const std::string& path) {
          return path.starts_with(root.path().string()) || path.starts_with(target.parent_path().string()) ||
                 path.starts_with(current.parent_path().string());
        };
        // The calls that take a path alone (the removal of an old copy's state folder and lock).
        if (call.number == SYS_unlink || call.number == SYS_rmdir || call.number == SYS_rename) {
          return ours(test::child_text(call.pid, call.args[0]));
        }
        std::uint64_t fd = call.args[0];
        if (call.number == SYS_linkat) {
          fd = call.args[2];
        } else if (call.number == SYS_symlinkat) {
          fd = call.args[1];
        } else if (call.number != SYS_fsync && call.number != SYS_fdatasync && call.number != SYS_write &&
                   call.number != SYS_unlinkat && call.number != SYS_mkdirat && call.number != SYS_renameat2 &&
                   call.number != SYS_renameat) {
          return false;
        }
        return ours(test::descriptor_path(call.pid, fd));
      };
      launcher_.reset();
      const test::TracedEnd end = test::run_traced_child(
          [&] {
            if (seccomp_parts && !test::fail_calls_from_now_on({test::kOpenatUnnamed}, EOPNOTSUPP)) return 2;
            start();
            return launcher_ ? 0 : 1;
          },
          [&, seen = 0](const test::SystemCall& call) mutable {
            return counted(call) && ++seen == nth ? test::AtCall::Kill : test::AtCall::Go;
          });
      ASSERT_TRUE(end.killed || end.exit_status == 0) << "the start failed in the child: " << end.exit_status;
      ran_through = !end.killed;
      steps = nth;
      for (const auto& [path, content] : players) {
        SCOPED_TRACE(path);
        const bool in_new = fs::exists(target / path);
        if (in_new) {
          EXPECT_TRUE(test::read_file(target / path) == content) << "not a whole save under the player's name";
        } else {
          EXPECT_TRUE(fs::exists(current / path) && test::read_file(current / path) == content)
              << "the save is nowhere whole";
        }
      }
      EXPECT_EQ(load_settings(fixture_.data() / "settings.json").games["mirandel"].install_dir, target.string());

      if (!unnamed_files) {
        // The next start on the same file system writes its copies as parts again, beside any
        // part the stop left.
        const auto restart = [&] {
          start();
          if (!launcher_) return 1;
          // A move it finished is told so, and no save is named as left.
          const std::optional<std::string> note = runtime().untold_move_note;
          const std::optional<std::string> finished =
              end.killed ? std::optional(finished_at_start_text(target.string())) : std::nullopt;
          if (note != finished) std::fprintf(stderr, "the restart told: %s\n", note ? note->c_str() : "nothing");
          return note != finished ? 2 : 0;
        };
        const int restarted = seccomp_parts
                                  ? test::in_child_with_failing_calls({test::kOpenatUnnamed}, EOPNOTSUPP, restart)
                                  : test::in_child_with_failing_calls({}, EOPNOTSUPP, restart);
        ASSERT_NE(restarted, test::kFilterRefused);
        EXPECT_EQ(restarted, 0) << "the start after the stop failed, or named a save as left";
      }
      start();
      ASSERT_TRUE(launcher_);
      refresh_game_blocking(*launcher_, "mirandel");
      EXPECT_EQ(on_disk().install_dir, target.string());
      EXPECT_EQ(on_disk().moving_from, std::nullopt);
      test::Files expected = kFiles;
      expected["readme.txt"] = "theirs";
      for (const auto& [path, content] : players) expected[path] = content;
      EXPECT_EQ(shown(test::tree_of(target)), shown(test::tree_of_build(expected)));
      EXPECT_FALSE(fs::exists(target / core::kStateFolderName / "carry")) << "a part was left";
      if (naming != Naming::ExfatDrive && !off_drive) {
        EXPECT_EQ(mode_of(target / "saves"), 0750u) << "the folder made for the saves has not its original's mode";
      }
      EXPECT_FALSE(fs::exists(current)) << "the old place keeps what its removal left";
      // Finished by this start after a kill (not by the restart above), it is told here; nothing is
      // named as left behind.
      EXPECT_EQ(runtime().untold_move_note, end.killed && unnamed_files
                                                ? std::optional(finished_at_start_text(target.string()))
                                                : std::nullopt);
      EXPECT_EQ(state(), kReady);
    }
    EXPECT_TRUE(ran_through) << "the carry never ran through";
    EXPECT_GT(steps, 10) << "the kills fell on too few steps to be the carry's";
  }
}

// A start that finds a move finished (its old copy still to delete, or already gone) but cannot
// save its end (the data folder's disk is full) does not tell the move as finished: the
// settings on disk still name it, and the next start, with room again, ends it and tells it.
TEST_F(MoveAndUninstall, AStartThatCannotSaveAMovesEndDoesNotTellItFinished) {
  const test::SmallDataDisk disk(fixture_.data());
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the data folder is not permitted here: " << disk.why();
  for (const bool old_copy_left : {true, false}) {
    SCOPED_TRACE(old_copy_left ? "the old copy still to delete" : "the old copy gone");
    test::TempDir root;
    const fs::path current = root / "game";
    const fs::path target = root / "new" / "Mirandel";
    install(current);
    test::write_file(target / "readme.txt", "theirs");
    ASSERT_EQ(move(target), MoveOutcome::Started);
    pending_.clear();
    launcher_->change_settings([&](Settings& s) { s.games["mirandel"].moving_build = "b1"; });
    test::install_build(target, v1_, kFiles, false);
    if (!old_copy_left) {
      ASSERT_TRUE(core::delete_install_files(current));
    }
    const auto told = [&] {
      return launcher_state(*launcher_).runtime.with([](const RuntimeTable& table) -> std::optional<std::string> {
        const auto it = table.find("mirandel");
        return it == table.end() ? std::nullopt : it->second.untold_move_note;
      });
    };

    launcher_.reset();
    disk.fill();
    start();
    ASSERT_TRUE(launcher_);
    EXPECT_EQ(told(), std::nullopt) << "a move whose end was not saved is told as finished";
    EXPECT_EQ(on_disk().moving_from, current.string());
    EXPECT_FALSE(fs::exists(current / "bin" / "game"));

    launcher_.reset();
    disk.free();
    start();
    ASSERT_TRUE(launcher_);
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_EQ(told(), finished_at_start_text(target.string()));
  }
}

// A move's end killed while it copies a replay into a folder it made (closed until the carry
// is done with it), then finished by a start: each folder the carry made has its original's
// mode, whatever the umask; a folder that was in the new folder before the move keeps its own.
TEST_F(MoveAndUninstall, AMoveEndKilledInAFolderItMadeGivesThatFolderItsModeAtTheNextStart) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "new" / "Mirandel";
  install(current);
  test::write_file(current / "replays" / "match.replay", big_save());
  test::write_file(current / "saves" / "slot1.sav", "mine");
  test::write_file(current / "screenshots" / "one.png", "shot");
  ASSERT_EQ(::chmod((current / "replays").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((current / "saves").c_str(), 0750), 0);
  ASSERT_EQ(::chmod((current / "screenshots").c_str(), 0755), 0);
  // The new folder's own folder, of the same name as one of the player's.
  test::write_file(target / "screenshots" / "theirs.png", "theirs");
  ASSERT_EQ(::chmod((target / "screenshots").c_str(), 0700), 0);
  ASSERT_EQ(move(target), MoveOutcome::Started);
  pending_.clear();
  launcher_->change_settings([&](Settings& s) { s.games["mirandel"].moving_build = "b1"; });
  test::install_build(target, v1_, kFiles, false);
  const std::string replays = (fs::canonical(target) / "replays").string();

  const mode_t mask = ::umask(022);
  launcher_.reset();
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        start();
        return launcher_ ? 0 : 1;
      },
      [&](const test::SystemCall& call) {
        // Killed as the replay's copy is written in the folder the carry made for it.
        return call.number == SYS_write && test::descriptor_path(call.pid, call.args[0]).starts_with(replays + "/")
                   ? test::AtCall::Kill
                   : test::AtCall::Go;
      });
  ASSERT_TRUE(end.killed) << "the carry never wrote the replay";
  ASSERT_EQ(mode_of(target / "replays"), 0700u) << "the folder made for the replay, closed while it is filled";

  start();
  ::umask(mask);
  ASSERT_TRUE(launcher_);
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  EXPECT_TRUE(test::read_file(target / "replays" / "match.replay") == big_save());
  EXPECT_EQ(test::read_file(target / "saves" / "slot1.sav"), "mine");
  EXPECT_EQ(test::read_file(target / "screenshots" / "one.png"), "shot");
  EXPECT_EQ(mode_of(target / "replays"), 0755u) << "a folder made by the stopped carry keeps the mode it was made with";
  EXPECT_EQ(mode_of(target / "saves"), 0750u);
  EXPECT_EQ(mode_of(target / "screenshots"), 0700u) << "a folder the new folder held before the move changed its mode";
  EXPECT_FALSE(fs::exists(core::state_dir(target) / "carried-folders")) << "the carry's note of its folders stayed";
}

// One call of a move's end that fails after a save's copy was named: the flush of the new
// folder that names it (EIO, ENOSPC: the name may not outlive a power cut, so the copy goes and
// the save stays in the old folder), the read back of the copy (it goes again), the removal of
// the original (the save stands in both folders). The move still ends, and its note says where
// the save is, as for a file that could not be copied.
TEST_F(MoveAndUninstall, AMoveEndWhoseCallFailsAfterASaveIsCopiedTellsWhereTheSaveIs) {
  enum class Call { FlushOfTheNewFolder, ReadOfTheCopy, RemovalOfTheOriginal };
  struct Case {
    const char* what;
    Call call;
    test::AtCall failure;
    bool in_both;  // else only in the old folder
    bool copied_before = false;  // an earlier run of the move's end left the save's copy
    bool with_pipe = false;      // beside the save, a pipe that cannot be copied
  };
  const Case cases[] = {
      {"the new folder's flush, EIO", Call::FlushOfTheNewFolder, test::AtCall::FailIo, false},
      {"the new folder's flush, ENOSPC", Call::FlushOfTheNewFolder, test::AtCall::FailNoSpace, false},
      {"the copy's read back, EIO", Call::ReadOfTheCopy, test::AtCall::FailIo, false},
      {"the original's removal, EIO", Call::RemovalOfTheOriginal, test::AtCall::FailIo, true},
      {"the new folder's flush after an earlier run copied the save, EIO", Call::FlushOfTheNewFolder,
       test::AtCall::FailIo, true, true},
      {"the original's removal, EIO, beside a pipe", Call::RemovalOfTheOriginal, test::AtCall::FailIo, true, false,
       true},
  };
  const std::string save = big_save();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    const fs::path current = root / "game";
    const fs::path target = root / "new" / "Mirandel";
    install(current);
    test::write_file(current / "saves" / "slot1.sav", save);
    if (c.with_pipe) {
      ASSERT_EQ(::mkfifo((current / "saves" / "pipe").c_str(), 0600), 0) << std::strerror(errno);
    }
    test::write_file(target / "readme.txt", "theirs");  // a folder that holds files: the move copies
    ASSERT_EQ(move(target), MoveOutcome::Started);
    pending_.clear();
    launcher_->change_settings([&](Settings& s) { s.games["mirandel"].moving_build = "b1"; });
    test::install_build(target, v1_, kFiles, false);
    if (c.copied_before) test::write_file(target / "saves" / "slot1.sav", save);
    // What the carry says, then that the start finished the move.
    const std::string left = fmt::format(
        "Some of your own files could not be copied to the new folder. They are still in {}: {}.", current.string(),
        c.with_pipe ? "saves/pipe" : "saves/slot1.sav");
    const std::string twice = fmt::format(
        "Some of your own files are now in both folders: the game uses their copies in the new folder, and the old "
        "ones could not be removed from {}: saves/slot1.sav.",
        current.string());
    const std::string note = (c.with_pipe ? left + " " + twice : c.in_both ? twice : left) + " " +
                             finished_at_start_text(target.string());
    const fs::path old_saves = fs::canonical(current) / "saves";
    const fs::path new_saves = fs::canonical(target) / "saves";

    launcher_.reset();
    bool failed = false;
    const test::TracedEnd end = test::run_traced_child(
        [&] {
          start();
          if (!launcher_) return 1;
          const std::optional<std::string> told = runtime().untold_move_note;
          if (told != note) std::fprintf(stderr, "the move's end told: %s\n", told ? told->c_str() : "nothing");
          return told == note ? 0 : 2;
        },
        [&](const test::SystemCall& call) {
          bool here = false;
          if (c.call == Call::FlushOfTheNewFolder) {
            here = call.number == SYS_fsync && test::descriptor_path(call.pid, call.args[0]) == new_saves.string();
          } else if (c.call == Call::ReadOfTheCopy) {
            here = (call.number == SYS_read || call.number == SYS_pread64) &&
                   test::descriptor_path(call.pid, call.args[0]) == (new_saves / "slot1.sav").string();
          } else {
            here = call.number == SYS_unlinkat && test::descriptor_path(call.pid, call.args[0]) == old_saves.string() &&
                   test::child_text(call.pid, call.args[1]) == "slot1.sav";
          }
          if (!here || failed) return test::AtCall::Go;
          failed = true;
          return c.failure;
        });
    ASSERT_TRUE(failed) << "the carry never made the call";
    ASSERT_FALSE(end.killed);
    EXPECT_EQ(end.exit_status, 0) << "the move's end failed, or did not tell where the save is";
    EXPECT_TRUE(fs::exists(current / "saves" / "slot1.sav") && test::read_file(current / "saves" / "slot1.sav") == save);
    if (c.in_both) {
      EXPECT_TRUE(fs::exists(target / "saves" / "slot1.sav") && test::read_file(target / "saves" / "slot1.sav") == save);
    } else {
      EXPECT_FALSE(fs::exists(target / "saves" / "slot1.sav")) << "a copy whose name may not last has the save's name";
    }
    EXPECT_FALSE(fs::exists(target / core::kStateFolderName / "carry"));
    const GameSettings ended = load_settings(fixture_.data() / "settings.json").games["mirandel"];
    EXPECT_EQ(ended.install_dir, target.string());
    EXPECT_EQ(ended.moving_from, std::nullopt) << "the move did not end";
    start();
    ASSERT_TRUE(launcher_);
  }
}


// A start that ends a move runs before any page listens, so what stayed in the old folder waits
// in the game's view (the start-up record) until a page takes it; it is taken once, and the next
// job of the game (a repair) finishes with its own sentence only.
TEST_F(MoveAndUninstall, AStartThatEndsAMoveKeepsWhatStayedInTheViewUntilAPageTakesItOnce) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "full";
  install(current);
  test::write_file(current / "notes.txt", "mine");
  test::write_file(target / "notes.txt", "theirs");
  ASSERT_EQ(move(target), MoveOutcome::Started);
  pending_.clear();
  launcher_->change_settings([&](Settings& s) { s.games["mirandel"].moving_build = "b1"; });
  test::install_build(target, v1_, kFiles, false);
  const auto finished = [&] {
    std::vector<std::string> payloads;
    for (const AppCall& call : fixture_.app->calls()) {
      if (call.kind == AppCallKind::Emit && call.event == "job-finished") payloads.push_back(call.payload);
    }
    return payloads;
  };

  start();
  ASSERT_TRUE(launcher_);
  ASSERT_EQ(on_disk().moving_from, std::nullopt);
  const std::string note = fmt::format(
      "Some of your own files could not be copied to the new folder. They are still in {}: notes.txt. {}",
      current.string(), finished_at_start_text(target.string()));
  EXPECT_EQ(finished(), std::vector<std::string>{}) << "told before any page listens";
  EXPECT_EQ(game_view(*launcher_, "mirandel").move_note, note);
  EXPECT_EQ(runtime().move_note, std::nullopt) << "kept for a job that is not the move's";

  EXPECT_EQ(take_untold_move_note(*launcher_, "mirandel"), note);
  EXPECT_EQ(take_untold_move_note(*launcher_, "mirandel"), std::nullopt) << "told twice";
  EXPECT_EQ(game_view(*launcher_, "mirandel").move_note, std::nullopt);

  refresh_game_blocking(*launcher_, "mirandel");
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Repair));
  finish_jobs();
  const std::vector<std::string> told = finished();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(R"("kind":"repair")"), std::string::npos) << told[0];
  EXPECT_EQ(told[0].find("note"), std::string::npos) << "the repair's toast tells the move's note: " << told[0];
  EXPECT_EQ(game_view(*launcher_, "mirandel").move_note, std::nullopt);
}

// The "job-finished" events the launcher sent, their payloads.
std::vector<std::string> finished_events(const test::LauncherFixture& fixture) {
  std::vector<std::string> finished;
  for (const AppCall& call : fixture.app->calls()) {
    if (call.kind == AppCallKind::Emit && call.event == "job-finished") finished.push_back(call.payload);
  }
  return finished;
}

// A committed move whose old copy could not be deleted, its old drive then away for good: the
// cancel and a new choice cannot end it. The player keeps the game where it runs (the copy's
// folder is named, its files stay), or a new start ends the move without the old drive and names
// that folder; either way a folder can be chosen again. The job's end already said the copy stayed.
TEST_F(MoveAndUninstall, ACommittedMoveWhoseOldDriveIsLostHasAWayOut) {
  for (const bool by_the_player : {true, false}) {
    SCOPED_TRACE(by_the_player ? "the player keeps the game where it runs" : "a new start");
    test::TempDir root;
    AwayDrive drive(root / "hidden", root / "mnt");
    if (drive.ran_apart()) return;
    if (!drive.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << drive.why();
    const fs::path current = root / "mnt" / "Mirandel";
    const fs::path target = root / "new";
    install(current);
    ASSERT_EQ(move(target), MoveOutcome::Started);
    block_deletion_of(current);
    const std::size_t events = finished_events(fixture_).size();
    finish_jobs();
    ASSERT_EQ(on_disk().moving_from, current.string()) << "the old copy is still to be deleted";
    const std::vector<std::string> finished = finished_events(fixture_);
    ASSERT_EQ(finished.size(), events + 1);
    EXPECT_NE(finished.back().find("Its old copy in " + current.string() + " could not be removed"), std::string::npos)
        << "the move was answered as ended: " << finished.back();

    drive.away();
    const auto chosen = choose_install_dir_blocking(*launcher_, "mirandel", (root / "third").string(), false);
    EXPECT_EQ(chosen ? "a folder was chosen" : chosen.error(), kMovePending);
    const auto refused = move(root / "third");
    EXPECT_EQ(refused ? "the move went ahead" : refused.error(),
              "The copy of the game left in " + current.string() +
                  " by the last move can't be reached to remove it. Connect its drive, then try again, or keep the "
                  "game where it is now.");
    std::string told;
    if (by_the_player) {
      const auto kept = forget_old_copy_blocking(*launcher_, "mirandel");
      ASSERT_TRUE(kept) << kept.error();
      told = core::json::to_compact(kept->state);
      EXPECT_NE(told.find(core::json::to_compact(forgotten_copy_text(current.string()))), std::string::npos) << told;
    } else {
      start();
      ASSERT_TRUE(launcher_);
      told = state();
      EXPECT_NE(told.find(core::json::to_compact(unseen_copy_text(current.string()))), std::string::npos) << told;
    }
    EXPECT_EQ(on_disk().install_dir, target.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt) << "the move stays recorded for good";
    EXPECT_EQ(launcher_->installed_folder("mirandel"), target);
    EXPECT_TRUE(fs::exists(drive.files() / "Mirandel" / "data" / "b.bin" / "kept")) << "the old copy stays";
    const auto moved = move(root / "third");
    EXPECT_TRUE(moved) << moved.error();
    finish_jobs();
  }
}

// The way out is only for a move that committed: before, the old folder holds the install.
TEST_F(MoveAndUninstall, AMoveNotCommittedCannotForgetItsOldCopy) {
  const fs::path current = root_ / "game";
  install(current);
  test::write_file(root_ / "new" / "readme.txt", "theirs");
  ASSERT_EQ(move(root_ / "new"), MoveOutcome::Started);
  pending_.clear();  // the launcher stopped before its job ran
  test::write_file(core::build_staging_dir(root_ / "new", "b1") / "files" / "data" / "a.bin", "alp");
  start();
  ASSERT_TRUE(launcher_);
  const std::string before = settings_file();
  const auto kept = forget_old_copy_blocking(*launcher_, "mirandel");
  EXPECT_EQ(kept ? "the old copy was forgotten" : kept.error(), kMovePending);
  EXPECT_EQ(settings_file(), before);
}

// The way out ends the move's bookkeeping: while a job of the game runs (a move's own end may be
// carrying the player's files out of that very copy) or the game runs, it is refused and changes
// nothing; once the game is idle it is done.
TEST_F(MoveAndUninstall, AnOldCopyIsNotForgottenWhileAJobOrTheGameRuns) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "new";
  install(current);
  test::install_build(target, v1_, kFiles);
  launcher_->change_settings([&](Settings& s) {
    GameSettings& entry = s.games["mirandel"];
    entry.install_dir = target.string();
    entry.moving_from = current.string();
    entry.moving_build = "b1";
  });
  const std::string before = settings_file();
  const auto idle = [&] {
    pending_.clear();
    launcher_state(*launcher_).runtime.with([](RuntimeTable& t) {
      GameRuntime& r = t.at("mirandel");
      r.job.reset();
      r.job_control.reset();
      r.playing_since.reset();
    });
  };
  const std::vector<std::pair<std::string, std::function<void()>>> busy = {
      {"a job runs", [&] { ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Repair)); }},
      {"the game runs",
       [&] {
         launcher_state(*launcher_).runtime.with(
             [](RuntimeTable& t) { t.at("mirandel").playing_since = "2026-01-02T03:04:05Z"; });
       }},
  };
  for (const auto& [name, make_busy] : busy) {
    SCOPED_TRACE(name);
    make_busy();
    const auto kept = forget_old_copy_blocking(*launcher_, "mirandel");
    EXPECT_EQ(kept ? "the old copy was forgotten" : kept.error(), "Close the game and let downloads finish first.");
    EXPECT_EQ(settings_file(), before);
    EXPECT_EQ(launcher_->settings_store().game("mirandel").moving_from, current.string());
    idle();
  }
  const auto kept = forget_old_copy_blocking(*launcher_, "mirandel");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(on_disk().moving_from, std::nullopt);
  EXPECT_EQ(on_disk().install_dir, target.string());
  EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles)) << "the copy the player keeps";
}

// Moves that ended with no job to tell them (a start, an update check, a new move finishing the
// last one) before a page took the first one's sentence: the view tells every one, and a sentence
// once however often its move's end ran.
TEST_F(MoveAndUninstall, TheSentencesOfMovesNoPageTookAreAllTold) {
  std::vector<std::string> notes;
  for (const std::string name : {"first", "second"}) {
    const fs::path old_folder = root_ / name / "old";
    const fs::path new_folder = root_ / name / "new";
    test::install_build(old_folder, v1_, kFiles, true);
    test::write_file(old_folder / "notes.txt", "mine");
    test::write_file(new_folder / "notes.txt", "theirs");
    fs::create_directories(new_folder / core::kStateFolderName);
    carry_player_files(*launcher_, "mirandel", old_folder, new_folder);
    notes.push_back(fmt::format(
        "Some of your own files could not be copied to the new folder. They are still in {}: notes.txt.",
        old_folder.string()));
    EXPECT_EQ(test::read_file(old_folder / "notes.txt"), "mine");
  }
  carry_player_files(*launcher_, "mirandel", root_ / "first" / "old", root_ / "first" / "new");
  EXPECT_EQ(game_view(*launcher_, "mirandel").move_note, notes[0] + " " + notes[1]);
  EXPECT_EQ(take_untold_move_note(*launcher_, "mirandel"), notes[0] + " " + notes[1]);
}

// An exFAT drive through FUSE keeps an unlinked file that is still open as a hidden entry of its
// folder until its last close: the lock file is let go before the state folder goes. An
// uninstall there leaves only the player's files and the game is no longer installed; a move
// off the drive removes its old copy and says nothing was left, and the next move goes ahead.
// A leftover the player deleted by hand, with the folder it was in, counts as removed.
TEST_F(MoveAndUninstall, AnUninstallOrAMoveOffAnExfatDriveLeavesNothingOfTheLauncherThere) {
  enum class Road { Uninstall, Move, LeftoverGone };
  for (const Road road : {Road::Uninstall, Road::Move, Road::LeftoverGone}) {
    SCOPED_TRACE(road == Road::Uninstall ? "uninstall" : road == Road::Move ? "move" : "leftover gone");
    test::TempDir dir;
    const test::ExfatDisk disk(dir / "drive", "022");
    if (!disk.mounted()) GTEST_SKIP() << "no exFAT drive: " << disk.why();
    const fs::path current = disk / "Games" / "Mirandel";
    install(current);
    test::write_file(current / "saves" / "slot1.sav", "mine");
    fixture_.app->clear_calls();
    if (road == Road::Uninstall) {
      const auto view = uninstall_game_blocking(*launcher_, "mirandel");
      ASSERT_TRUE(view) << view.error();
      EXPECT_EQ(test::tree_of(current), (std::map<std::string, std::string>{{"saves/", ""}, {"saves/slot1.sav", "mine"}}));
      EXPECT_EQ(state_kind(view->state), "notInstalled");
      EXPECT_EQ(on_disk().install_dir, std::nullopt);
      continue;
    }
    if (road == Road::LeftoverGone) {
      // The state a failed removal of the old copy left: the move committed, its old folder named.
      ASSERT_EQ(move(dir / "moved"), MoveOutcome::Started);
      block_deletion_of(current);
      finish_jobs();
      ASSERT_EQ(on_disk().moving_from, current.string());
      fs::remove_all(disk / "Games");
      fixture_.app->clear_calls();
      const auto again = move(dir / "third");
      ASSERT_TRUE(again) << again.error();
      finish_jobs();
      EXPECT_EQ(on_disk().install_dir, (dir / "third").string());
      EXPECT_EQ(on_disk().moving_from, std::nullopt);
      continue;
    }
    ASSERT_EQ(move(dir / "moved"), MoveOutcome::Started);
    finish_jobs();
    EXPECT_FALSE(fs::exists(current)) << "the old copy is gone";
    EXPECT_EQ(test::read_file(dir / "moved" / "saves" / "slot1.sav"), "mine");
    EXPECT_EQ(on_disk().install_dir, (dir / "moved").string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    const std::vector<std::string> finished = finished_events(fixture_);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].find("could not be removed"), std::string::npos) << finished[0];
    const auto again = move(disk / "Back");
    ASSERT_TRUE(again) << again.error();
    finish_jobs();
    EXPECT_EQ(on_disk().install_dir, (disk / "Back").string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
  }
}

// The old drive back under another identity after the move deleted its copy (a stop between the
// deletion and the save of the move's end): the old folder reads on another file system, so it
// is never Empty or Gone. The new folder holds the move's build: a start ends the move.
TEST_F(MoveAndUninstall, AStartEndsACommittedMoveWhoseOldDriveCameBackAsAnother) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "new";
  install(current);
  test::install_build(target, v1_, kFiles);
  fs::remove_all(current);
  fs::create_directories(current);
  launcher_->change_settings([&](Settings& s) {
    GameSettings& entry = s.games["mirandel"];
    entry.install_dir = target.string();
    entry.moving_from = current.string();
    entry.moving_build = "b1";
    entry.moving_from_fs = "dev:ffff";
    entry.moving_to_fs = file_system_of(target);
  });
  start();
  ASSERT_TRUE(launcher_);
  EXPECT_EQ(on_disk().moving_from, std::nullopt) << "the move stays recorded for good";
  EXPECT_EQ(on_disk().install_dir, target.string());
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(launcher_->installed_folder("mirandel"), target);
}

// A transition decided on an entry is stale once identify_move named the move's file systems
// anew: decided before, it would act on a drive read under its old identity.
TEST_F(MoveAndUninstall, ATransitionDecidedBeforeTheMoveWasIdentifiedIsRefused) {
  const fs::path current = root_ / "game";
  const fs::path target = root_ / "new";
  install(current);
  launcher_->change_settings([&](Settings& s) {
    GameSettings& entry = s.games["mirandel"];
    entry.install_dir = target.string();
    entry.moving_from = current.string();
    entry.moving_build = "";
  });
  test::write_file(core::build_staging_dir(target, "b1") / "files" / "data" / "a.bin", "alp");
  SettingsStore& store = launcher_->settings_store();
  const GameSettings seen = store.game("mirandel");
  ASSERT_TRUE(identify_move(store, "mirandel", seen));
  ASSERT_NE(store.game("mirandel"), seen) << "nothing was identified";
  const std::string before = settings_file();
  for (const auto& [name, transition] :
       std::vector<std::pair<std::string, std::function<Transition()>>>{
           {"take_move_back", [&] { return take_move_back(store, "mirandel", seen); }},
           {"end_move", [&] { return end_move(store, "mirandel", seen); }},
           {"record_move_build", [&] { return record_move_build(store, "mirandel", seen, "b1"); }}}) {
    SCOPED_TRACE(name);
    const Transition done = transition();
    ASSERT_FALSE(done) << "answered as done";
    EXPECT_EQ(transition_text(done.error()), kFolderChanged);
    EXPECT_EQ(settings_file(), before);
  }
}

// The cancel of a paused move whose clean-up of the new folder fails (a file's removal, or only
// a folder's): the game is back in its old folder, the answer names what stayed, the settings
// name it as a download to discard, and the next start removes it.
TEST_F(MoveAndUninstall, ACancelSaysWhatItCouldNotRemoveAndTheNextStartFinishesIt) {
  struct Case {
    const char* name;
    std::vector<long> calls;
  };
  std::vector<Case> cases = {{"an unlink fails", {SYS_unlink, SYS_unlinkat}}};
#ifdef SYS_rmdir
  cases.push_back({"only a folder's removal fails", {SYS_rmdir}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const fs::path current = root / "game";
    const fs::path target = root / "new";
    install(current);
    test::write_file(target / "readme.txt", "theirs");
    ASSERT_EQ(move(target), MoveOutcome::Started);
    pending_.clear();
    test::write_file(core::build_staging_dir(target, "b1") / "files" / "data" / "a.bin", "alp");
    const fs::path settings_path = launcher_->settings_path();
    launcher_.reset();  // no thread of it may hold a lock at the fork
    const auto failing = [&](const std::function<int()>& body) {
      return c.calls.size() == 1 ? test::in_child_with_failing_calls({c.calls[0]}, EIO, body)
                                 : test::in_child_with_failing_calls({c.calls[0], c.calls[1]}, EIO, body);
    };
    const int answer = failing([&] {
      start();
      if (!launcher_) return 2;
      const auto cancelled = control_job(*launcher_, "mirandel", JobAction::Cancel);
      if (cancelled) return 1;
      return cancelled.error().find(target.string()) != std::string::npos ? 0 : 3;
    });
    ASSERT_NE(answer, test::kFilterRefused) << "no seccomp filter here";
    EXPECT_EQ(answer, 0) << (answer == 1 ? "the cancel answered ok" : "the answer does not name the folder");
    const GameSettings after = load_settings(settings_path).games["mirandel"];
    EXPECT_EQ(after.install_dir, current.string());
    EXPECT_EQ(after.moving_from, std::nullopt);
    EXPECT_EQ(after.discard_from, target.string()) << "what stayed is named by nothing";

    start();
    ASSERT_TRUE(launcher_);
    EXPECT_FALSE(fs::exists(core::state_dir(target))) << "the next start left what the move made";
    EXPECT_EQ(on_disk().discard_from, std::nullopt);
    EXPECT_EQ(test::tree_of(current), test::tree_of_build(kFiles));
  }
}

// A cancel that reaches a move in its last stage (its copy being committed, the engine done, or
// the move's end carrying the player's files, removing the old copy and saving its end) would be
// answered as done while the game ends in the new folder: it is refused and the move finishes.
// Earlier, the cancel takes the game back.
TEST_F(MoveAndUninstall, ACancelInTheLastStageOfAMoveIsRefusedAndTheMoveFinishes) {
  struct Case {
    core::ProgressPhase phase;
    bool refused;
    bool moving = true;  // else a repair of the installed game: no move, nothing past its last stop
  };
  for (const Case c : {Case{core::ProgressPhase::Finalizing, true}, Case{core::ProgressPhase::Done, true},
                       Case{core::ProgressPhase::Carrying, true}, Case{core::ProgressPhase::Downloading, false},
                       Case{core::ProgressPhase::Finalizing, false, false}, Case{core::ProgressPhase::Done, false, false}}) {
    SCOPED_TRACE(fmt::format("phase {}{}", static_cast<int>(c.phase), c.moving ? "" : ", no move"));
    test::TempDir root;
    const fs::path current = root / "game";
    const fs::path target = root / "new";
    install(current);
    test::write_file(target / "readme.txt", "theirs");
    if (c.moving) {
      ASSERT_EQ(move(target), MoveOutcome::Started);
    } else {
      ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Repair));
    }
    // The job as it stands at that phase.
    std::optional<JobControl> control;
    launcher_state(*launcher_).runtime.with([&](RuntimeTable& table) {
      GameRuntime& record = table.at("mirandel");
      control = record.job_control;
      core::ProgressSnapshot at;
      at.job = core::JobKind::Move;
      at.phase = c.phase;
      record.progress = at;
    });
    ASSERT_TRUE(control) << "no job running";
    const auto cancelled = control_job(*launcher_, "mirandel", JobAction::Cancel);
    finish_jobs();
    if (c.refused) {
      EXPECT_EQ(cancelled ? "the cancel answered ok" : cancelled.error(),
                "The move is almost done and can no longer be cancelled: the game will be in " + target.string() + ".");
      EXPECT_EQ(control->action(), JobAction::Run);
      EXPECT_EQ(on_disk().install_dir, target.string());
      EXPECT_FALSE(fs::exists(current));
    } else {
      EXPECT_TRUE(cancelled) << cancelled.error();
      EXPECT_EQ(control->action(), JobAction::Cancel);
      EXPECT_EQ(on_disk().install_dir, current.string());
      EXPECT_FALSE(fs::exists(target / "bin" / "game"));
    }
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
  }
}

// The path a call of the child names: `name` (its text at argument `name_arg`), read from the
// folder open at argument `folder_arg` when it is relative. Empty when it cannot be told.
std::string called_path(const test::SystemCall& call, int folder_arg, int name_arg) {
  const std::string name = test::child_text(call.pid, call.args[name_arg]);
  if (name.starts_with("/")) return name;
  const std::string folder = test::descriptor_path(call.pid, call.args[folder_arg]);
  return folder.empty() || name.empty() ? std::string() : folder + "/" + name;
}

// The same with a real move, its job held (a traced thread) at a step of its last stage, and the
// cancel sent while it is held there: its first rename of a staged file into the new folder (the
// commit), its first open of the player's save in the old folder (the carry), its first removal of
// a build file from the old folder, the temporary file and the rename of the save of the move's
// end after that; and once that save is done (the settings name no move any more) while the job
// has not ended, its next read of the new folder's state. A cancel that reaches the save waits
// for the settings the job is writing, and goes on here only once the job has ended. The cancel
// is refused, and the move finishes in the new folder as the answer says.
TEST_F(MoveAndUninstall, ACancelThatReachesARealMoveInItsLastStageIsRefused) {
  const std::vector<long> renames = test::rename_calls();
  const auto is_rename = [&](long number) { return std::find(renames.begin(), renames.end(), number) != renames.end(); };
  // The new path of a rename.
  const auto renamed_to = [](const test::SystemCall& call) {
#ifdef SYS_rename
    if (call.number == SYS_rename) return test::child_text(call.pid, call.args[1]);
#endif
    return called_path(call, 2, 3);
  };
  // The move's end saved: the rename of the settings after the old copy's removal.
  const auto saves_end = [&](const test::SystemCall& call, bool removing) {
    return removing && is_rename(call.number) && renamed_to(call).ends_with("/settings.json");
  };
  struct Case {
    const char* name;
    // Whether the job is to be held at this call of its threads; `removing` is set once a build
    // file of the old folder was removed, `saved` once the move's end was saved.
    std::function<bool(const test::SystemCall&, const fs::path& current, const fs::path& target, bool removing,
                       bool saved)>
        at;
  };
  const std::vector<Case> cases = {
      {"its commit",
       [&](const test::SystemCall& call, const fs::path&, const fs::path& target, bool, bool) {
         if (!is_rename(call.number)) return false;
         const std::string to = renamed_to(call);
         return to.starts_with(target.string() + "/") && to.find("/.tarvo") == std::string::npos;
       }},
      {"the carry of the player's files",
       [](const test::SystemCall& call, const fs::path& current, const fs::path&, bool, bool) {
         return call.number == SYS_openat && called_path(call, 0, 1) == (current / "saves" / "slot1.sav").string();
       }},
      {"the removal of its old copy",
       [](const test::SystemCall& call, const fs::path& current, const fs::path&, bool, bool) {
         return call.number == SYS_unlinkat && called_path(call, 0, 1).starts_with((current / "data").string() + "/");
       }},
      {"the temporary file of the save of its end",
       [&](const test::SystemCall& call, const fs::path&, const fs::path&, bool removing, bool) {
         if (!removing || call.number != SYS_openat) return false;
         const std::string opened = called_path(call, 0, 1);
         return opened.find("/settings.json.tmp") != std::string::npos;
       }},
      {"the save of its end",
       [&](const test::SystemCall& call, const fs::path&, const fs::path&, bool removing, bool) {
         return saves_end(call, removing);
       }},
      {"its end saved, the job not yet ended",
       [](const test::SystemCall& call, const fs::path&, const fs::path& target, bool, bool saved) {
         return saved && call.number == SYS_openat &&
                called_path(call, 0, 1) == (target / core::kStateFolderName / "state.json").string();
       }},
  };
  // Each step with a cancel, then with a Pause: the Pause is the job's to take (the stage runs to
  // its end all the same), never the cancel's refusal.
  std::vector<std::pair<const Case*, JobAction>> rows;
  for (const Case& c : cases) {
    for (const JobAction action : {JobAction::Cancel, JobAction::Pause}) rows.emplace_back(&c, action);
  }
  for (const auto& [row_case, action] : rows) {
    const Case& c = *row_case;
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(action == JobAction::Cancel ? "cancel" : "pause");
    test::TempDir root;
    const fs::path current = root / "game";
    const fs::path target = root / "new";
    // Made by the tracer once the job is held.
    const fs::path held_mark = root / "held";
    install(current);
    test::write_file(current / "saves" / "slot1.sav", "slot one");
    test::write_file(target / "readme.txt", "theirs");
    const std::string refusal =
        "The move is almost done and can no longer be cancelled: the game will be in " + target.string() + ".";
    launcher_.reset();  // no thread of it may hold a lock at the fork
    pid_t body = 0;
    bool held = false;
    bool released = false;
    bool removing = false;
    bool saved = false;
    bool cancel_waits = false;
    const test::TracedEnd end = test::run_traced_threads(
        [&]() -> int {
          start();
          if (!launcher_) return 10;
          const auto started = move(target);
          if (!started || *started != MoveOutcome::Started) return 11;
          std::thread job(std::move(pending_.front()));
          pending_.clear();
          const auto running = [&] {
            return launcher_state(*launcher_).runtime.with([](const RuntimeTable& t) { return t.at("mirandel").job.has_value(); });
          };
          // Until the job is held at its step (or ends, when it never reaches it).
          while (!fs::exists(held_mark) && running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          const auto cancelled = control_job(*launcher_, "mirandel", action);
          // Lets the job go on, when the cancel did not wait for it.
          while (running()) {
            (void)::syscall(SYS_getppid);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          job.join();
          const GameSettings after = launcher_->settings_store().game("mirandel");
          const bool moved = after.install_dir == target.string() && !after.moving_from;
          if (action == JobAction::Pause) return !cancelled ? 4 : moved ? 0 : 5;
          if (cancelled) return moved ? 1 : 2;
          return cancelled.error() == refusal && moved ? 0 : 3;
        },
        [&](const test::SystemCall& call) {
          if (body == 0) body = call.pid;
          if (call.pid == body) {
            if (held && !released && call.number == SYS_getppid) {
              released = true;
              return test::AtCall::Release;
            }
            // The cancel waits for what the held job holds: it is let in only once the job has
            // ended, which a cancel may not have known.
            if (held && !released && test::futex_waits(call)) {
              released = true;
              cancel_waits = true;
              return test::AtCall::HoldAndRelease;
            }
            return test::AtCall::Go;
          }
          // The job has ended: its closing check takes the folder.
          if (cancel_waits && call.number == SYS_openat &&
              called_path(call, 0, 1) == (target / core::kStateFolderName / core::kLockFileName).string()) {
            cancel_waits = false;
            return test::AtCall::Release;
          }
          if (held) return test::AtCall::Go;
          if (call.number == SYS_unlinkat && called_path(call, 0, 1).starts_with(current.string() + "/data/")) {
            removing = true;
          }
          const bool at = c.at(call, current, target, removing, saved);
          if (saves_end(call, removing)) saved = true;
          if (!at) return test::AtCall::Go;
          held = true;
          test::write_file(held_mark, "");
          return test::AtCall::Hold;
        });
    ASSERT_FALSE(end.killed);
    EXPECT_TRUE(held) << "the job never reached that step";
    EXPECT_EQ(end.exit_status, 0) << (end.exit_status == 1   ? "the cancel answered ok, and the move finished"
                                      : end.exit_status == 2 ? "the cancel answered ok and took the move back"
                                      : end.exit_status == 3 ? "the answer did not say the move finishes"
                                      : end.exit_status == 4 ? "the pause was answered with the cancel's refusal"
                                      : end.exit_status == 5 ? "the move did not finish after the pause"
                                                             : "the job did not run");
    start();
    ASSERT_TRUE(launcher_);
    EXPECT_EQ(on_disk().install_dir, target.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    EXPECT_EQ(test::read_file(target / "saves" / "slot1.sav"), "slot one");
  }
}

// A tree removed while a folder of it is moved out (held at a deletion in the tree, the test
// moves that folder, a folder above it or the tree's top beside a file named as an entry the tree
// still holds, and may make a new folder at the name it left): nothing more goes at the new
// place, neither of the moved folder nor of the folder it is in now, and the removal fails naming
// the level that left, where it was. A failure deep in the tree names its entry; a tree nothing
// moves in goes whole. The same again where the system refuses openat2 (older kernels, and
// sandboxes whose filters refuse it), so the check climbs the levels one by one.
TEST(RemoveTree, AFolderMovedOutWhileItIsRemovedIsNotEmptiedThereAndAFailureNamesItsEntry) {
  struct Case {
    const char* name;
    std::string held_at;  // the entry of the tree whose deletion the child is held at; none: never held
    std::string moved;    // what the test moves into outside/ then; empty: the deletion fails instead
    std::map<std::string, std::string> moved_keeps;  // what the moved folder holds after
    std::string named;    // the path the failure names, relative to the test's folder
    int code;
    // What the tree holds besides tree/a/b/f1..f3 and tree/a/z.txt ("name/" a folder).
    std::vector<std::string> also = {};
    // A new folder made at the name the moved one left.
    bool remade = false;
    // Held where the listing of `held_at`, a folder, begins (the copy of its descriptor that the
    // listing reads through), which then fails: a folder that cannot be listed.
    bool listing = false;
  };
  const std::vector<Case> cases = {
      {"moved at its first deletion", "a/b/f1", "tree/a/b", {{"f2", "2"}, {"f3", "3"}}, "tree/a/b", EBUSY},
      {"moved at its last deletion", "a/b/f3", "tree/a/b", {}, "tree/a/b", EBUSY},
      {"moved, and a new folder made at its name", "a/b/f1", "tree/a/b", {{"f2", "2"}, {"f3", "3"}}, "tree/a/b",
       EBUSY, {}, true},
      {"the folder above it moved",
       "a/b/f1",
       "tree/a",
       {{"b/", ""}, {"b/f2", "2"}, {"b/f3", "3"}, {"z.txt", "the tree's"}},
       "tree/a",
       EBUSY},
      {"the folder above it moved at its last deletion",
       "a/b/f3",
       "tree/a",
       {{"b/", ""}, {"z.txt", "the tree's"}},
       "tree/a",
       EBUSY},
      {"the folder above it moved, and a new one made at its name",
       "a/b/f1",
       "tree/a",
       {{"b/", ""}, {"b/f2", "2"}, {"b/f3", "3"}, {"z.txt", "the tree's"}},
       "tree/a",
       EBUSY,
       {},
       true},
      {"the tree's top moved",
       "a/b/f1",
       "tree",
       {{"a/", ""}, {"a/b/", ""}, {"a/b/f2", "2"}, {"a/b/f3", "3"}, {"a/z.txt", "the tree's"}},
       "tree",
       EBUSY},
      // Its sub-folders are gone by then: only the files directly in it are left.
      {"the tree's top moved while the files directly in it go", "t1", "tree", {{"t2", "t2"}}, "tree", EBUSY,
       {"t1", "t2"}},
      // The sub-folder that cannot be listed stays where it is now; the listing's failure came
      // first.
      {"moved while a sub-folder of it cannot be listed", "a/b/g", "tree/a/b", {{"g/", ""}}, "tree/a/b/g", EIO,
       {"a/b/g/"}, false, true},
      {"a deletion deep in the tree fails", "a/b/f2", "", {}, "tree/a/b/f2", EIO},
      {"nothing moved: the whole tree goes", "", "", {}, "", 0, {"t1", "a/b/g/", "a/b/g/h/"}},
  };
  for (const bool refused : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (refused ? ", openat2 refused" : ""));
      test::TempDir dir;
      const fs::path tree = dir / "tree";
      for (const char* f : {"f1", "f2", "f3"}) test::write_file(tree / "a" / "b" / f, std::string(1, f[1]));
      test::write_file(tree / "a" / "z.txt", "the tree's");
      for (const std::string& entry : c.also) {
        if (entry.ends_with('/')) {
          fs::create_directories(tree / entry);
        } else {
          test::write_file(tree / entry, entry);
        }
      }
      test::write_file(dir / "outside" / "z.txt", "not the tree's");
      const fs::path held = tree / c.held_at;
      const fs::path moved_to = dir / "outside" / fs::path(c.moved).filename();
      const fs::path answer = dir / "answer";
      bool moved = false;
      const test::TracedEnd end = test::run_traced_child(
          [&] {
            if (refused && !test::fail_calls_from_now_on({SYS_openat2}, ENOSYS)) return test::kFilterRefused;
            const core::Result<void> removed = core::remove_tree(tree);
            test::write_file(answer, removed ? std::string("ok")
                                             : removed.error().path() + "\n" +
                                                   std::to_string(removed.error().os_error().code));
            return 0;
          },
          [&](const test::SystemCall& call) {
            const bool at_held = c.listing ? call.number == SYS_fcntl && call.args[1] == F_DUPFD_CLOEXEC &&
                                                 test::descriptor_path(call.pid, call.args[0]) == held.string()
                                           : call.number == SYS_unlinkat && called_path(call, 0, 1) == held.string();
            if (moved || c.held_at.empty() || !at_held) return test::AtCall::Go;
            moved = true;
            if (!c.moved.empty()) {
              fs::rename(dir / c.moved, moved_to);
              if (c.remade) fs::create_directory(dir / c.moved);
            }
            return c.moved.empty() || c.listing ? test::AtCall::FailIo : test::AtCall::Go;
          });
      ASSERT_FALSE(end.killed);
      if (end.exit_status == test::kFilterRefused) GTEST_SKIP() << "no seccomp filter here to refuse openat2";
      ASSERT_EQ(end.exit_status, 0);
      if (c.held_at.empty()) {
        EXPECT_EQ(test::read_file(answer), "ok");
        EXPECT_FALSE(fs::exists(tree));
        continue;
      }
      EXPECT_TRUE(moved) << "the removal never reached " << held;
      EXPECT_EQ(test::read_file(answer), (dir / c.named).string() + "\n" + std::to_string(c.code));
      EXPECT_EQ(test::read_file(dir / "outside" / "z.txt"), "not the tree's");
      if (!c.moved.empty()) {
        EXPECT_TRUE(fs::is_directory(moved_to)) << "the folder moved out was removed at its new place";
        EXPECT_EQ(test::tree_of(moved_to), c.moved_keeps);
      }
    }
  }
}

// Every file of the build deleted, but an entry of the launcher's own folder could not go: the
// drive failed the deletion of a file or a folder left in its staging (a real failed call), the
// file may not go (immutable for root; in a folder closed to writing for the player), or the
// folder above the one being emptied was moved out (what it holds at its new place stays). The
// game shows as not installed at once, not as a paused download, and the answer names the
// entry as what it is with the true cause; the settings keep the folder, so a new start, or a
// second uninstall, once the entry can go, removes what is left of the launcher's folder and
// forgets the folder, and the player's save stays.
TEST_F(MoveAndUninstall, WhatAnUninstallCouldNotDeleteOfTheLaunchersFolderIsNamedAndGoesAtTheNextStartOrUninstall) {
  enum class Stuck { FailedByTheDrive, MayNotGo, MovedOut };
  struct Case {
    const char* name;
    Stuck stuck;
    std::string entry;  // below the staging folder: the entry that cannot go
    const char* what;   // as the answer calls it: "the file ", "the folder ", or nothing
    const char* why;
    bool by_second_uninstall;  // what finishes it once it can go: a second uninstall, else a new start
  };
  const bool root = ::geteuid() == 0;
  const std::vector<Case> cases = {
      {"the drive fails a file's deletion", Stuck::FailedByTheDrive, "junk/j12", "the file ", "the drive reported an error",
       false},
      {"the drive fails a folder's removal", Stuck::FailedByTheDrive, "junk", "the folder ", "the drive reported an error",
       false},
      // Moved out at the deletion of other/deep/d1: d1 goes (it was checked before), and nothing
      // after it.
      {"a folder moved out while its sub-folder is emptied", Stuck::MovedOut, "other", "",
       "it was moved elsewhere while it was being deleted", false},
      {root ? "an immutable file" : "a file in a folder closed to writing", Stuck::MayNotGo, "junk/j11", "the file ",
       "your account may not delete it", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path current = dir / "game";
    if (!launcher_) start();
    ASSERT_TRUE(launcher_);
    install(current);
    test::write_file(current / "saves" / "slot1", "mine");
    const fs::path staging = core::staging_dir(current);
    for (const char* f : {"j11", "j12", "j13"}) test::write_file(staging / "junk" / f, "junk");
    for (const char* f : {"d1", "d2"}) test::write_file(staging / "other" / "deep" / f, "junk");
    const fs::path stuck = staging / c.entry;
    // Makes the entry stay, or lets it go again; false when this system cannot.
    const auto hold = [&](bool held) { return c.stuck != Stuck::MayNotGo || hold_undeletable(stuck, held); };
    if (!hold(true)) {
      hold(false);
      GTEST_SKIP() << "no immutable files on the temporary folder's file system";
    }
    const fs::path answer = dir / "answer";
    bool failed = false;
    // No thread of the test's launcher may run at the fork.
    launcher_.reset();
    const test::TracedEnd end = test::run_traced_child(
        [&] {
          start();
          if (!launcher_) return 1;
          const auto view = uninstall_game_blocking(*launcher_, "mirandel");
          const GameRuntime after = runtime();
          test::write_file(answer, (view ? std::string("ok") : view.error()) + "\n" +
                                       std::string(state_kind(game_view(*launcher_, "mirandel").state)) + "\n" +
                                       (after.installed ? "installed" : "") + (after.interrupted_job ? "paused" : ""));
          launcher_.reset();
          return 0;
        },
        [&](const test::SystemCall& call) {
          if (c.stuck == Stuck::MayNotGo || failed || call.number != SYS_unlinkat) return test::AtCall::Go;
          const bool moving = c.stuck == Stuck::MovedOut;
          if (called_path(call, 0, 1) != (moving ? stuck / "deep" / "d1" : stuck).string()) return test::AtCall::Go;
          failed = true;
          if (!moving) return test::AtCall::FailIo;
          fs::create_directories(dir / "Keep");
          fs::rename(stuck, dir / "Keep" / "other");
          return test::AtCall::Go;
        });
    ASSERT_FALSE(end.killed);
    ASSERT_EQ(end.exit_status, 0);
    EXPECT_EQ(failed, c.stuck != Stuck::MayNotGo) << "the uninstall never deleted " << stuck;
    EXPECT_EQ(test::read_file(answer),
              fmt::format("The game was uninstalled, but the launcher could not delete {}{} in its own folder: "
                          "{}. It deletes what is left of that folder the next time it starts. Your own files stayed "
                          "in {}: saves/ (4 B).\nnotInstalled\n",
                          c.what, stuck.string(), c.why, current.string()));
    EXPECT_FALSE(fs::exists(current / "bin" / "game"));
    if (c.stuck == Stuck::MovedOut) {
      EXPECT_EQ(test::tree_of(dir / "Keep"),
                (std::map<std::string, std::string>{{"other/", ""}, {"other/deep/", ""}, {"other/deep/d2", "junk"}}))
          << "the folder moved out was emptied at its new place";
    }

    start();
    ASSERT_TRUE(launcher_);
    if (c.stuck == Stuck::MayNotGo) {
      // While it still cannot go, every start leaves it remembered, and says so in the game's view.
      EXPECT_TRUE(fs::exists(stuck));
      EXPECT_EQ(on_disk().install_dir, current.string()) << "forgotten while the launcher's folder is left";
      refresh_game_blocking(*launcher_, "mirandel");
      const std::string told = core::json::to_compact(
          unfinished_uninstall_text(current.string(), fmt::format("your account may not delete {}", stuck.string())));
      EXPECT_NE(state().find(told), std::string::npos) << state();
      ASSERT_TRUE(hold(false));
      if (c.by_second_uninstall) {
        const auto second = uninstall_game_blocking(*launcher_, "mirandel");
        EXPECT_TRUE(second) << second.error();
      } else {
        launcher_.reset();
        start();
        ASSERT_TRUE(launcher_);
      }
    }
    EXPECT_EQ(test::tree_of(current), (std::map<std::string, std::string>{{"saves/", ""}, {"saves/slot1", "mine"}}));
    EXPECT_EQ(on_disk().install_dir, std::nullopt);
    refresh_game_blocking(*launcher_, "mirandel");
    EXPECT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "notInstalled");
  }
}

// A file of the build the player's account may not delete (immutable for root; in a folder closed
// to writing for the player): nothing on Linux keeps a file from being deleted because a program
// holds it, so the uninstall says what the system said, not that a program uses it, and logs it;
// a new start that still cannot finish the deletion says so in the game's view, with a log line;
// once the file may go, the next start finishes it.
TEST_F(MoveAndUninstall, AGameFileTheAccountMayNotDeleteIsToldAsSuchByTheUninstallAndEachStart) {
  test::TempDir dir;
  const LetGo let_go{dir.path()};
  const fs::path current = dir / "game";
  install(current);
  const fs::path stuck = current / "data" / "a.bin";
  if (!hold_undeletable(stuck, true)) GTEST_SKIP() << "no immutable files on the temporary folder's file system";
  const std::string refusal = ::geteuid() == 0 ? "Operation not permitted (os error 1)" : "Permission denied (os error 13)";
  {
    core::log::Capture log;
    const auto first = uninstall_game_blocking(*launcher_, "mirandel");
    ASSERT_FALSE(first) << "the stuck file went";
    EXPECT_EQ(first.error(), fmt::format("The game is no longer installed, but not all of its files could be deleted: "
                                         "your account may not delete {}. The launcher deletes the rest the next time "
                                         "it starts.",
                                         stuck.string()));
    const std::string line = fmt::format("uninstalled mirandel, but {} could not be deleted: {}; the next start "
                                         "deletes the rest",
                                         stuck.string(), refusal);
    const auto warnings = log.messages(core::log::Level::Warn);
    EXPECT_NE(std::ranges::find(warnings, line), warnings.end()) << fmt::format("{}", fmt::join(warnings, "\n"));
  }
  launcher_.reset();
  {
    core::log::Capture log;
    start();
    ASSERT_TRUE(launcher_);
    const std::string line = fmt::format("could not finish the uninstall of mirandel in {}: {} could not be "
                                         "deleted: {}",
                                         current.string(), stuck.string(), refusal);
    const auto warnings = log.messages(core::log::Level::Warn);
    EXPECT_NE(std::ranges::find(warnings, line), warnings.end()) << fmt::format("{}", fmt::join(warnings, "\n"));
  }
  refresh_game_blocking(*launcher_, "mirandel");
  const std::string told = core::json::to_compact(
      unfinished_uninstall_text(current.string(), fmt::format("your account may not delete {}", stuck.string())));
  EXPECT_NE(state().find(told), std::string::npos) << state();
  EXPECT_EQ(on_disk().install_dir, current.string()) << "forgotten while the build's file is left";

  ASSERT_TRUE(hold_undeletable(stuck, false));
  launcher_.reset();
  start();
  ASSERT_TRUE(launcher_);
  EXPECT_FALSE(fs::exists(stuck));
  EXPECT_EQ(on_disk().install_dir, std::nullopt);
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "notInstalled");
}

// An uninstall that could not delete a file a paused download had staged (immutable for root; in
// a folder closed to writing for the player) had deleted every file of the build: from then on
// nothing names those files for deletion. What the player puts back at a build's name (an edited
// file moved back, a backup restored) stays through a new start and a second uninstall. The
// folder is no longer the uninstalled game's to an install there: installing the game again, or
// moving another game in, takes over what is left of the launcher's folder (the stuck entry set
// aside, never met by the new install) and the game is ready, not a paused download; the next
// uninstall takes the set-aside entry once it can go. When even that entry cannot be set aside,
// the install stops naming it and why, not the player's folder, and Retry installs once it can.
TEST_F(MoveAndUninstall, WhatAnUninstallLeftOfTheLaunchersFolderDeletesNothingPutBackAndGivesWayToANewInstall) {
  enum class Road { InstallAgain, AnotherGameMovesIn, NothingCanBeSetAside };
  const test::Files solace_files = {{"run/solace", "solace v1"}, {"pak/s.pak", "solace data"}};
  pack::BuildSpec spec = test::build_spec("s1", solace_files);
  spec.game = "solace";
  spec.exe = "run/solace";
  const pack::ManifestRef s1 = test::build_with(server_.path(), spec);
  ASSERT_TRUE(test::publish_channel(server_.path(), platform(), key_, "live", "s1", 1, "solace"));
  for (const Road road : {Road::InstallAgain, Road::AnotherGameMovesIn, Road::NothingCanBeSetAside}) {
    SCOPED_TRACE(road == Road::InstallAgain         ? "the game installed again"
                 : road == Road::AnotherGameMovesIn ? "another game moved in"
                                                    : "nothing can be set aside");
    test::TempDir dir;
    const LetGo let_go{dir.path()};
    const fs::path current = dir / "game";
    install(current);
    test::write_file(current / "saves" / "slot1", "mine");
    const fs::path staging = core::staging_dir(current);
    const fs::path stuck = staging / "junk" / "j11";
    test::write_file(stuck, "junk");
    if (!hold_undeletable(stuck, true)) GTEST_SKIP() << "no immutable files on the temporary folder's file system";
    const auto first = uninstall_game_blocking(*launcher_, "mirandel");
    ASSERT_FALSE(first) << "the stuck file went";
    EXPECT_NE(first.error().find(stuck.string()), std::string::npos) << first.error();

    // The player's edited file, moved back where the build had one, and a backup's copy.
    test::write_file(current / "data" / "a.bin", "my edit");
    test::write_file(current / "bin" / "game", "from my backup");
    const std::map<std::string, std::string> players = {{"bin/", ""},          {"bin/game", "from my backup"},
                                                        {"data/", ""},         {"data/a.bin", "my edit"},
                                                        {"saves/", ""},        {"saves/slot1", "mine"}};
    start();
    ASSERT_TRUE(launcher_);
    EXPECT_EQ(test::tree_of(current), players) << "a new start deleted what the player put back";
    EXPECT_FALSE(uninstall_game_blocking(*launcher_, "mirandel")) << "the stuck file went";
    EXPECT_EQ(test::tree_of(current), players) << "a second uninstall deleted what the player put back";
    EXPECT_TRUE(fs::exists(stuck));
    ASSERT_EQ(on_disk().install_dir, current.string());
    // An install over files the game did not make refuses them; the player takes them out first.
    if (road != Road::AnotherGameMovesIn) {
      fs::remove(current / "bin" / "game");
      fs::remove(current / "data" / "a.bin");
    }

    switch (road) {
      case Road::InstallAgain: {
        ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
        finish_jobs();
        EXPECT_EQ(state(), kReady);
        EXPECT_FALSE(runtime().interrupted_job);
        test::Files expected = kFiles;
        expected["saves/slot1"] = "mine";
        EXPECT_EQ(test::tree_of(current), test::tree_of_build(expected));
        const fs::path aside = core::state_dir(current) / "set-aside-1" / "junk" / "j11";
        EXPECT_TRUE(fs::exists(aside)) << "the stuck file was not set aside";
        ASSERT_TRUE(hold_undeletable(aside, false));
        const auto uninstalled = uninstall_game_blocking(*launcher_, "mirandel");
        EXPECT_TRUE(uninstalled) << uninstalled.error();
        EXPECT_EQ(test::tree_of(current),
                  (std::map<std::string, std::string>{{"saves/", ""}, {"saves/slot1", "mine"}}));
        EXPECT_FALSE(fs::exists(core::state_dir(current)));
        break;
      }
      case Road::AnotherGameMovesIn: {
        const fs::path theirs = dir / "solace";
        test::install_build(theirs, s1, solace_files, true);
        launcher_->set_install_dir("solace", theirs);
        refresh_game_blocking(*launcher_, "solace");
        const auto moved = move_install_blocking(*launcher_, "solace", current.string());
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(*moved, MoveOutcome::Started);
        EXPECT_EQ(on_disk().install_dir, std::nullopt) << "the uninstalled game still names the folder";
        finish_jobs();
        const GameSettings solace = load_settings(launcher_->settings_path()).games["solace"];
        EXPECT_EQ(solace.install_dir, current.string());
        EXPECT_EQ(solace.moving_from, std::nullopt);
        std::map<std::string, std::string> expected = players;
        for (const auto& [path, content] : test::tree_of_build(solace_files)) expected[path] = content;
        EXPECT_EQ(test::tree_of(current), expected);
        EXPECT_EQ(core::json::to_compact(game_view(*launcher_, "solace").state),
                  R"({"kind":"ready","installedVersion":"s1"})");
        EXPECT_TRUE(fs::exists(core::state_dir(current) / "set-aside-1" / "junk" / "j11"))
            << "the stuck file was not set aside";
        break;
      }
      case Road::NothingCanBeSetAside: {
        ASSERT_TRUE(hold_undeletable(staging, true));
        ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
        finish_jobs();
        const GameRuntime after = runtime();
        EXPECT_FALSE(after.interrupted_job) << "shown as a paused download";
        ASSERT_TRUE(after.job_error);
        EXPECT_EQ(after.job_error->message,
                  fmt::format("The launcher could not move the folder {} in its own folder: your account may not "
                              "move it. Give your account write access to it, or delete it yourself, then press Retry.",
                              staging.string()));
        ASSERT_TRUE(hold_undeletable(staging, false));
        ASSERT_TRUE(hold_undeletable(stuck, false));
        ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
        finish_jobs();
        EXPECT_EQ(state(), kReady);
        EXPECT_FALSE(fs::exists(stuck)) << "what was left was kept, once it could go";
        break;
      }
    }
  }
}

// A file of the build in a folder whose name only begins as the launcher's own does
// (`.tarvo-old`) is the game's: an uninstall that cannot delete it says the game's files could not
// all be deleted, not that something of the launcher's own folder stayed.
TEST_F(MoveAndUninstall, AFolderNamedLikeTheLaunchersOwnIsTheGamesInTheUninstallsSentence) {
  const test::Files files = {{"bin/game", "game v2"}, {".tarvo-old/cfg", "the game's"}};
  pack::BuildSpec spec = test::build_spec("b2", files);
  spec.exe = "bin/game";
  const pack::ManifestRef v2 = test::build_with(server_.path(), spec);
  const fs::path current = root_ / "game";
  test::install_build(current, v2, files, true);
  launcher_->set_install_dir("mirandel", current);
  // A folder where the build has the file: it cannot be deleted as the file.
  const fs::path stuck = current / ".tarvo-old" / "cfg";
  fs::remove(stuck);
  test::write_file(stuck / "kept", "x");
  const auto answer = uninstall_game_blocking(*launcher_, "mirandel");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            fmt::format("The game is no longer installed, but not all of its files could be deleted: {} could not be "
                        "deleted. The launcher deletes the rest the next time it starts.",
                        stuck.string()));
}

// What a removal of a moved game's old copy left when it stopped in its last steps (the state
// folder with its lock and a record) goes at the next start, which ends the move; but a state folder that
// holds staged data, or a folder another game's recorded move is moving from, is not that
// removal's rest and stays whole.
TEST_F(MoveAndUninstall, AStartTakesOnlyTheRestOfAnOldCopysRemovalAsItsOwn) {
  enum class Also { Nothing, StagedData, AnotherGamesMoveFrom };
  for (const Also also : {Also::Nothing, Also::StagedData, Also::AnotherGamesMoveFrom}) {
    SCOPED_TRACE(also == Also::Nothing      ? "nothing else"
                 : also == Also::StagedData ? "staged data"
                                            : "another game's move");
    test::TempDir dir;
    const fs::path current = dir / "game";
    const fs::path target = dir / "full";
    if (!launcher_) start();
    install(current);
    test::write_file(target / "readme.txt", "theirs");
    ASSERT_EQ(move(target), MoveOutcome::Started);
    pending_.clear();
    // The job's commit in the new folder, then the old copy's removal up to its last steps.
    launcher_->change_settings([&](Settings& s) {
      s.games["mirandel"].moving_build = "b1";
      if (also == Also::AnotherGamesMoveFrom) {
        s.games["solace"].install_dir = (dir / "solace-new").string();
        s.games["solace"].moving_from = current.string();
      }
    });
    test::install_build(target, v1_, kFiles, false);
    fs::remove_all(current);
    test::write_file(core::state_dir(current) / "launcher.lock", "");
    test::write_file(core::state_dir(current) / "player-modes", "750 saves\n");
    if (also == Also::StagedData) test::write_file(core::staging_dir(current) / "b7" / "f", "staged");
    const auto before = test::tree_of(core::state_dir(current));

    launcher_.reset();
    start();
    ASSERT_TRUE(launcher_);
    EXPECT_EQ(on_disk().install_dir, target.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);
    if (also == Also::Nothing) {
      EXPECT_FALSE(fs::exists(current)) << "the rest of the removal stayed";
    } else {
      ASSERT_TRUE(fs::exists(core::state_dir(current))) << "removed as the rest of the old copy";
      EXPECT_EQ(test::tree_of(core::state_dir(current)), before);
    }
  }
}

// The note of the folders an earlier carry made counts only when it is the player's own: one
// another account wrote in the new folder's state folder names none of the player's folders,
// which keep the mode the player gave them.
TEST_F(MoveAndUninstall, ANoteOfCarriedFoldersAnotherAccountWroteNamesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  const fs::path old_folder = root_ / "old";
  const fs::path new_folder = root_ / "new";
  test::install_build(old_folder, v1_, kFiles, true);
  test::write_file(old_folder / "saves" / "slot1.sav", "mine");
  ASSERT_EQ(::chmod((old_folder / "saves").c_str(), 0755), 0);
  fs::create_directories(new_folder / "saves");
  ASSERT_EQ(::chmod((new_folder / "saves").c_str(), 0700), 0);
  const fs::path note = new_folder / core::kStateFolderName / "carried-folders";
  test::write_file(note, std::string("saves") + '\0');
  ASSERT_EQ(::chown(note.c_str(), test::kOtherAccount, test::kOtherAccount), 0) << std::strerror(errno);

  carry_player_files(*launcher_, "mirandel", old_folder, new_folder);
  EXPECT_EQ(test::read_file(new_folder / "saves" / "slot1.sav"), "mine");
  EXPECT_EQ(mode_of(new_folder / "saves"), 0700u) << "the player's folder was taken for one the carry made";
}

}  // namespace
}  // namespace tarvo::launcher

namespace tarvo::launcher {
namespace {

// The move dialog shows what the move carries: in the game's own folder the player's files go
// along with the build (a 50-byte replay here); links are not followed and the state folder is
// the launcher's own; in a folder shared with the player's things only the build goes.
TEST_F(MoveAndUninstall, TheSizeOfAMoveIsWhatItCarries) {
  EXPECT_EQ(move_size_blocking(*launcher_, "mirandel").error(), "The game is not installed.");

  const fs::path own = root_ / "game";
  install(own);
  const std::uint64_t build = runtime().installed->bytes;
  ASSERT_EQ(build, std::string("game v1alphabeta").size());
  EXPECT_EQ(move_size_blocking(*launcher_, "mirandel"), build) << "the build alone";
  test::write_file(own / "replays" / "match.replay", std::string(50, 'r'));
  test::write_file(root_ / "elsewhere" / "big.bin", std::string(4096, 'x'));
  fs::create_symlink(root_ / "elsewhere", own / "linked");
  fs::create_symlink(root_ / "elsewhere" / "big.bin", own / "big.bin");
  EXPECT_EQ(move_size_blocking(*launcher_, "mirandel"), build + 50);
  if (::geteuid() == 0) {
    // Another account's file stays where it is in a move.
    test::write_file(own / "theirs.txt", std::string(700, 't'));
    ASSERT_EQ(::chown((own / "theirs.txt").c_str(), 4243, 4243), 0);
    EXPECT_EQ(move_size_blocking(*launcher_, "mirandel"), build + 50);
  }

  const fs::path shared = root_ / "Games";
  test::write_file(shared / "notes.txt", std::string(300, 'n'));
  install(shared, false);
  EXPECT_EQ(move_size_blocking(*launcher_, "mirandel"), build);
}

// The move's size is what the carry writes: a file of ten names counts once (its other names
// become links of its one copy), and a sparse file by its data alone, not its holes.
TEST_F(MoveAndUninstall, TheSizeOfAMoveCountsAFileOnceAndByItsData) {
  const fs::path own = root_ / "game";
  install(own);
  const std::uint64_t build = runtime().installed->bytes;
  const auto size = [&] { return move_size_blocking(*launcher_, "mirandel").value_or(0); };
  constexpr std::size_t kPack = 2 << 20;
  // A file of exactly two names, as of many.
  for (const int names : {2, 10}) {
    SCOPED_TRACE(fmt::format("{} names", names));
    fs::remove_all(own / "mods");
    test::write_file(own / "mods" / "pack.bin", std::string(kPack, 'p'));
    for (int i = 1; i < names; ++i) {
      fs::create_hard_link(own / "mods" / "pack.bin", own / "mods" / fmt::format("pack{}.bin", i));
    }
    EXPECT_EQ(size(), build + kPack) << "a name counted as a file";
  }

  const fs::path replay = own / "replays" / "long.replay";
  fs::create_directories(replay.parent_path());
  const int fd = ::open(replay.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string head(4096, 'r');
  const bool written = ::pwrite(fd, head.data(), head.size(), 0) == 4096 && ::ftruncate(fd, off_t{64} << 20) == 0;
  ::close(fd);
  ASSERT_TRUE(written);
  struct stat st {};
  if (::stat(replay.c_str(), &st) != 0 || st.st_blocks * 512 > (1 << 20)) {
    GTEST_SKIP() << "the temporary folder's file system keeps no sparse file";
  }
  EXPECT_EQ(size(), build + kPack + head.size()) << "the holes counted";
  // A file system that cannot tell holes from data: every byte of each file counts.
  const int whole = test::in_child_with_failing_calls({SYS_lseek}, EINVAL, [&] {
    const std::uint64_t counted = size();
    if (counted == build + kPack + (std::uint64_t{64} << 20)) return 0;
    std::fprintf(stderr, "counted %llu bytes\n", static_cast<unsigned long long>(counted));
    return 1;
  });
  ASSERT_NE(whole, test::kFilterRefused);
  EXPECT_EQ(whole, 0) << "without holes told apart, the files' bytes were not all counted";
}

// A chain of the player's folders in `folder`, `levels` deep, each level named `name`; `files`
// maps a level (1 is folder/name) to the content of a file "f" in it. Made and read one level at
// a time from the open level above: the chain is far longer than any path may be.
void make_chain(const fs::path& folder, const std::string& name, int levels, const std::map<int, std::string>& files) {
  platform::UniqueFd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at.ok()) << std::strerror(errno);
  for (int level = 1; level <= levels; ++level) {
    ASSERT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0) << level << ": " << std::strerror(errno);
    at = platform::UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(at.ok()) << level << ": " << std::strerror(errno);
    if (const auto file = files.find(level); file != files.end()) {
      const platform::UniqueFd out(::openat(at.get(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      ASSERT_TRUE(out.ok() && ::write(out.get(), file->second.data(), file->second.size()) ==
                                  static_cast<ssize_t>(file->second.size()));
    }
  }
}

// What make_chain made, as it finds it: how deep the chain goes and its files; anything else in
// a level shows as a file named by its level and name.
std::pair<int, std::map<int, std::string>> read_chain(const fs::path& folder, const std::string& name) {
  std::map<int, std::string> files;
  platform::UniqueFd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int level = 0;
  while (at.ok()) {
    platform::UniqueFd next(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) break;
    at = std::move(next);
    ++level;
    for (const std::string& entry : platform::names_in_folder(at.get()).value_or(std::vector<std::string>{})) {
      if (entry == name) continue;
      if (entry != "f") {
        files[-level] = entry;
        continue;
      }
      const platform::UniqueFd in(::openat(at.get(), "f", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      std::string content;
      if (in.ok()) (void)platform::read_all(in.get(), content);
      files[level] = content;
    }
  }
  return {level, files};
}

// The relative path of the chain's level `level`, as the player reads it named: "d/d/…/d/".
std::string chain_path(const std::string& name, int level) {
  std::string path;
  for (int i = 0; i < level; ++i) path += name + "/";
  return path;
}

// Removes a chain that make_chain made, from its top down: each level's folder is brought up
// beside the top by a rename before the emptied top goes, so no call works deep in the chain.
void remove_chain(const fs::path& folder, const std::string& name) {
  const platform::UniqueFd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at.ok());
  const std::string next = name + ".next";
  for (;;) {
    const platform::UniqueFd top(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.ok()) break;
    (void)::unlinkat(top.get(), "f", 0);
    const bool deeper = ::renameat(top.get(), name.c_str(), at.get(), next.c_str()) == 0;
    ASSERT_EQ(::unlinkat(at.get(), name.c_str(), AT_REMOVEDIR), 0) << std::strerror(errno);
    if (!deeper) break;
    ASSERT_EQ(::renameat(at.get(), next.c_str(), at.get(), name.c_str()), 0);
  }
}

// Sets the soft limit of this process's open files: `most`, or the hard limit when none.
void limit_open_files(std::optional<rlim_t> most) {
  struct rlimit open_files {};
  if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0) return;
  open_files.rlim_cur = most ? std::min(*most, open_files.rlim_max) : open_files.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &open_files);
}

// A chain of 12,000 of the player's folders in the game's folder (with files at the first level
// past the depth a walk follows, at 3,000 and at the bottom) and one just as deep as a walk
// goes: a copying move, ended by its own job or by a start after a stop, carries the shorter
// chain and the player's save, leaves the long one whole in the old folder, names where the walk
// stopped, and nothing crashes; the move's size counted what went and nothing of what stayed.
// An uninstall then keeps such a chain in the game folder, and removes one in the state folder
// deeper than the open files a desktop session allows.
TEST_F(MoveAndUninstall, AChainOfFoldersTooDeepToFollowStaysWholeInTheOldFolderAndIsNamed) {
  constexpr int kChain = 12000;
  const int deepest = static_cast<int>(kDeepestPlayerFolder);
  const std::map<int, std::string> too_deep = {{deepest + 1, "just too deep"}, {3000, "three thousand"}, {kChain, "bottom"}};
  const std::map<int, std::string> in_reach = {{deepest, "as deep as it goes"}};
  // The long chain is made once and renamed into each game folder.
  const test::TempDir kept;
  make_chain(kept.path(), "d", kChain, too_deep);
  const fs::path chain = kept / "d";
  for (const bool at_start : {false, true}) {
    SCOPED_TRACE(at_start ? "ended by a start" : "ended by its job");
    test::TempDir root;
    const fs::path current = root / "game";
    const fs::path target = root / "new" / "Mirandel";
    install(current);
    test::write_file(current / "saves" / "slot1.sav", "mine");
    ASSERT_EQ(::rename(chain.c_str(), (current / "d").c_str()), 0) << std::strerror(errno);
    make_chain(current, "r", deepest, in_reach);
    test::write_file(target / "readme.txt", "theirs");
    const std::uint64_t build = runtime().installed->bytes;
    const std::uint64_t carried = std::string("mine").size() + in_reach.at(deepest).size();
    EXPECT_EQ(move_size_blocking(*launcher_, "mirandel"), build + carried) << "the size counts what the move carries";

    if (at_start) {
      ASSERT_EQ(move(target), MoveOutcome::Started);
      pending_.clear();
      launcher_->change_settings([&](Settings& s) { s.games["mirandel"].moving_build = "b1"; });
      test::install_build(target, v1_, kFiles, false);
    }
    const std::string named = chain_path("d", deepest + 1);
    launcher_.reset();
    const int answer = test::in_child_with_failing_calls({}, 0, [&] {
      // As many open files as the system lets the launcher have, as its web engine asks for.
      limit_open_files(std::nullopt);
      start();
      if (!launcher_) return 1;
      std::string told;
      if (at_start) {
        told = runtime().untold_move_note.value_or("");
      } else {
        if (move(target) != MoveOutcome::Started) return 2;
        finish_jobs();
        for (const std::string& payload : finished_events(fixture_)) told += payload;
      }
      const bool names = told.find(current.string()) != std::string::npos &&
                         told.find(": " + named + ".") != std::string::npos;
      if (!names) std::fprintf(stderr, "the move's end told: %s\n", told.substr(0, 600).c_str());
      return names ? 0 : 3;
    }, std::chrono::seconds(120));
    EXPECT_EQ(answer, 0) << "the move's end crashed (-1) or did not name the folder it did not follow";
    start();
    ASSERT_TRUE(launcher_);
    refresh_game_blocking(*launcher_, "mirandel");
    EXPECT_EQ(on_disk().install_dir, target.string());
    EXPECT_EQ(on_disk().moving_from, std::nullopt);

    const auto [levels, files] = read_chain(current, "d");
    EXPECT_EQ(levels, kChain) << "the chain stays whole in the old folder";
    EXPECT_EQ(files, too_deep);
    EXPECT_EQ(platform::names_in_folder(platform::UniqueFd(::open(current.c_str(), O_RDONLY | O_DIRECTORY)).get()),
              std::vector<std::string>{"d"})
        << "the old folder keeps the chain only";
    EXPECT_FALSE(fs::exists(target / "d")) << "nothing of the chain went, so none of its folders was made";
    EXPECT_EQ(read_chain(target, "r"), std::make_pair(deepest, in_reach)) << "a chain a walk can follow is carried";
    EXPECT_EQ(test::read_file(target / "saves" / "slot1.sav"), "mine");
    ASSERT_EQ(::rename((current / "d").c_str(), chain.c_str()), 0) << std::strerror(errno);

    if (at_start) {
      // An uninstall of the game with the chain beside it, and one in its state folder, with the
      // open files of an ordinary desktop session: the player's chain stays, the state folder
      // goes whole.
      ASSERT_EQ(::rename(chain.c_str(), (target / "d").c_str()), 0) << std::strerror(errno);
      make_chain(core::state_dir(target), "d", 3000, {{3000, "bottom"}});
      launcher_.reset();
      const int uninstalled = test::in_child_with_failing_calls({}, 0, [&] {
        limit_open_files(1024);
        start();
        if (!launcher_) return 1;
        const auto view = uninstall_game_blocking(*launcher_, "mirandel");
        if (!view) std::fprintf(stderr, "the uninstall answered: %s\n", view.error().c_str());
        return view ? 0 : 2;
      }, std::chrono::seconds(120));
      EXPECT_EQ(uninstalled, 0) << "the uninstall failed or crashed (-1)";
      start();
      ASSERT_TRUE(launcher_);
      EXPECT_FALSE(fs::exists(core::state_dir(target)));
      EXPECT_EQ(read_chain(target, "d").first, kChain);
      remove_chain(target, "d");
      if (fs::exists(core::state_dir(target))) remove_chain(core::state_dir(target), "d");
    }
  }
  if (fs::exists(chain)) remove_chain(kept.path(), "d");
}

// A move onto an exFAT drive through FUSE (no unnamed files, no hard links, no rename that
// refuses to replace a name: the way such drives are), as the launcher's move job does it, and
// back off the drive onto the temporary folder's disk: each way the player's saves and settings
// arrive whole in the new folder and go from the old one, and the move's note names none of
// them as left behind. The drive shows every file executable and open to all to read; back
// off it, each of the player's entries has the mode it had before, whatever the umask, and one
// made on the drive is neither executable nor more open than a new file.
TEST_F(MoveAndUninstall, AMoveOntoAnExfatDriveAndOffItCarriesThePlayersFiles) {
  const test::ExfatDisk disk(root_ / "drive", "022");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path home = root_ / "game";
  const fs::path on_drive = disk / "Games" / "Mirandel";
  const fs::path back = root_ / "back" / "Mirandel";
  install(home);
  const std::map<std::string, std::string> players = {{"saves/a.sav", big_save()},
                                                      {"saves/slot1.sav", "slot"},
                                                      {"saves/slot1/b.sav", "slot one"},
                                                      {"settings.ini", "volume=3"},
                                                      {"tools/run.sh", "#!/bin/sh"}};
  for (const auto& [path, content] : players) test::write_file(home / path, content);
  const std::map<std::string, mode_t> modes = {{"saves", 0750},          {"saves/a.sav", 0600},
                                               {"saves/slot1.sav", 0640}, {"saves/slot1", 0700},
                                               {"settings.ini", 0644},    {"tools/run.sh", 0755}};
  for (const auto& [path, mode] : modes) ASSERT_EQ(::chmod((home / path).c_str(), mode), 0);
  const mode_t umask_was = ::umask(0);
  for (const auto& [from, to] : {std::pair{home, on_drive}, std::pair{on_drive, back}}) {
    if (from == on_drive) test::write_file(on_drive / "saves" / "made_there.sav", "new");
    SCOPED_TRACE("from " + from.string() + " to " + to.string());
    const std::size_t told = finished_events(fixture_).size();
    ASSERT_EQ(move(to), MoveOutcome::Started);
    finish_jobs();
    EXPECT_EQ(on_disk().install_dir, to.string());
    for (const auto& [path, content] : players) {
      SCOPED_TRACE(path);
      EXPECT_TRUE(fs::exists(to / path) && test::read_file(to / path) == content) << "the file did not arrive whole";
      EXPECT_FALSE(fs::exists(from / path)) << "the original stayed";
    }
    const std::vector<std::string> finished = finished_events(fixture_);
    ASSERT_EQ(finished.size(), told + 1);
    EXPECT_EQ(finished.back().find("could not be copied"), std::string::npos) << finished.back();
  }
  ::umask(umask_was);
  for (const auto& [path, mode] : modes) {
    EXPECT_EQ(mode_of(back / path), mode) << path << " came back with another mode";
  }
  EXPECT_EQ(mode_of(back / "saves" / "made_there.sav"), 0644u) << "a file made on the drive";
}

}  // namespace
}  // namespace tarvo::launcher

namespace tarvo::launcher {
namespace {

// A move off an exFAT drive mounted for the player, whose modes come from its mount, where the
// note of the player's modes in the game's state folder was written over (another program of
// the player's, or an account the drive lets write): a noted mode is obeyed only as far as it
// opens nothing to others' writes and sets no set-id bit; an entry longer than any path is
// skipped and what follows it read.
TEST_F(MoveAndUninstall, ANoteOfModesNeverOpensAnEntryToOthers) {
  test::TempDir dir;
  const test::ExfatDisk disk(dir / "drive", "022");
  if (!disk.mounted()) GTEST_SKIP() << "no exFAT drive: " << disk.why();
  // Each entry of the note and the mode its entry comes back with.
  const std::vector<std::pair<std::string, mode_t>> noted = {
      {"777 saves/open.sav", 0755},   {"666 saves/shared.sav", 0644}, {"4755 saves/setid.sav", 0644},
      {"600 saves/closed.sav", 0600}, {"1777 saves", 0755},           {"777 data", 0755},
  };
  const fs::path current = disk / "Games" / "Mirandel";
  const fs::path back = dir / "back";
  install(current);
  std::string note = std::string(70000, 'x') + '\0';
  for (const auto& [entry, mode] : noted) {
    const std::string path = entry.substr(entry.find(' ') + 1);
    if (path.ends_with(".sav")) test::write_file(current / path, "mine");
    note += entry + '\0';
  }
  test::write_file(current / core::kStateFolderName / "player-modes", note);

  const auto moved = move(back);
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_EQ(*moved, MoveOutcome::Started);
  finish_jobs();
  ASSERT_EQ(on_disk().install_dir, back.string());
  for (const auto& [entry, mode] : noted) {
    const std::string path = entry.substr(entry.find(' ') + 1);
    EXPECT_EQ(mode_of(back / path), mode) << entry;
    if (path.ends_with(".sav")) {
      EXPECT_EQ(test::read_file(back / path), "mine") << path;
    }
  }
}

// The note of the player's modes read off a drive mounted for another account (here the old
// folder's state folder is such a drive, bound in, beside the player's own files): every file
// there shows that account as its owner, so the note is another account's and names no mode of
// the player's. The player's files come back as unnoted ones do.
TEST(CarryPlayerFiles, ANoteOfModesOnADriveMountedForAnotherAccountNamesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a drive for another account needs root";
  const CarryFolders at;
  const test::ExfatDisk disk(at.root / "drive", "022", test::kOtherAccount, test::kOtherAccount);
  if (!disk.mounted()) GTEST_SKIP() << "no exFAT drive: " << disk.why();
  test::write_file(at.old_folder / "saves" / "slot1.sav", "mine");
  ASSERT_EQ(::chmod((at.old_folder / "saves").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((at.old_folder / "saves" / "slot1.sav").c_str(), 0644), 0);
  test::write_file(disk / "player-modes", std::string("700 saves") + '\0' + "600 saves/slot1.sav" + '\0');
  const fs::path state = at.old_folder / core::kStateFolderName;
  fs::create_directories(state);
  ASSERT_EQ(::mount(disk.root().c_str(), state.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  const auto carried = copy_player_files(at.old_folder, at.new_folder, {}, {}, CarryMode::Copy);
  ::umount2(state.c_str(), MNT_DETACH);
  EXPECT_EQ(carried.left, std::vector<std::string>{});
  EXPECT_EQ(test::read_file(at.new_folder / "saves" / "slot1.sav"), "mine");
  EXPECT_EQ(mode_of(at.new_folder / "saves"), 0755u) << "another account's note was obeyed";
  EXPECT_EQ(mode_of(at.new_folder / "saves" / "slot1.sav"), 0644u) << "another account's note was obeyed";
}

}  // namespace
}  // namespace tarvo::launcher
