// Folders made for an install: the install folder as a job finds it (made level by level from
// the folder that was judged, or judged again when it is already there, since the choice may be
// hours old), and the folders the engine makes, each flushed in the folder its entry is in.
#include <fmt/format.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/folder_control.hpp"
#include "apply_support.hpp"
#include "game_builds.hpp"
#include "launcher_fixture.hpp"
#include "launcher_state.hpp"
#include "session_env.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/platform/system.hpp"
#include "tarvo/platform/user_dirs.hpp"
#include "tarvo/testing/traced_child.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

const test::Files kFiles = {{"bin/game", "game v1"}, {"data/a.bin", "alpha"}};

// An account no one on this computer has.
constexpr uid_t kOtherAccount = 4243;

// Makes `folder` with mode 0777 as the account kOtherAccount, in a child that calls only what is
// safe after a fork (the launcher's threads run in this process). False when this process
// cannot become another account (it is not root) or the child did not end within 10 s.
bool made_by_other_account(const fs::path& folder) {
  if (::geteuid() != 0) return false;
  const std::string path = folder.string();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool made = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                      ::syscall(SYS_setresgid, kOtherAccount, kOtherAccount, kOtherAccount) == 0 &&
                      ::syscall(SYS_setresuid, kOtherAccount, kOtherAccount, kOtherAccount) == 0 &&
                      ::mkdir(path.c_str(), 0777) == 0 && ::chmod(path.c_str(), 0777) == 0;
    ::_exit(made ? 0 : 1);
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd ended{pidfd, POLLIN, 0};
  const bool in_time = pidfd >= 0 && ::poll(&ended, 1, 10'000) == 1;
  if (pidfd >= 0) ::close(pidfd);
  if (!in_time) ::kill(child, SIGKILL);
  int status = 0;
  return ::waitpid(child, &status, 0) == child && in_time && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class InstallFolderAtJobStart : public ::testing::Test {
 protected:
  void SetUp() override {
    pack::BuildSpec spec = test::build_spec("b1", kFiles);
    spec.exe = "bin/game";
    test::build_with(server_.path(), spec);
    fixture_.config.cdn = {server_.path().string()};
    fixture_.config.trusted_keys = {key_.trusted_key()};
    ASSERT_TRUE(test::publish_channel(server_.path(), platform(), key_, "live", "b1", 1));

    launcher_ = fixture_.start();
    ASSERT_TRUE(launcher_);
    launcher_state(*launcher_).services.volumes = &roomy_;
    // Job threads wait for finish_jobs, so the test changes the disk between choice and job.
    launcher_state(*launcher_).services.start_thread =
        [this](std::string, std::function<void()> body) -> std::expected<void, std::string> {
      pending_.push_back(std::move(body));
      return {};
    };
  }

  ~InstallFolderAtJobStart() override { finish_jobs(); }

  static std::string platform() { return std::string(platform::platform_word()); }

  // Packs `files` as build `id`, its program at `exe`, and publishes it on "live" with `seq`.
  void publish(const std::string& id, const test::Files& files, std::uint64_t seq,
               const std::string& exe = "bin/game") {
    pack::BuildSpec spec = test::build_spec(id, files);
    spec.exe = exe;
    test::build_with(server_.path(), spec);
    ASSERT_TRUE(test::publish_channel(server_.path(), platform(), key_, "live", id, seq));
  }

  // Installs b1 in `folder` by the player's choice.
  void install(const fs::path& folder) {
    ASSERT_TRUE(choose_install_dir_blocking(*launcher_, "mirandel", folder.string(), true));
    finish_jobs();
    ASSERT_EQ(job_error(), std::nullopt);
  }

  // Runs an update of the game to the build published last.
  void update() {
    ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Update));
    finish_jobs();
  }

  std::string installed_build(const fs::path& folder) const {
    const auto state = core::read_install_state(folder);
    return state && *state ? (*state)->build_id : std::string("(none)");
  }

  void finish_jobs() {
    for (auto& body : pending_) {
      std::thread t(std::move(body));
      t.join();
    }
    pending_.clear();
  }

  std::optional<UserError> job_error() const {
    return launcher_state(*launcher_).runtime.with([](const RuntimeTable& t) { return t.at("mirandel").job_error; });
  }

  test::TempDir server_;
  test::TempDir root_;
  pack::SigningKey key_ = pack::SigningKey::generate("server-key");
  test::LauncherFixture fixture_;
  LauncherPtr launcher_;
  ListedVolumes roomy_{{ListedVolume{"/", "", 1ull << 40, 1ull << 41}}};
  std::vector<std::function<void()>> pending_;
};

