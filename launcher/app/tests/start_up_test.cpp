// Launcher start-up: what it reads, what it builds, what it refuses, that it writes nothing but
// the data folder's lock file and clears what interrupted saves left, and that it asks nothing
// of the network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "launcher_state.hpp"
#include "http_server.hpp"
#include "launcher_fixture.hpp"
#include "lock_holder.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/launcher/settings/settings.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using test::LauncherFixture;

std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::size_t runtime_records(const Launcher& launcher) {
  return launcher_state(launcher).runtime.with([](const RuntimeTable& table) { return table.size(); });
}

std::size_t cached_looks(const Launcher& launcher) {
  return launcher_state(launcher).looks.looks.with([](const auto& table) { return table.size(); });
}

TEST(StartUp, FirstRunHasDefaultsAndOneRecordPerGameAndCreatesOnlyTheLockFile) {
  LauncherFixture f;
  Capture capture;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(launcher->settings(), Settings{});
  EXPECT_EQ(runtime_records(*launcher), 2u);
  EXPECT_EQ(cached_looks(*launcher), 0u);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(tree(f.data()), std::vector<std::string>{"launcher.lock"});
  EXPECT_EQ(launcher->settings_path(), f.data() / "settings.json");
  EXPECT_EQ(launcher->runs_dir, f.data() / "runs");
  EXPECT_EQ(launcher_state(*launcher).looks.content_dir, f.data() / "content");
  EXPECT_EQ(launcher_state(*launcher).looks.media_dir, f.data() / "media");
  EXPECT_EQ(launcher->docs.platform, "linux-x86_64");
  EXPECT_TRUE(f.app->calls().empty()) << "start-up does not touch the desktop";
}

TEST(StartUp, SettingsOfBlanksAreDamagedAndGiveDefaults) {
  LauncherFixture f;
  test::write_file(f.data() / "settings.json", " \n\t ");
  Capture capture;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(launcher->settings(), Settings{});
  const auto warnings = capture.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("settings file damaged (")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("); starting with defaults")) << warnings[0];
  EXPECT_EQ(test::read_file(f.data() / "settings.json"), " \n\t ") << "the file is not rewritten";
}

TEST(StartUp, ADamagedSettingsFileIsKeptAsideByTheFirstChange) {
  LauncherFixture f;
  const std::string cut = R"({"setupDone":true,"games":{"mirandel":{"installDir":"/games/Mir)";
  test::write_file(f.data() / "settings.json", cut);
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  EXPECT_FALSE(fs::exists(f.data() / "settings.json.damaged")) << "start-up only reads";
  launcher->change_settings([](Settings& s) { s.language = "de"; });
  EXPECT_EQ(test::read_file(f.data() / "settings.json.damaged"), cut);
  EXPECT_EQ(load_settings(f.data() / "settings.json").language, "de");
}

TEST(StartUp, TemporaryFilesOfInterruptedSavesAreRemoved) {
  LauncherFixture f;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string dead = ".tmp" + std::to_string(child);
  const fs::path game = f.data() / "games" / "Mirandel";
  const fs::path old_place = f.data() / "old" / "Mirandel";
  test::write_file(f.data() / "settings.json",
                   R"({"games":{"mirandel":{"installDir":")" + game.string() + R"(","movingFrom":")" +
                       old_place.string() + R"("}}})");
  const std::vector<fs::path> leftovers = {
      f.data() / ("settings.json" + dead),          f.data() / ("tickets.json" + dead),
      f.data() / "runs" / ("runs.json" + dead),      f.data() / "runs" / "r-1" / ("capture.json" + dead),
      f.data() / "content" / ("mirandel.json" + dead), f.data() / "media" / ("a1b2.png" + dead),
      game / ".tarvo" / ("state.json" + dead),       game / ".tarvo" / "staging" / "B2" / ("commit.json" + dead),
      old_place / ".tarvo" / ("manifest.json.zst" + dead)};
  for (const fs::path& file : leftovers) test::write_file(file, "partial");
  // The game's and the player's files are never the launcher's to clear.
  const std::vector<fs::path> others = {game / ("notes.txt" + dead), game / "data" / ("level.pak" + dead),
                                        game / ".tarvo" / "staging" / "B2" / "files" / ("a.pak" + dead)};
  for (const fs::path& file : others) test::write_file(file, "kept");

  Capture capture;
  ASSERT_TRUE(f.start());
  for (const fs::path& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : others) EXPECT_TRUE(fs::exists(file)) << file;
  // And the old folder's state folder, which held nothing else.
  EXPECT_FALSE(fs::exists(old_place / ".tarvo"));
  EXPECT_EQ(capture.messages(Level::Info).size(), leftovers.size() + 1);
}

pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A kill during the folder check's write test or Play's probe of the drive's modes, or just
// before an uninstall or a move's end removed the state folder it emptied: only those names go,
// and only where no writer is at work (the old folder of a move is in the test above).
TEST(StartUp, WhatAKilledFolderCheckOrUninstallLeftIsRemoved) {
  LauncherFixture f;
  const std::string dead = std::to_string(ended_process());
  const fs::path emptied = f.data() / "games" / "Mirandel";  // uninstall cut short: the lock file only
  const fs::path in_use = f.data() / "games" / "Solace";     // another process holds its lock
  test::write_file(f.data() / "settings.json", R"({"games":{"mirandel":{"installDir":")" + emptied.string() +
                                                   R"("},"solace":{"installDir":")" + in_use.string() + R"("}}})");
  test::write_file(emptied / ".tarvo" / "launcher.lock", "");
  const std::vector<fs::path> probes = {emptied / (".tarvo-write-test-" + dead),
                                        in_use / (".tarvo-write-test-" + dead),
                                        emptied / (".tarvo-mode-test-" + dead)};  // Play's probe of the drive
  for (const fs::path& probe : probes) test::write_file(probe, "ok");
  const std::vector<fs::path> kept = {
      emptied / (".tarvo-write-test-" + std::to_string(::getpid())),  // a check running now
      emptied / ".tarvo-write-test-",                                   // other names are the player's
      emptied / (".tarvo-write-test-" + dead + ".txt"),
      emptied / "saves" / (".tarvo-write-test-" + dead),                // never below the folder
  };
  for (const fs::path& file : kept) test::write_file(file, "kept");
  const fs::path probe_folder = in_use / (".tarvo-write-test-" + std::to_string(ended_process()));
  fs::create_directories(probe_folder);  // a folder is no probe
  test::LockHolder holder(in_use);
  ASSERT_TRUE(holder.held());

  Capture capture;
  ASSERT_TRUE(f.start());
  for (const fs::path& probe : probes) EXPECT_FALSE(fs::exists(probe)) << probe;
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_FALSE(fs::exists(emptied / ".tarvo"));
  EXPECT_TRUE(fs::exists(emptied)) << "the game folder itself is the player's";
  EXPECT_TRUE(fs::exists(in_use / ".tarvo" / "launcher.lock")) << "its writer is at work";
  EXPECT_TRUE(fs::is_directory(probe_folder));
  EXPECT_EQ(capture.messages(Level::Info).size(), 4u);
}

// Two mirrors, in order, the first a loopback server that must not be asked anything; a limit of
// 500 KiB/s throttles jobs only.
TEST(StartUp, MirrorsKeepTheirOrderAndOnlyTheJobSourceIsLimited) {
  LauncherFixture f;
  test::HttpServer server;
  f.config.cdn = {server.url() + "/a", "https://mirror.example/b"};
  test::write_file(f.data() / "settings.json", R"({"downloadLimitKbps":500})");
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);

  const auto* jobs = dynamic_cast<const core::MirrorSource*>(launcher->source.get());
  const auto* documents = dynamic_cast<const core::MirrorSource*>(launcher->docs.source.get());
  ASSERT_TRUE(jobs && documents);
  const std::vector<std::string> mirrors = {server.url() + "/a", "https://mirror.example/b"};
  EXPECT_EQ(jobs->mirrors(), mirrors);
  EXPECT_EQ(documents->mirrors(), mirrors);
  EXPECT_EQ(jobs->attempts(), 6u);
  EXPECT_EQ(documents->attempts(), 2u);
  EXPECT_EQ(jobs->limiter(), launcher->transfer);
  EXPECT_EQ(launcher->transfer->rate(), 512000u);
  ASSERT_TRUE(documents->limiter());
  EXPECT_NE(documents->limiter(), launcher->transfer);
  EXPECT_EQ(documents->limiter()->rate(), 0u);

  // Changing the limit reaches the job source only.
  launcher->change_settings([](Settings& s) { s.download_limit_kbps = 0; });
  EXPECT_EQ(launcher->transfer->rate(), 0u);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(server.connections(), 0u);
}