// Chosen while it was still to be made, in a folder closed to others; by the time the install
// starts another account made it, open to everyone (its folder had been opened meanwhile). The
// install would write the game there and the other account could swap bin/game, which Play runs
// as the player: the job refuses and writes nothing there.
TEST_F(InstallFolderAtJobStart, AFolderAnotherAccountMadeAfterTheChoiceIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder as another account needs root";
  const fs::path games = root_ / "games";
  const fs::path folder = games / "Mirandel";
  fs::create_directories(games);
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(games.c_str(), 0755), 0);
  ASSERT_TRUE(choose_install_dir_blocking(*launcher_, "mirandel", folder.string(), false));

  ASSERT_EQ(::chmod(games.c_str(), 01777), 0);
  ASSERT_TRUE(made_by_other_account(folder));
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  finish_jobs();

  ASSERT_TRUE(job_error());
  EXPECT_EQ(job_error()->message,
            fmt::format("Other people on this computer can change this folder. Pick one of your own, for example "
                        "{}/TarvoGames.",
                        platform::home_dir().value_or("~").string()));
  EXPECT_TRUE(fs::is_empty(folder)) << "the install wrote into a folder another account owns";
}

// The folder the job makes is the player's, made where the choice was judged; a folder still
// to be made whose place another game's install took meanwhile is refused as that game's.
TEST_F(InstallFolderAtJobStart, AJobMakesItsFolderOrRefusesAnotherGamesFolder) {
  const fs::path folder = root_ / "new" / "Mirandel";
  ASSERT_TRUE(choose_install_dir_blocking(*launcher_, "mirandel", folder.string(), true));
  finish_jobs();
  EXPECT_EQ(job_error(), std::nullopt);
  EXPECT_EQ(test::tree_of(folder), test::tree_of_build(kFiles));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // The other configured game chose a folder that is inside this one's.
  launcher_->set_install_dir("solace", folder / "data");
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Update));
  finish_jobs();
  ASSERT_TRUE(job_error());
  EXPECT_EQ(job_error()->message, "This folder holds the install folder of Game solace. Pick another one.");
  EXPECT_EQ(choose_install_dir_blocking(*launcher_, "solace", folder.string(), false).error(),
            "Game mirandel is installed in this folder. Pick another one.");
}

// While another game's move is recorded, its old folder still holds that game until the move
// ends (and the end deletes it): a folder inside it, or one that holds it, is refused by that
// game's name, at the choice and again when a job starts there.
TEST_F(InstallFolderAtJobStart, AnotherGamesOldFolderIsRefusedWhileItsMoveIsRecorded) {
  const fs::path old_folder = root_ / "old" / "Solace";
  fs::create_directories(old_folder);
  launcher_->change_settings([&](Settings& s) {
    s.games["solace"].install_dir = (root_ / "new" / "Solace").string();
    s.games["solace"].moving_from = old_folder.string();
  });
  const auto inside = choose_install_dir_blocking(*launcher_, "mirandel", (old_folder / "Mirandel").string(), false);
  ASSERT_FALSE(inside) << "a folder inside the old folder of Solace's move was chosen";
  EXPECT_EQ(inside.error(), "This folder is inside the install folder of Game solace. Pick another one.");
  const auto around = choose_install_dir_blocking(*launcher_, "mirandel", (root_ / "old").string(), false);
  ASSERT_FALSE(around) << "a folder holding the old folder of Solace's move was chosen";
  EXPECT_EQ(around.error(), "This folder holds the install folder of Game solace. Pick another one.");

  launcher_->set_install_dir("mirandel", old_folder / "Mirandel");
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  finish_jobs();
  ASSERT_TRUE(job_error());
  EXPECT_EQ(job_error()->message, "This folder is inside the install folder of Game solace. Pick another one.");
  EXPECT_FALSE(fs::exists(old_folder / "Mirandel")) << "the job made its folder inside the other game's";
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives `path` (not what a link leads to) to an account no one on this computer has; false
// when this process may not (it is not root).
bool give_to_other_account(const fs::path& path) {
  return ::lchown(path.c_str(), test::kOtherAccount, test::kOtherAccount) == 0;
}

// What a job says when another account could change a level of the build.
std::string others_can_change(const fs::path& entry) {
  return fmt::format(
      "Other people on this computer can change {}, which the game uses. Move it out of the game's folder, then try "
      "again.",
      entry.string());
}

// The game itself, run under umask 000 (or 002 with a group another account has as its own),
// makes its own folders open to others. They are the player's and the launcher never writes
// there: no job refuses the game's folder for them, and they stay as the game made them. A
// folder of the build the player left open is closed before the job writes into it; a file
// another account placed there while it was open is never taken: the job refuses, naming it.
TEST_F(InstallFolderAtJobStart, ThePlayersOwnOpenFoldersNeverStrandTheGame) {
  const fs::path folder = root_ / "Mirandel";
  install(folder);
  const mode_t umask_before = ::umask(0);
  fs::create_directories(folder / "saves" / "slot1");
  test::write_file(folder / "saves" / "slot1" / "save.dat", "progress");
  ::umask(umask_before);
  ASSERT_EQ(mode_of(folder / "saves"), 0777u);
  fs::create_directories(folder / "shots");
  ASSERT_EQ(::chmod((folder / "shots").c_str(), 0775), 0);
  // Only root may hand the folder to a group it is not in; the player's own group changes nothing.
  (void)::chown((folder / "shots").c_str(), -1, 65534);
  ASSERT_EQ(::chmod((folder / "data").c_str(), 0777), 0);
  // As an older launcher made it under umask 000: the lock replaces it, nothing is read from it.
  const fs::path lock_file = core::state_dir(folder) / "launcher.lock";
  test::write_file(lock_file, "");
  ASSERT_EQ(::chmod(lock_file.c_str(), 0666), 0);

  const test::Files v2 = {{"bin/game", "game v2"}, {"data/a.bin", "alpha"}, {"data/b.bin", "beta"}};
  publish("b2", v2, 2);
  {
    core::log::Capture log;
    update();
    EXPECT_FALSE(job_error()) << job_error()->message;
    const std::vector<std::string> warnings = log.messages(core::log::Level::Warn);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        fmt::format("closed {} to other people on this computer: they could change it",
                                    (folder / "data").string())),
              warnings.end())
        << ::testing::PrintToString(warnings);
  }
  EXPECT_EQ(installed_build(folder), "b2");
  EXPECT_EQ(test::read_file(folder / "data" / "b.bin"), "beta");
  EXPECT_EQ(mode_of(folder / "data"), 0755u) << "the build's folder was left open";
  EXPECT_EQ(mode_of(folder / "saves"), 0777u) << "the game's own folder was changed";
  EXPECT_EQ(mode_of(folder / "saves" / "slot1" / "save.dat"), 0666u);
  EXPECT_EQ(mode_of(lock_file), 0600u);
  EXPECT_EQ(check_install_dir_blocking(*launcher_, "mirandel", folder.string()).problem, std::nullopt);

  // Left open again, another account puts a file of its own in the build's folder (giving a
  // file away needs root).
  ASSERT_EQ(::chmod((folder / "data").c_str(), 0777), 0);
  test::write_file(folder / "data" / "plugin.so", "theirs");
  if (give_to_other_account(folder / "data" / "plugin.so")) {
    publish("b3", {{"bin/game", "game v3"}, {"data/a.bin", "alpha"}}, 3);
    update();
    EXPECT_EQ(job_error() ? job_error()->message : "(no refusal)",
              fmt::format("Other people on this computer can change {}, in a folder the launcher writes the game's "
                          "files into. Move it out of the game's folder, then try again.",
                          (folder / "data" / "plugin.so").string()));
    EXPECT_EQ(installed_build(folder), "b2");
    EXPECT_EQ(test::read_file(folder / "bin" / "game"), "game v2");
  }
}