TEST(StartUp, OneLocalFolderServesJobsAndDocuments) {
  for (const std::string prefix : {"", "file://"}) {
    LauncherFixture f;
    f.config.cdn = {prefix + "/srv/tarvo"};
    const LauncherPtr launcher = f.start();
    ASSERT_TRUE(launcher);
    for (const core::DownloadSourcePtr& source : {launcher->source, launcher->docs.source}) {
      const auto* local = dynamic_cast<const core::LocalFolderSource*>(source.get());
      ASSERT_TRUE(local) << prefix;
      EXPECT_EQ(local->folder(), fs::path("/srv/tarvo")) << prefix;
    }
  }
}

TEST(StartUp, RefusesWhatCannotWorkWithTheEngineText) {
  struct Case {
    std::string name;
    std::function<void(LauncherConfig&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"all cdn entries blank", [](LauncherConfig& c) { c.cdn = {"", "  "}; },
       "invalid data: no download location configured"},
      {"a mirror and a folder", [](LauncherConfig& c) { c.cdn = {"https://a.example", "/srv/tarvo"}; },
       "invalid data: mirrors must all be http(s) URLs"},
      {"a key that is not base64 of 32 bytes",
       [](LauncherConfig& c) { c.trusted_keys.push_back({"short", "AAAA"}); },
       "invalid data: public key 'short' is not 32 bytes of base64"},
  };
  for (const Case& c : cases) {
    LauncherFixture f;
    c.change(f.config);
    const auto launcher = Launcher::create(f.app, f.config, f.data(), f.clock);
    ASSERT_FALSE(launcher.has_value()) << c.name;
    EXPECT_EQ(launcher.error(), c.error) << c.name;
  }
}

// Whatever stands at the lock file's name that is no plain file of the folder's own is neither
// followed nor waited on: the start is refused with the folder's name, and nothing is created
// where a link points.
TEST(StartUp, ALockFileThatIsNoPlainFileRefusesTheStart) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& lock, const fs::path& elsewhere)> plant;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a link to a file elsewhere",
       [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "taken.lock", lock); },
       "its lock file {lock} cannot be opened: Too many levels of symbolic links (os error 40)"},
      {"a FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "launcher.lock is not a regular file"},
      {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
       "its lock file {lock} cannot be opened: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    LauncherFixture f;
    test::TempDir elsewhere;
    c.plant(f.data() / "launcher.lock", elsewhere.path());
    const auto launcher = Launcher::create(f.app, f.config, f.data(), f.clock);
    ASSERT_FALSE(launcher.has_value()) << c.name;
    std::string error = c.error;
    if (const auto at = error.find("{lock}"); at != std::string::npos) {
      error.replace(at, 6, (f.data() / "launcher.lock").string());
    }
    EXPECT_EQ(launcher.error(), "Could not use the data folder " + f.data().string() + ": " + error) << c.name;
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << c.name;
  }
}