// The player's links among the build's folders lead outside the game's folder, where the
// launcher changes nothing: a folder shared with others on purpose (docs -> Shared, 0777) keeps
// its mode, and its file too, through an update that writes nothing there. Only real levels
// inside the folder are closed, each logged by its real path, also when the game's folder is
// reached through a link of the player's. Another account's file that no build has, at the top
// of the folder the job writes into, is named as what it is.
TEST_F(InstallFolderAtJobStart, NoModeOutsideTheGamesFolderChanges) {
  const fs::path disk = root_ / "disk";
  fs::create_directories(disk);
  fs::create_directory_symlink(disk, root_ / "Games");
  const fs::path folder = root_ / "Games" / "Mirandel";
  publish("b2", {{"bin/game", "game v2"}, {"data/a.bin", "alpha"}, {"docs/manual.txt", "manual"}}, 2);
  install(folder);
  ASSERT_EQ(installed_build(folder), "b2");
  const fs::path shared = root_ / "Shared";
  fs::create_directories(shared);
  fs::rename(folder / "docs" / "manual.txt", shared / "manual.txt");
  fs::remove(folder / "docs");
  fs::create_directory_symlink(shared, folder / "docs");
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((shared / "manual.txt").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((folder / "data").c_str(), 0777), 0);

  publish("b3", {{"bin/game", "game v3"}, {"data/a.bin", "alpha"}, {"docs/manual.txt", "manual"}}, 3);
  {
    core::log::Capture log;
    update();
    EXPECT_FALSE(job_error()) << job_error()->message;
    std::vector<std::string> closed;
    for (const std::string& line : log.messages(core::log::Level::Warn)) {
      if (line.starts_with("closed ")) closed.push_back(line);
    }
    EXPECT_EQ(closed, std::vector<std::string>{fmt::format("closed {}/data to other people on this computer: they "
                                                           "could change it",
                                                           (fs::canonical(disk) / "Mirandel").string())});
  }
  EXPECT_EQ(installed_build(folder), "b3");
  EXPECT_EQ(mode_of(shared), 0777u) << "the player's shared folder behind the link was closed";
  EXPECT_EQ(mode_of(shared / "manual.txt"), 0666u);
  EXPECT_EQ(mode_of(disk / "Mirandel" / "data"), 0755u) << "the build's folder was left open";

  test::write_file(folder / "theirs.txt", "theirs");
  if (give_to_other_account(folder / "theirs.txt")) {
    publish("b4", {{"bin/game", "game v4"}, {"data/a.bin", "alpha"}, {"docs/manual.txt", "manual"}}, 4);
    update();
    EXPECT_EQ(job_error() ? job_error()->message : "(no refusal)",
              fmt::format("Other people on this computer can change {}/theirs.txt, in a folder the launcher writes the "
                          "game's files into. Move it out of the game's folder, then try again.",
                          folder.string()));
    EXPECT_EQ(installed_build(folder), "b3");
  }
}

// Another account's folder open to all below the top of the game's folder (bin/x64): an update
// whose program moves there would write it where that account could swap it, and Play would
// run theirs as the player. The job judges every level it writes into once it knows the build,
// refuses naming the folder, and writes nothing there. The player's own bin/x64 left open is
// closed instead, and the update goes through.
TEST_F(InstallFolderAtJobStart, EveryLevelAnUpdateWritesIntoIsJudgedWhenItWrites) {
  const fs::path folder = root_ / "Mirandel";
  install(folder);
  const fs::path x64 = folder / "bin" / "x64";
  fs::create_directories(x64);
  ASSERT_EQ(::chmod(x64.c_str(), 0777), 0);
  publish("b2", {{"bin/x64/game", "game v2"}, {"data/a.bin", "alpha"}}, 2, "bin/x64/game");
  if (give_to_other_account(x64)) {
    update();
    EXPECT_EQ(job_error() ? job_error()->message : "(no refusal)", others_can_change(x64));
    EXPECT_TRUE(fs::is_empty(x64)) << "the update wrote into another account's folder";
    EXPECT_EQ(installed_build(folder), "b1");
    ASSERT_EQ(::lchown(x64.c_str(), ::geteuid(), ::getegid()), 0);
  }
  update();
  EXPECT_FALSE(job_error()) << job_error()->message;
  EXPECT_EQ(installed_build(folder), "b2");
  EXPECT_EQ(test::read_file(x64 / "game"), "game v2");
  EXPECT_EQ(mode_of(x64), 0755u) << "the program's folder was left open";
}

// A level of the folder that appears between the judgement and its making was not made by the
// launcher: whoever made it (a link to elsewhere, too) may own it, so it is refused, nothing is
// made in it or through it, and the folder the walk came from is left as it was.
TEST(MakeMissingLevels, ALevelThatAppearedAfterTheJudgementIsRefused) {
  test::TempDir root;
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& level) { fs::create_directory(level); }},
      {"a link to another folder", [&](const fs::path& level) { fs::create_directory_symlink(elsewhere, level); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path level = root / ("a" + std::to_string(n++));
    std::optional<FolderChain> chain = follow_folder_chain((level / "b/Mirandel").string());
    ASSERT_TRUE(chain);
    c.plant(level);
    const auto made = make_missing_levels(*chain);
    ASSERT_FALSE(made);
    const std::string said = " was made by someone else just before the launcher could make it. Pick another folder.";
    EXPECT_EQ(made.error(), level.string() + said);
    EXPECT_FALSE(fs::exists(level / "b"));
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Nothing in the way: every level is made, the player's, from the folder judged.
  std::optional<FolderChain> chain = follow_folder_chain((root / "x/y/z").string());
  ASSERT_TRUE(chain);
  ASSERT_TRUE(make_missing_levels(*chain));
  EXPECT_TRUE(fs::is_directory(root / "x/y/z"));
}

// The folders whose entries a traced run of `body` flushed (fsync or fdatasync of a folder).
std::set<std::string> folders_flushed_by(const std::function<int()>& body) {
  std::set<std::string> flushed;
  const test::TracedEnd end = test::run_traced_child(body, [&](const test::SystemCall& call) {
    if (call.number == SYS_fsync || call.number == SYS_fdatasync) {
      const std::string path = test::descriptor_path(call.pid, call.args[0]);
      if (fs::is_directory(path)) flushed.insert(path);
    }
    return test::AtCall::Go;
  });
  EXPECT_EQ(end.exit_status, 0) << "the traced body failed";
  return flushed;
}

// Each level the job makes is an entry of the folder it was made in, flushed there before the
// next level goes in: a power cut after the install folder is recorded cannot lose a level of it.
TEST(MakeMissingLevels, EachLevelMadeIsFlushedInTheFolderItWasMadeIn) {
  test::TempDir root;
  const fs::path real = fs::canonical(root.path());
  const std::set<std::string> flushed = folders_flushed_by([&] {
    const std::optional<FolderChain> chain = follow_folder_chain((real / "x/y/z").string());
    return chain && make_missing_levels(*chain) ? 0 : 1;
  });
  EXPECT_TRUE(fs::is_directory(real / "x/y/z"));
  EXPECT_EQ(flushed, (std::set<std::string>{real.string(), (real / "x").string(), (real / "x/y").string()}));
}

// A new folder's entry is in the folder the system made it in; after a link and "..", that is
// not the folder the text names without them.
TEST(CreateFolderDurable, FlushesTheFolderEachNewLevelWasMadeIn) {
  test::TempDir root;
  fs::create_directories(root / "elsewhere/inner");
  fs::create_directory_symlink(root / "elsewhere/inner", root / "link");
  const std::set<std::string> flushed = folders_flushed_by(
      [&] { return core::create_folder_durable(root / "link/../new/deeper") ? 0 : 1; });
  EXPECT_TRUE(fs::is_directory(root / "elsewhere/new/deeper"));
  EXPECT_EQ(flushed, (std::set<std::string>{(root / "elsewhere").string(), (root / "elsewhere/new").string()}));

  const auto made = core::create_folder_levels(root / "link/../other/./x/");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, (std::vector<fs::path>{root / "link/../other", root / "link/../other/./x"}));
}

// The files of a build are staged in folders of their own under staging/files; the commit
// renames them out of there. Each such folder is flushed in its parent when it is made, so a
// power cut after the journal cannot leave the journal pointing into a folder the disk lost.
TEST(StagingFolders, EachFolderMadeForStagedFilesIsFlushedInItsParent) {
  test::BuildServer server;
  test::TempDir game;
  const pack::ManifestRef build = server.build("B1", {{"bin/game", "elf"}, {"data/maps/one.map", "map"}});
  const core::UpdatePlan plan = test::plan_for(game.path(), build);
  const std::set<std::string> flushed = folders_flushed_by([&] {
    test::Applying pass;
    test::HookedSource source(server.root());
    return pass.run(game.path(), plan, source) ? 0 : 1;
  });
  const fs::path files = core::build_staging_dir(game.path(), "B1") / "files";
  ASSERT_TRUE(fs::is_regular_file(files / "data/maps/one.map"));
  for (const fs::path& parent : {files, files / "data"}) {
    EXPECT_TRUE(flushed.contains(parent.string())) << parent << " of " << ::testing::PrintToString(flushed);
  }
}