// A data folder is the player's own: one another account made first in a shared folder (its
// settings could name that account's program for Play), one open to others, and one holding a
// link where the launcher deletes old reports (into the player's downloads) or another
// account's entry are refused at start, with a sentence that names them; nothing is read, and
// nothing behind the link is touched. Giving a folder to another account (an id nobody uses)
// needs root: without it those cases are passed over.
TEST(StartUp, ADataFolderThatIsNotThePlayersOwnIsRefusedNamingIt) {
  test::TempDir disk;
  uid_t other = 47000;
  while (::getpwuid(other) != nullptr) ++other;
  const auto give_away = [&](const fs::path& path) { return ::lchown(path.c_str(), other, other) == 0; };
  const auto folder = [](const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    return ::chmod(path.c_str(), mode) == 0;
  };
  const fs::path downloads = disk / "Downloads";
  fs::create_directories(downloads);
  for (int i = 0; i < 12; ++i) test::write_file(downloads / ("mine" + std::to_string(i) + ".zip"), "mine");
  const std::string own_end = ". Start the launcher with a data folder of your own.";

  struct Case {
    const char* name;
    // Makes the data folder at its place; false when it cannot here: passed over.
    std::function<bool(const fs::path&)> setup;
    // The refusal; empty when the folder is the player's.
    std::function<std::string(const fs::path&)> refusal;
  };
  const std::vector<Case> cases = {
      {"another account's folder open to all in a shared folder",
       [&](const fs::path& data) {
         if (!folder(data.parent_path(), 01777) || !folder(data, 0777)) return false;
         test::write_file(data / "settings.json", R"({"games":{"mirandel":{"installDir":"/tmp/theirs"}}})");
         return give_away(data / "settings.json") && give_away(data);
       },
       [&](const fs::path& data) {
         return "The data folder " + data.string() + " belongs to another account on this computer" + own_end;
       }},
      {"an own folder open to all", [&](const fs::path& data) { return folder(data, 0777); },
       [&](const fs::path& data) {
         return "Other people on this computer can change the data folder " + data.string() + own_end;
       }},
      {"an own folder whose reports lead to the player's downloads",
       [&](const fs::path& data) {
         fs::create_directories(data);
         fs::create_directory_symlink(downloads, data / "reports");
         return true;
       },
       [&](const fs::path& data) {
         return data.string() +
                "/reports in the data folder is a link, which the launcher does not follow there. Remove the link, "
                "then start the launcher again.";
       }},
      {"another account's settings in an own folder",
       [&](const fs::path& data) {
         test::write_file(data / "settings.json", "{}");
         return give_away(data / "settings.json");
       },
       [&](const fs::path& data) {
         return "Other people on this computer can change " + data.string() +
                "/settings.json in the data folder. Remove it, then start the launcher again.";
       }},
      {"an own logs folder open to all", [&](const fs::path& data) { return folder(data / "logs", 0777); },
       [&](const fs::path& data) {
         return "Other people on this computer can change " + data.string() +
                "/logs in the data folder. Remove it, then start the launcher again.";
       }},
      {"an own closed folder in a folder open to all",
       [&](const fs::path& data) { return folder(data.parent_path(), 0777) && folder(data, 0700); },
       [&](const fs::path& data) {
         return "Other people on this computer can change the data folder " + data.string() + own_end;
       }},
      {"an own closed folder behind another account's link in a shared folder",
       [&](const fs::path& data) {
         if (!folder(data.parent_path(), 01777) || !folder(data.parent_path() / "mine", 0700)) return false;
         fs::create_directory_symlink(data.parent_path() / "mine", data);
         return give_away(data);
       },
       [&](const fs::path& data) {
         return "The data folder " + data.string() + " belongs to another account on this computer" + own_end;
       }},
      {"an own folder, closed, with its own entries",
       [&](const fs::path& data) {
         test::write_file(data / "settings.json", "{}");
         return folder(data / "reports", 0700) && folder(data, 0700);
       },
       [](const fs::path&) { return std::string(); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherFixture f;
    const fs::path data = disk / ("shared" + std::to_string(n++)) / "data";
    if (!c.setup(data)) continue;
    const auto launcher = Launcher::create(f.app, f.config, data, f.clock);
    const std::string want = c.refusal(data);
    if (want.empty()) {
      EXPECT_TRUE(launcher.has_value()) << launcher.error();
    } else {
      EXPECT_EQ(launcher ? std::string("started") : launcher.error(), want);
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 12);
}

// The data folder is judged as the configuration is, at every level from the root folder: a
// folder higher up that everyone may write to, or an access list that lets another account write
// to the folder or to the one above it, is refused with who and what to do, and nothing is made
// there. Any account runs it (an access list is the owner's to set).
TEST(StartUp, ADataFolderOthersMayChangeAnywhereOnTheWayIsRefusedSayingWho) {
  test::TempDir disk;
  // Others may search down to the data folder: a folder they could not enter would shut them out.
  ASSERT_EQ(::chmod(disk.path().c_str(), 0755), 0);
  uid_t other = 47000;
  while (::getpwuid(other) != nullptr) ++other;
  struct Case {
    const char* name;
    fs::path data;
    fs::path open;
  };
  const std::vector<Case> cases = {
      {"a folder two levels up open to all", disk / "open" / "mine" / "data", disk / "open"},
      {"the folder itself open to another account by its access list", disk / "listed" / "data",
       disk / "listed" / "data"},
      {"the folder above open to another account by its access list", disk / "above" / "data", disk / "above"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.data);
    for (fs::path level = c.data; level != disk.path(); level = level.parent_path()) {
      ASSERT_EQ(::chmod(level.c_str(), level == c.data ? 0700 : 0755), 0);
    }
    if (c.open == disk / "open") {
      ASSERT_EQ(::chmod(c.open.c_str(), 0777), 0);
    } else if (!test::let_account_write(c.open, other)) {
      ASSERT_EQ(errno, ENOTSUP) << std::strerror(errno);
      GTEST_SKIP() << "the temporary folder's file system keeps no access lists";
    }
    LauncherFixture f;
    const auto launcher = Launcher::create(f.app, f.config, c.data, f.clock);
    const std::string told = launcher ? std::string("started") : launcher.error();
    EXPECT_TRUE(told.starts_with("Other people on this computer can ")) << told;
    EXPECT_NE(told.find(c.data.string()), std::string::npos) << told;
    const std::string who = c.open == disk / "open" ? "everyone may write to " + c.open.string()
                                                    : "the access list of " + c.open.string() + " lets other accounts write to it";
    EXPECT_NE(told.find(who), std::string::npos) << told;
    EXPECT_TRUE(told.ends_with("start the launcher with a data folder of your own.")) << told;
    EXPECT_FALSE(fs::exists(c.data / "settings.json")) << "the refused folder was written to";
  }
}

// What a start as a real other account meets: Launcher::create's answer there, or "not run"
// where this process cannot become another account (it is not root).
std::string started_as_other_account(LauncherFixture& f, const fs::path& data) {
  int answer[2];
  if (::pipe(answer) != 0) return "no pipe";
  // The child only writes what it was answered: the test reads it once the child is gone.
  const bool ran = test::as_other_account([&] {
    const auto launcher = Launcher::create(f.app, f.config, data, f.clock);
    const std::string text = launcher ? std::string("started") : launcher.error();
    return ::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  });
  ::close(answer[1]);
  std::string text(1 << 16, '\0');
  const ssize_t got = ::read(answer[0], text.data(), text.size());
  ::close(answer[0]);
  if (!ran) return "not run";
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

// The refusals a player meets in folders of other accounts are ones they can act on. Entries a
// start under sudo left (a logs folder and a lock file of the administrator account, closed to
// others) are no one else's to change, but the launcher cannot use them: the player reads which
// and how to give them back, not that other people could change them. A folder of another
// account whose lock file is theirs is refused as the check says, not with the system's error
// for the lock file. A real other account (an id nobody uses) starts the launcher; that needs
// root, without it the test is passed over.
TEST(StartUp, RefusalsInFoldersOfOtherAccountsSayWhatThePlayerCanDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another account needs root";
  test::TempDir disk;
  ASSERT_EQ(::chmod(disk.path().c_str(), 0755), 0);
  const uid_t player = test::kOtherAccount;
  uid_t someone = 47000;
  while (::getpwuid(someone) != nullptr || someone == player) ++someone;
  const std::string account = ::getpwuid(player) != nullptr ? ::getpwuid(player)->pw_name : std::to_string(player);

  {
    SCOPED_TRACE("the player's folder with entries a start under sudo left");
    LauncherFixture f;
    const fs::path data = disk / "player data";
    fs::create_directories(data / "logs");
    test::write_file(data / "launcher.lock", "");
    test::write_file(data / "settings.json", "{}");
    ASSERT_EQ(::chmod((data / "logs").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((data / "launcher.lock").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    ASSERT_EQ(::chown(data.c_str(), player, player), 0);
    ASSERT_EQ(::chown((data / "settings.json").c_str(), player, player), 0);
    EXPECT_EQ(started_as_other_account(f, data),
              data.string() + "/launcher.lock and 1 other entry in the data folder belong to the administrator "
                              "account (a start under sudo leaves such entries), so the launcher cannot change them. "
                              "Give them back to your account with \"sudo chown -R " + account + ": '" +
                  data.string() + "/launcher.lock' '" + data.string() +
                  "/logs'\", then start the launcher again.");
    // Given back, the same folder starts.
    ASSERT_EQ(::chown((data / "logs").c_str(), player, player), 0);
    ASSERT_EQ(::chown((data / "launcher.lock").c_str(), player, player), 0);
    const std::string started = started_as_other_account(f, data);
    EXPECT_EQ(started.find("data folder"), std::string::npos) << started;
  }
  {
    SCOPED_TRACE("another account's folder whose lock file is theirs");
    LauncherFixture f;
    const fs::path data = disk / "theirs";
    fs::create_directories(data);
    test::write_file(data / "launcher.lock", "");
    ASSERT_EQ(::chmod((data / "launcher.lock").c_str(), 0666), 0);
    ASSERT_EQ(::chown((data / "launcher.lock").c_str(), someone, someone), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    ASSERT_EQ(::chown(data.c_str(), someone, someone), 0);
    EXPECT_EQ(started_as_other_account(f, data),
              "The data folder " + data.string() +
                  " belongs to another account on this computer. Start the launcher with a data folder of your own.");
    struct stat lock {};
    ASSERT_EQ(::stat((data / "launcher.lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0666u);
  }
}

TEST(StartUp, LoadsAVerifiedCachedLookAndRefusesOthersKeepingTheirFiles) {
  LauncherFixture f;
  f.config.games.push_back(test::game_config("third"));
  f.cache_look("mirandel", LauncherFixture::sample_look("mirandel"));
  // Another game's document under this game's name.
  f.cache_look("solace", LauncherFixture::sample_look("mirandel"));
  // Signed by a key the configuration no longer trusts.
  const pack::SigningKey old_key = pack::SigningKey::generate("old-key");
  test::write_file(f.data() / "content" / "third.json",
                   LauncherFixture::signed_look(old_key, LauncherFixture::sample_look("third")));

  Capture capture;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(launcher_state(*launcher).looks.look("mirandel"), LauncherFixture::sample_look("mirandel"));
  EXPECT_EQ(launcher_state(*launcher).looks.look("solace"), std::nullopt);
  EXPECT_EQ(launcher_state(*launcher).looks.look("third"), std::nullopt);
  const std::vector<std::string> warnings = {
      "ignoring the cached look of solace: update information could not be verified: content document is for "
      "another game",
      "ignoring the cached look of third: update information could not be verified: signed with unknown key "
      "'old-key'",
  };
  EXPECT_EQ(capture.messages(Level::Warn), warnings);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.target, "tarvo_launcher::content");
  EXPECT_TRUE(fs::exists(f.data() / "content" / "solace.json"));
  EXPECT_TRUE(fs::exists(f.data() / "content" / "third.json"));
}

TEST(StartUp, ACachedLookThatIsNoFileOfOursIsPassedOverAtOnce) {
  LauncherFixture f;
  fs::create_directories(f.data() / "content");
  const fs::path fifo = f.data() / "content" / "mirandel.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A link to the real look is not followed either: the launcher wrote none.
  test::write_file(f.data() / "elsewhere.json",
                   LauncherFixture::signed_look(f.key(), LauncherFixture::sample_look("solace")));
  fs::create_symlink(f.data() / "elsewhere.json", f.data() / "content" / "solace.json");
  auto starting = std::async(std::launch::async, [&] { return f.start(); });
  if (starting.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "start-up blocked";
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  const LauncherPtr launcher = starting.get();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(cached_looks(*launcher), 0u);
}

TEST(StartUp, DuplicateIdsGiveOneRecordAndOneLook) {
  LauncherFixture f;
  f.config.games = {test::game_config("mirandel"), test::game_config("mirandel")};
  f.cache_look("mirandel", LauncherFixture::sample_look("mirandel"));
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(runtime_records(*launcher), 1u);
  EXPECT_EQ(cached_looks(*launcher), 1u);
}

// An id that is no identifier would name a file outside the content folder.
TEST(StartUp, AGameIdThatIsNoIdentifierNamesNoFile) {
  LauncherFixture f;
  const std::string id = "../escape";
  f.config.games = {test::game_config(id)};
  test::write_file(f.data() / "escape.json", LauncherFixture::signed_look(f.key(), LauncherFixture::sample_look(id)));
  fs::create_directories(f.data() / "content");
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(cached_looks(*launcher), 0u);
  EXPECT_EQ(runtime_records(*launcher), 1u);
}

}  // namespace
}  // namespace tarvo::launcher