// "flush <folder>" for each flush of a folder and "rename <new path>" for each rename a traced
// run of `body` makes on any of its threads, in order.
std::vector<std::string> flushes_and_renames(const std::function<int()>& body) {
  std::vector<std::string> steps;
  const std::vector<long> renames = test::rename_calls();
  const test::TracedEnd end = test::run_traced_threads(body, [&](const test::SystemCall& call) {
    if (call.number == SYS_fsync || call.number == SYS_fdatasync) {
      const std::string path = test::descriptor_path(call.pid, call.args[0]);
      if (fs::is_directory(path)) steps.push_back("flush " + path);
    } else if (call.number == SYS_renameat || call.number == SYS_renameat2) {
      // A name relative to an open folder is shown under that folder's path.
      const std::string name = test::child_text(call.pid, call.args[3]);
      const int dir = static_cast<int>(call.args[2]);
      steps.push_back("rename " + (name.starts_with('/') || dir == AT_FDCWD
                                       ? name
                                       : (fs::path(test::descriptor_path(call.pid, call.args[2])) / name).string()));
    } else if (std::find(renames.begin(), renames.end(), call.number) != renames.end()) {
      steps.push_back("rename " + test::child_text(call.pid, call.args[1]));
    }
    return test::AtCall::Go;
  });
  EXPECT_EQ(end.exit_status, 0) << "the traced body failed";
  return steps;
}

// A file the commit moves into place is an entry of its folder: that folder is flushed after the
// move and before the install state names the new build, or a power cut could leave the state
// naming a build whose files the disk lost.
TEST(CommitFolders, TheFolderAFileWasMovedIntoIsFlushedBeforeTheStateNamesTheBuild) {
  test::BuildServer server;
  test::TempDir temp;
  const fs::path game = fs::canonical(temp.path());
  const test::Files v1 = {{"bin/game", "elf 1"}, {"readme.txt", "one"}, {"data/maps/one.map", "map 1"}};
  const test::Files v2 = {
      {"bin/game", "elf 2"}, {"readme.txt", "two"}, {"data/maps/one.map", "map 2"}, {"data/new.pak", "new"}};
  const pack::ManifestRef from = server.build("B1", v1);
  const pack::ManifestRef to = server.build("B2", v2);
  test::install_build(game, from, v1);
  const core::UpdatePlan plan = test::plan_for(game, to);
  test::stage_by_hand(game, plan, v2);
  test::Applying pass;
  const std::vector<std::string> steps =
      flushes_and_renames([&] { return core::commit_update(game, plan, "live", pass.progress) ? 0 : 1; });
  EXPECT_EQ(test::tree_of(game), test::tree_of_build(v2));

  const auto at = [&](const std::string& step) {
    return std::find(steps.begin(), steps.end(), step) - steps.begin();
  };
  const auto state = at("rename " + (core::state_dir(game) / "state.json").string());
  ASSERT_LT(state, std::ssize(steps)) << "the state was never written: " << ::testing::PrintToString(steps);
  for (const auto& [path, content] : v2) {
    const auto moved = at("rename " + (game / path).string());
    ASSERT_LT(moved, state) << path << " was not moved in before the state: " << ::testing::PrintToString(steps);
    const fs::path folder = (game / path).parent_path();
    const bool flushed =
        std::find(steps.begin() + moved, steps.begin() + state, "flush " + folder.string()) != steps.begin() + state;
    EXPECT_TRUE(flushed) << folder << " was not flushed between the move of " << path
                         << " and the state: " << ::testing::PrintToString(steps);
  }
}

// A folder is a game's own (a move may take it whole) only by that game's record: the install
// state another game left there says nothing of it.
TEST(FolderOwnership, AnotherGamesStateDoesNotMakeTheFolderThisGamesOwn) {
  test::BuildServer server;
  test::TempDir game;
  const pack::ManifestRef build = server.build("B1", {{"bin/game", "elf"}});
  core::InstallState theirs;
  theirs.game_id = "solace";
  theirs.build_id = "S1";
  theirs.own_folder = true;
  test::write_file(core::state_dir(game.path()) / "state.json", core::json::to_pretty(theirs));
  const core::UpdatePlan plan = test::plan_for(game.path(), build);
  test::Applying pass;
  test::HookedSource source(server.root());
  ASSERT_TRUE(pass.run(game.path(), plan, source));
  ASSERT_TRUE(core::commit_update(game.path(), plan, "live", pass.progress));
  const auto state = core::read_install_state(game.path());
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->game_id, "mirandel");
  EXPECT_FALSE((*state)->own_folder);
}

}  // namespace
}  // namespace tarvo::launcher
