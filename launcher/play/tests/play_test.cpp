// Play with a real game: tarvo-fakegame packed as the launch executable of an installed build.
// What the game is started with, what its end leaves in the run records, the player log and the
// events, why a start is refused, copies that run already, and onGameStart.
#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "exfat_disk.hpp"
#include "launcher_state.hpp"
#include "play_fixture.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/launcher/play/extra_windows.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/platform/process.hpp"
#include "tarvo/platform/system.hpp"
#include "tarvo/testing/traced_child.hpp"

namespace tarvo::test {
// What the fake game recorded about its own start.
struct GameStartRecord {
  std::vector<std::string> argv;
  std::string cwd;
  std::optional<std::string> launcher;
  std::string exe;
  std::string execfn;
  std::vector<std::string> fds;
  std::vector<std::string> data;
};
}  // namespace tarvo::test

namespace tarvo::core::json {
template <>
struct Record<test::GameStartRecord> {
  static constexpr std::string_view name = "GameStartRecord";
  static constexpr auto fields = std::make_tuple(field("argv", &test::GameStartRecord::argv),
                                                 field("cwd", &test::GameStartRecord::cwd),
                                                 field("TARVO_LAUNCHER", &test::GameStartRecord::launcher),
                                                 field("exe", &test::GameStartRecord::exe),
                                                 field("execfn", &test::GameStartRecord::execfn),
                                                 field("fds", &test::GameStartRecord::fds),
                                                 field("data", &test::GameStartRecord::data));
};
}  // namespace tarvo::core::json

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using Kind = PlayOutcome::Kind;

using test::outcome_text;
using test::play_and_wait;

// Starts a process of the other account that exchanges `name` with "theirs" in the folder open at
// `dir`, over and over, until a file "stop" appears there: its process id (see
// test::start_as_other_account).
int exchange_until_stopped(int dir, const char* name) {
  return test::start_as_other_account([dir, name] {
    while (::faccessat(dir, "stop", F_OK, 0) != 0) {
      if (::syscall(SYS_renameat2, dir, name, dir, "theirs", RENAME_EXCHANGE) != 0) return false;
    }
    return true;
  });
}

class Play : public ::testing::Test {
 protected:
  // Plays and, when the game started, waits until its end has been handled.
  std::string play_to_end() {
    const auto outcome = play(*game.launcher, "mirandel");
    if (outcome && outcome->kind == Kind::Launched) {
      exited = game.events->wait("game-exited", ++plays);
      EXPECT_TRUE(exited) << "the game's end was never announced";
    }
    return outcome_text(outcome);
  }

  test::PlayFixture game;
  std::optional<std::string> exited;
  std::size_t plays = 0;
};

TEST_F(Play, TheGameStartsWithItsArgumentsInItsFolderAndItsRunIsRecorded) {
  ASSERT_TRUE(game.start());
  game.install();
  const fs::path record = game.fixture.data() / "start.json";
  game.game_does(R"({"record":")" + record.string() + R"(","exitCode":3})");

  EXPECT_EQ(play_to_end(), R"({"kind":"launched"})");
  EXPECT_EQ(exited, R"({"gameId":"mirandel","seconds":0,"exitCode":3,"hung":false})");

  const auto runs = game.runs();
  ASSERT_EQ(runs.size(), 1u);
  const RunRecord& run = runs.front();
  EXPECT_TRUE(std::regex_match(run.id, std::regex(R"(\d{8}-\d{6}-[0-9a-f]{4})"))) << run.id;
  const auto started = core::json::parse<test::GameStartRecord>(test::read_file(record));
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->argv, (std::vector<std::string>{game.exe().string(), "-windowed", "-tarvoLauncher", "-tarvoBuild",
                                                     "b1", "-tarvoChannel", "live", "-tarvoRunId", run.id}));
  EXPECT_EQ(fs::path(started->cwd), game.game_dir());
  EXPECT_EQ(started->launcher, "1");

  EXPECT_EQ(run.game_id, "mirandel");
  EXPECT_EQ(run.window, 1u);
  // The copy is watched from its start.
  EXPECT_EQ(game.watch_threads(), std::vector<std::string>{"game-watch-" + std::to_string(run.pid)});
  EXPECT_EQ(run.build_id, "b1");
  EXPECT_EQ(run.previous_copy, "none");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.seconds, 0u);
  EXPECT_TRUE(run.ended_at);
  EXPECT_FALSE(run.log_copied) << "the game wrote no player log";

  const GameRuntime runtime =
      launcher_state(*game.launcher).runtime.with([](const RuntimeTable& t) { return t.at("mirandel"); });
  EXPECT_FALSE(runtime.playing_since);
  ASSERT_TRUE(runtime.last_run);
  EXPECT_EQ(runtime.last_run->exit_code, 3);
  EXPECT_EQ(runtime.last_run->started_at, run.started_at);
}

TEST_F(Play, ADeathBySignalAndTheNoteOfEndedCopiesAreRecorded) {
  ASSERT_TRUE(game.start());
  game.install();
  launcher_state(*game.launcher).runtime.with([](RuntimeTable& t) {
    t["mirandel"].previous_copy_note = "ended 1 stuck copy";
  });
  game.game_does(R"({"signal":9})");
  EXPECT_EQ(play_to_end(), R"({"kind":"launched"})");
  EXPECT_EQ(exited, R"({"gameId":"mirandel","seconds":0,"exitCode":137,"hung":false})");
  EXPECT_EQ(play_to_end(), R"({"kind":"launched"})");

  const auto runs = game.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].previous_copy, "none") << "the note is taken by one start only";
  EXPECT_EQ(runs[1].previous_copy, "ended 1 stuck copy");
  EXPECT_EQ(runs[1].exit_code, 137);
}

TEST_F(Play, ThePlayerLogIsKeptWithTheRunButNotThroughALink) {
  ASSERT_TRUE(game.start());
  game.install();
  game.game_does(R"({"log":"line one\n","logPath":")" + game.player_log().string() + R"("})");
  EXPECT_EQ(play_to_end(), R"({"kind":"launched"})");
  const RunRecord first = game.runs().front();
  EXPECT_TRUE(first.log_copied);
  EXPECT_EQ(test::read_file(game.launcher->runs_dir / first.id / "Player.log"), "line one\n");

  // A link in the log's place is not followed, however readable its target.
  const fs::path secret = game.fixture.data() / "secret.txt";
  test::write_file(secret, "not the game's");
  fs::remove(game.player_log());
  fs::create_symlink(secret, game.player_log());
  game.game_does("{}");
  EXPECT_EQ(play_to_end(), R"({"kind":"launched"})");
  const RunRecord second = game.runs().front();
  EXPECT_FALSE(second.log_copied);
  EXPECT_FALSE(fs::exists(game.launcher->runs_dir / second.id / "Player.log"));
}

TEST_F(Play, APlayerLogFolderOutsideTheConfigurationFolderIsNeverUsed) {
  game.fixture.config.games[0].player_log = PlayerLog{"..", "Mirandel"};
  ASSERT_TRUE(game.start());
  game.install();
  const fs::path outside = game.session.config().parent_path() / "Mirandel" / "Player.log";
  game.game_does(R"({"log":"x","logPath":")" + outside.string() + R"("})");
  EXPECT_EQ(play_to_end(), R"({"kind":"launched"})");
  const RunRecord run = game.runs().front();
  EXPECT_FALSE(run.log_copied);
  EXPECT_FALSE(fs::exists(game.launcher->runs_dir / run.id));
}

// Each case starts from build b1 installed and published on "live".
struct RefusalCase {
  std::string name;
  std::function<void(test::PlayFixture&)> arrange;
  std::string outcome;
  std::string warning;  // a warning the attempt logs, when not empty
};

TEST(PrepareLaunch, DecidesInTheOrderThePlayerIsTold) {
  const std::vector<RefusalCase> cases = {
      {"an offline check launches the installed build",
       [](test::PlayFixture& g) {
         g.http.always("/" + core::channel_doc_path("mirandel", std::string(platform::platform_word()), "live"),
                       test::Reply::status(503));
       },
       R"({"kind":"launched"})", "host unreachable, launching the installed build"},
      {"a signature failure blocks with its message",
       [](test::PlayFixture& g) {
         g.key = pack::SigningKey::generate("stranger");
         g.publish("b1", 2);
       },
       "error: *", ""},
      {"maintenance beats a required update",
       [](test::PlayFixture& g) {
         g.publish("b2", 2, [](core::ChannelDoc& doc) {
           doc.required = true;
           doc.maintenance = core::Maintenance{"Back soon", std::nullopt};
         });
       },
       R"({"kind":"maintenance","message":"Back soon","endsAt":null})", ""},
      {"a required update without an estimate reports the stored size",
       [](test::PlayFixture& g) {
         g.publish("b2", 2, [](core::ChannelDoc& doc) {
           doc.required = true;
           doc.build.stored_size = 4321;
         });
         fs::remove(g.game_dir() / ".tarvo" / "manifest.json.zst");
       },
       R"({"kind":"updateRequired","version":"b2","downloadBytes":4321})", ""},
      {"a newer optional build does not block", [](test::PlayFixture& g) { g.publish("b2", 2); },
       R"({"kind":"launched"})", ""},
      {"one missing file needs a repair", [](test::PlayFixture& g) { fs::remove(g.game_dir() / "data" / "a.txt"); },
       R"({"kind":"repairNeeded","files":1})", "1 files missing or wrong size, e.g. data/a.txt"},
      {"a missing installed manifest is a damaged install",
       [](test::PlayFixture& g) { fs::remove(g.game_dir() / ".tarvo" / "manifest.json.zst"); },
       "error: The install is damaged; run Verify & repair.", ""},
      {"a running job",
       [](test::PlayFixture& g) {
         launcher_state(*g.launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].job = JobKind::Update; });
       },
       R"({"kind":"busy"})", ""},
      {"no install folder",
       [](test::PlayFixture& g) {
         g.launcher->change_settings([](Settings& s) { s.games["mirandel"].install_dir.reset(); });
       },
       "error: not installed", ""},
      {"an empty install folder",
       [](test::PlayFixture& g) {
         fs::remove_all(g.game_dir());
         fs::create_directories(g.game_dir());
       },
       R"({"kind":"notInstalled"})", ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    g.build("b2", {{"bin/game", g.files.at("bin/game")}, {"data/a.txt", "alpha2"}});
    ASSERT_TRUE(g.start());
    g.install();
    c.arrange(g);
    Capture log;
    const auto outcome = play(*g.launcher, "mirandel");
    if (outcome && outcome->kind == Kind::Launched) {
      EXPECT_TRUE(g.events->wait("game-exited"));
    }
    const std::string got = outcome_text(outcome);
    if (c.outcome == "error: *") {
      const auto check_error =
          launcher_state(*g.launcher).runtime.with([](const RuntimeTable& t) { return t.at("mirandel").check_error; });
      ASSERT_TRUE(check_error);
      EXPECT_EQ(check_error->code, "signature");
      EXPECT_EQ(got, "error: " + check_error->message);
    } else {
      EXPECT_EQ(got, c.outcome);
    }
    const auto warnings = log.messages(Level::Warn);
    if (!c.warning.empty()) {
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), c.warning), 1) << ::testing::PrintToString(warnings);
    }
    // A start that did not happen leaves one line: what the player was told (or what stood in
    // the way, for a refusal the page words itself) and the program.
    const auto not_started = std::count_if(warnings.begin(), warnings.end(), [](const std::string& line) {
      return line.starts_with("Play of mirandel started nothing: ");
    });
    if (!outcome || outcome->kind != Kind::Launched) {
      EXPECT_TRUE(g.runs().empty()) << "a refusal records no run";
      const std::string program = !g.launcher->install_dir("mirandel") ? "none: no install folder"
                                  : fs::exists(g.game_dir() / ".tarvo" / "manifest.json.zst")
                                      ? g.exe().string()
                                      : "unknown: no installed manifest in " + g.game_dir().string();
      const std::string told = outcome ? "" : outcome.error() + " ";
      EXPECT_EQ(not_started, 1) << ::testing::PrintToString(warnings);
      EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& line) {
        return line.starts_with("Play of mirandel started nothing: " + told) && line.ends_with("(program: " + program + ")");
      })) << ::testing::PrintToString(warnings);
    } else {
      EXPECT_EQ(not_started, 0) << ::testing::PrintToString(warnings);
    }
  }
}

// The quick file check answers from what the judgement's walk listed of each file, and looks
// itself where the walk saw none: each file is told by its own size and kind (a folder of the very
// size of the file is no file), whatever the order the walk met it in, a link of the player's by
// what it leads to, and a damaged file before whatever the judgement refuses.
TEST(PrepareLaunch, TheQuickFileCheckTellsEachFileAsTheJudgementSawIt) {
  const std::string repair_one = R"({"kind":"repairNeeded","files":1})";
  const auto damaged = [](const std::string& path) { return "1 files missing or wrong size, e.g. " + path; };
  // Moves `name` out of the game's folder and links it back; `away` gets `content` when given.
  const auto linked_out = [](test::PlayFixture& g, const std::string& name, std::optional<std::string> content) {
    const fs::path there = g.game_dir().parent_path() / "away.txt";
    fs::rename(g.game_dir() / name, there);
    if (content) test::write_file(there, *content);
    fs::create_symlink(there, g.game_dir() / name);
  };
  const std::vector<RefusalCase> cases = {
      {"a file grown since the install",
       [](test::PlayFixture& g) { test::write_file(g.game_dir() / "data" / "m.txt", "mu, longer now"); }, repair_one,
       damaged("data/m.txt")},
      {"a file emptied since the install",
       [](test::PlayFixture& g) { test::write_file(g.game_dir() / "z.txt", ""); }, repair_one, damaged("z.txt")},
      {"a folder where a file was",
       [](test::PlayFixture& g) {
         fs::remove(g.game_dir() / "data" / "b.txt");
         fs::create_directory(g.game_dir() / "data" / "b.txt");
       },
       repair_one, damaged("data/b.txt")},
      {"a folder of the file's own size where a file was",
       [](test::PlayFixture& g) {
         fs::remove(g.game_dir() / "data" / "f.txt");
         fs::create_directory(g.game_dir() / "data" / "f.txt");
       },
       repair_one, damaged("data/f.txt")},
      {"a file the player moved out and linked back",
       [&](test::PlayFixture& g) { linked_out(g, "data/m.txt", std::nullopt); }, R"({"kind":"launched"})", ""},
      {"a link of the player's to a file of another size",
       [&](test::PlayFixture& g) { linked_out(g, "data/m.txt", "not mu"); }, repair_one, damaged("data/m.txt")},
      {"the program missing",
       [](test::PlayFixture& g) { fs::remove(g.exe()); }, repair_one, damaged("bin/game")},
      {"a file missing beside one the judgement refuses",
       [](test::PlayFixture& g) {
         // The player's file open to others with a second name outside: never closed, refused.
         const fs::path open = g.game_dir() / "data" / "b.txt";
         ::chmod(open.c_str(), 0666);
         fs::create_hard_link(open, g.game_dir().parent_path() / "b-too.txt");
         fs::remove(g.game_dir() / "z.txt");
       },
       repair_one, damaged("z.txt")},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    // An empty folder's size on the drive the game is on, for a file that size.
    const fs::path probe = g.game_dir().parent_path() / "folder-size";
    fs::create_directory(probe);
    struct stat folder {};
    ASSERT_EQ(::stat(probe.c_str(), &folder), 0);
    fs::remove(probe);
    // Files at the top and in folders, the program among them.
    const test::Files files = {{"z.txt", "zeta"},
                               {"data/m.txt", "mu"},
                               {"bin/game", g.files.at("bin/game")},
                               {"data/b.txt", "beta"},
                               {"data/f.txt", std::string(static_cast<std::size_t>(folder.st_size), 'f')}};
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    c.arrange(g);
    Capture log;
    const auto outcome = play(*g.launcher, "mirandel");
    if (outcome && outcome->kind == Kind::Launched) {
      EXPECT_TRUE(g.events->wait("game-exited"));
    }
    EXPECT_EQ(outcome_text(outcome), c.outcome);
    if (!c.warning.empty()) {
      const auto warnings = log.messages(Level::Warn);
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), c.warning), 1) << ::testing::PrintToString(warnings);
    }
  }
}

// What the quick file check takes from the judgement is kept by each path's place among the
// build's, whatever order the walk met them in: a file by its size, a folder as not a file, and
// nothing for a link of the player's (the check follows it itself) or a name not there.
TEST(OpenProgramToRun, KeepsWhatItSawOfEachPathByItsPlaceAmongTheBuilds) {
  test::TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game / "bin");
  fs::create_directories(game / "data");
  fs::create_directories(game / "empty");
  test::write_file(game / "bin" / "game", "#!/bin/sh\n");
  fs::permissions(game / "bin" / "game", fs::perms::owner_all);
  test::write_file(game / "z.txt", "zeta");
  test::write_file(game / "data" / "m.txt", "mu");
  fs::create_symlink("z.txt", game / "link.txt");
  const std::vector<std::string> paths = {"z.txt", "data", "data/m.txt", "bin/game",
                                          "empty", "bin", "link.txt", "missing.txt"};
  const auto run = open_program_to_run(game, "bin/game", paths, false);
  ASSERT_TRUE(run) << run.error();
  std::vector<std::string> seen;
  for (const auto& file : run->seen_files) {
    seen.push_back(!file ? "not seen" : file->regular ? "a file of " + std::to_string(file->size) : "not a file");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a file of 4", "not a file", "a file of 2", "a file of 10", "not a file",
                                            "not a file", "not seen", "not seen"}));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Play judges the levels of the program before it runs it. A folder on its way that another
// account owns, or a file another account placed beside it, refuses the start with what the
// player can do; the player's own folder there left open is closed first; the program left open
// runs only while it is still the file the install wrote, else a repair is needed. The game's
// own folders, which the program is not run from, are not looked at, nor another account's file
// that no build has at the top of the folder. The program's folder behind a link of the
// player's is outside the game's folder: nothing there changes mode, and Play refuses when
// others could change the program there.
TEST(PrepareLaunch, TheProgramsLevelsAreJudgedBeforeItRuns) {
  // Gives `path` to an account no one on this computer has; false when not root.
  const auto give_away = [](const fs::path& path) {
    return ::lchown(path.c_str(), test::kOtherAccount, test::kOtherAccount) == 0;
  };
  const auto refused = [](const fs::path& entry) {
    return "error: Other people on this computer can change " + entry.string() +
           ", which the game uses. Move it out of the game's folder, then try again.";
  };
  // The player's own folder outside the game's, where the player moved the program's folder and
  // left a link in its place; `mode` for the folder, its files keep theirs.
  const auto moved_out = [](test::PlayFixture& g, mode_t mode) {
    const fs::path mybin = g.game_dir().parent_path() / "mybin";
    fs::rename(g.game_dir() / "bin", mybin);
    fs::create_directory_symlink(mybin, g.game_dir() / "bin");
    return ::chmod(mybin.c_str(), mode) == 0;
  };
  // The same, the program's folder moved into a folder of the player's with `mode`, which the
  // link's way passes through.
  const auto moved_into_shared = [](test::PlayFixture& g, mode_t mode) {
    const fs::path shared = g.game_dir().parent_path() / "shared";
    fs::create_directory(shared);
    fs::rename(g.game_dir() / "bin", shared / "bin");
    fs::create_directory_symlink(shared / "bin", g.game_dir() / "bin");
    return ::chmod(shared.c_str(), mode) == 0;
  };
  struct Case {
    std::string name;
    // False when it cannot be made here (giving a file away needs root): passed over.
    std::function<bool(test::PlayFixture&)> arrange;
    std::function<std::string(test::PlayFixture&)> outcome;
    // The program's folder and the program are closed to others afterwards.
    bool closed;
    // The modes outside the game's folder, which no start changes: the folder the program's
    // folder is moved to, and the program there.
    mode_t moved_mode = 0;
  };
  const auto launched = [](test::PlayFixture&) { return std::string(R"({"kind":"launched"})"); };
  const std::vector<Case> cases = {
      {"the player's own folder of the program left open",
       [](test::PlayFixture& g) { return ::chmod((g.game_dir() / "bin").c_str(), 0777) == 0; }, launched, true},
      // Everything under the game's folder is the game's: an interpreter or loader may take it.
      {"the game's own saves open to all, holding another account's file",
       [&](test::PlayFixture& g) {
         fs::create_directories(g.game_dir() / "saves");
         test::write_file(g.game_dir() / "saves" / "theirs.sav", "x");
         return ::chmod((g.game_dir() / "saves").c_str(), 0777) == 0 && give_away(g.game_dir() / "saves" / "theirs.sav");
       },
       [](test::PlayFixture& g) {
         return "error: Other people on this computer can change " + (g.game_dir() / "saves" / "theirs.sav").string() +
                ", in a folder the game loads its files from. Move it out of the game's folder, then try again.";
       },
       false},
      {"another account's folder of the program",
       [&](test::PlayFixture& g) { return give_away(g.game_dir() / "bin"); },
       [&](test::PlayFixture& g) { return refused(g.game_dir() / "bin"); }, false},
      {"another account's file beside the program",
       [&](test::PlayFixture& g) {
         test::write_file(g.game_dir() / "bin" / "libsteam.so", "theirs");
         return give_away(g.game_dir() / "bin" / "libsteam.so");
       },
       [&](test::PlayFixture& g) {
         return "error: Other people on this computer can change " + (g.game_dir() / "bin" / "libsteam.so").string() +
                ", beside the game's program. Move it out of the game's folder, then try again.";
       },
       true},
      {"another account's file at the top of the folder that no build has",
       [&](test::PlayFixture& g) {
         test::write_file(g.game_dir() / "theirs.txt", "theirs");
         return give_away(g.game_dir() / "theirs.txt");
       },
       [&](test::PlayFixture& g) {
         return "error: Other people on this computer can change " + (g.game_dir() / "theirs.txt").string() +
                ", in a folder the game loads its files from. Move it out of the game's folder, then try again.";
       },
       false},
      {"the program's folder moved to the player's own closed folder", [&](test::PlayFixture& g) { return moved_out(g, 0755); },
       launched, false, 0755},
      {"the program's folder moved to the player's folder shared with others",
       [&](test::PlayFixture& g) { return moved_out(g, 0777); },
       [](test::PlayFixture& g) {
         return "error: Other people on this computer can change " +
                fs::canonical(g.game_dir().parent_path() / "mybin").string() + ", which the game uses through the link " +
                (g.game_dir() / "bin").string() + ". Put the game's own files back in place of the link, then try again.";
       },
       false, 0777},
      {"the program's folder moved to the player's closed folder, the program there left open",
       [&](test::PlayFixture& g) {
         return moved_out(g, 0755) && ::chmod((g.game_dir().parent_path() / "mybin" / "game").c_str(), 0777) == 0;
       },
       [](test::PlayFixture& g) {
         const fs::path mine = g.game_dir().parent_path() / "mybin" / "game";
         EXPECT_EQ(mode_of(mine), 0777u) << "a mode outside the game's folder changed";
         return "error: Other people on this computer can change " + fs::canonical(mine).string() +
                ", which the game uses through the link " + (g.game_dir() / "bin").string() +
                ". The launcher changes nothing outside the game's folder: take write permission from others on it "
                "yourself (chmod go-w), or put the game's own files back in place of the link, then try again.";
       },
       false},
      {"the program's folder moved into the player's folder that others may change",
       [&](test::PlayFixture& g) { return moved_into_shared(g, 0777); },
       [](test::PlayFixture& g) {
         const fs::path shared = g.game_dir().parent_path() / "shared";
         EXPECT_EQ(mode_of(shared), 0777u) << "a mode outside the game's folder changed";
         return "error: Other people on this computer can change " + fs::canonical(shared).string() +
                ", which the game uses through the link " + (g.game_dir() / "bin").string() +
                ". Put the game's own files back in place of the link, then try again.";
       },
       false},
      {"the program's folder moved into another account's folder",
       [&](test::PlayFixture& g) {
         return moved_into_shared(g, 0755) && give_away(g.game_dir().parent_path() / "shared");
       },
       [](test::PlayFixture& g) {
         return "error: Other people on this computer can change " +
                fs::canonical(g.game_dir().parent_path() / "shared").string() +
                ", which the game uses through the link " + (g.game_dir() / "bin").string() +
                ". Put the game's own files back in place of the link, then try again.";
       },
       false},
      {"the program's folder behind a relative link through the player's folder that others may change",
       [&](test::PlayFixture& g) {
         const bool moved = moved_into_shared(g, 0777);
         fs::remove(g.game_dir() / "bin");
         fs::create_directory_symlink("../shared/./bin/", g.game_dir() / "bin");
         return moved;
       },
       [](test::PlayFixture& g) {
         return "error: Other people on this computer can change " +
                fs::canonical(g.game_dir().parent_path() / "shared").string() +
                ", which the game uses through the link " + (g.game_dir() / "bin").string() +
                ". Put the game's own files back in place of the link, then try again.";
       },
       false},
      {"the program's folder behind a relative link and a link of the player's, both closed",
       [&](test::PlayFixture& g) {
         const bool moved = moved_into_shared(g, 0755);
         fs::create_directory_symlink("shared", g.game_dir().parent_path() / "to-shared");
         fs::remove(g.game_dir() / "bin");
         fs::create_directory_symlink("../to-shared/bin", g.game_dir() / "bin");
         return moved;
       },
       launched, false},
      {"the program's folder behind a link of the player's whose way passes another account's link",
       [&](test::PlayFixture& g) {
         const bool moved = moved_into_shared(g, 0755);
         const fs::path theirs = g.game_dir().parent_path() / "to-theirs";
         fs::create_directory_symlink("shared", theirs);
         fs::remove(g.game_dir() / "bin");
         fs::create_directory_symlink("../to-theirs/bin", g.game_dir() / "bin");
         return moved && give_away(theirs);
       },
       [](test::PlayFixture& g) {
         return "error: Other people on this computer can change " +
                (fs::canonical(g.game_dir().parent_path()) / "to-theirs").string() +
                ", which the game uses through the link " + (g.game_dir() / "bin").string() +
                ". Put the game's own files back in place of the link, then try again.";
       },
       false},
      {"a folder of the build the program does not run from moved into the player's folder that others may change",
       [](test::PlayFixture& g) {
         const fs::path shared = g.game_dir().parent_path() / "shared";
         fs::create_directory(shared);
         fs::rename(g.game_dir() / "data", shared / "data");
         fs::create_directory_symlink(shared / "data", g.game_dir() / "data");
         return ::chmod(shared.c_str(), 0777) == 0;
       },
       [](test::PlayFixture& g) {
         const fs::path shared = g.game_dir().parent_path() / "shared";
         EXPECT_EQ(mode_of(shared), 0777u) << "a mode outside the game's folder changed";
         return "error: Other people on this computer can change " + fs::canonical(shared).string() +
                ", which the game uses through the link " + (g.game_dir() / "data").string() +
                ". Put the game's own files back in place of the link, then try again.";
       },
       true},
      {"a folder of the build the program does not run from moved to the player's own closed folder",
       [](test::PlayFixture& g) {
         const fs::path mine = g.game_dir().parent_path() / "mydata";
         fs::rename(g.game_dir() / "data", mine);
         fs::create_directory_symlink(mine, g.game_dir() / "data");
         return ::chmod(mine.c_str(), 0755) == 0;
       },
       launched, true},
      {"a file of the build a link of the player's to the player's file others may change",
       [](test::PlayFixture& g) {
         const fs::path mine = g.game_dir().parent_path() / "a.txt";
         fs::rename(g.game_dir() / "data" / "a.txt", mine);
         fs::create_symlink(mine, g.game_dir() / "data" / "a.txt");
         return ::chmod(mine.c_str(), 0666) == 0;
       },
       [](test::PlayFixture& g) {
         const fs::path mine = g.game_dir().parent_path() / "a.txt";
         EXPECT_EQ(mode_of(mine), 0666u) << "a mode outside the game's folder changed";
         return "error: Other people on this computer can change " + fs::canonical(mine).string() +
                ", which the game uses through the link " + (g.game_dir() / "data" / "a.txt").string() +
                ". Put the game's own files back in place of the link, then try again.";
       },
       true},
      {"the program's folder moved into the player's folder open to all with the sticky bit",
       [&](test::PlayFixture& g) { return moved_into_shared(g, 01777); }, launched, false},
      {"the program itself a link into the player's folder that others may change",
       [](test::PlayFixture& g) {
         const fs::path shared = g.game_dir().parent_path() / "shared";
         fs::create_directory(shared);
         fs::rename(g.exe(), shared / "game");
         fs::create_symlink(shared / "game", g.exe());
         return ::chmod(shared.c_str(), 0777) == 0;
       },
       [](test::PlayFixture& g) {
         const fs::path shared = g.game_dir().parent_path() / "shared";
         return "error: Other people on this computer can change " + fs::canonical(shared).string() +
                ", which the game uses through the link " + g.exe().string() +
                ". Put the game's own files back in place of the link, then try again.";
       },
       false},
      {"the program itself a link to the player's own closed file",
       [](test::PlayFixture& g) {
         const fs::path mine = g.game_dir().parent_path() / "mygame";
         fs::rename(g.exe(), mine);
         fs::create_symlink(mine, g.exe());
         return ::chmod(mine.c_str(), 0755) == 0;
       },
       launched, false},
      {"the program itself a link to the player's file others may change",
       [](test::PlayFixture& g) {
         const fs::path mine = g.game_dir().parent_path() / "mygame";
         fs::rename(g.exe(), mine);
         fs::create_symlink(mine, g.exe());
         return ::chmod(mine.c_str(), 0777) == 0;
       },
       [](test::PlayFixture& g) {
         const fs::path mine = g.game_dir().parent_path() / "mygame";
         EXPECT_EQ(mode_of(mine), 0777u) << "a mode outside the game's folder changed";
         return "error: Other people on this computer can change " + fs::canonical(mine).string() +
                ", which the game uses through the link " + g.exe().string() +
                ". Put the game's own files back in place of the link, then try again.";
       },
       false},
      {"the program left open, still as installed",
       [](test::PlayFixture& g) { return ::chmod(g.exe().c_str(), 0777) == 0; }, launched, true},
      {"the program left open and written since",
       [](test::PlayFixture& g) {
         // The same byte written back: the size stays, the time of the last write does not.
         const std::string bytes = test::read_file(g.exe());
         const int fd = ::open(g.exe().c_str(), O_WRONLY | O_CLOEXEC);
         const bool written = fd >= 0 && ::pwrite(fd, &bytes.back(), 1, static_cast<off_t>(bytes.size() - 1)) == 1;
         if (fd >= 0) ::close(fd);
         struct timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
         return written && ::utimensat(AT_FDCWD, g.exe().c_str(), later, 0) == 0 && ::chmod(g.exe().c_str(), 0777) == 0;
       },
       [](test::PlayFixture&) { return std::string(R"({"kind":"repairNeeded","files":1})"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    g.install();
    const mode_t program_mode = mode_of(g.exe());
    if (!c.arrange(g)) continue;
    const auto outcome = play(*g.launcher, "mirandel");
    if (outcome && outcome->kind == Kind::Launched) {
      EXPECT_TRUE(g.events->wait("game-exited"));
    }
    EXPECT_EQ(outcome_text(outcome), c.outcome(g));
    if (c.closed) {
      EXPECT_EQ(mode_of(g.game_dir() / "bin") & 022, 0u) << "the program's folder was left open";
      EXPECT_EQ(mode_of(g.exe()) & 022, 0u) << "the program was left open";
    }
    if (c.moved_mode != 0) {
      EXPECT_EQ(mode_of(g.game_dir().parent_path() / "mybin"), c.moved_mode) << "a mode outside the game's folder changed";
      EXPECT_EQ(mode_of(g.game_dir().parent_path() / "mybin" / "game"), program_mode);
    }
    if (!outcome || outcome->kind != Kind::Launched) {
      EXPECT_TRUE(g.runs().empty()) << "a refusal records no run";
      EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), c.outcome(g)) << "a refusal changed what the next Play finds";
    }
  }
}

// Forgets the install's stamp of the file `path` in the game's folder `folder`, as an install cut
// short before it noted one would leave it; false when the state cannot be read.
bool drop_stamp(const fs::path& folder, const std::string& path) {
  auto state = core::read_install_state(folder);
  if (!state || !*state || (*state)->stamps.erase(path) != 1) return false;
  test::write_file(core::state_dir(folder) / "state.json", core::install_state_text(**state));
  return true;
}

// A program that writes `marker` when it runs, of exactly `size` bytes so that the quick file
// check takes it for the game's.
std::string marking_program(const fs::path& marker, std::size_t size) {
  std::string text = "#!/bin/sh\nid -u >> '" + marker.string() + "'\nexit 0\n#";
  if (text.size() < size) text.append(size - text.size(), 'x');
  return text;
}

// The player shares a folder with a group (02775) and moved the program's folder into it,
// leaving a link in the game's folder, in place of the program's folder or of the program
// itself. Another account of the group swaps a folder of its own in by rename, over and over,
// while Play runs: no Play may run its program, and every Play is refused, the quiet one before
// the swaps too, with no mode changed. The other account is a real process of another user and
// group; becoming it needs root.
TEST(PrepareLaunch, AnotherAccountSwappingAFolderOnTheLinksWayNeverHasItsProgramRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the folder is swapped by a process of another account";
  for (const bool program_linked : {false, true}) {
    SCOPED_TRACE(program_linked ? "a link in place of the program" : "a link in place of the program's folder");
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    g.install();
    const fs::path shared = g.game_dir().parent_path() / "Shared";
    const fs::path marker = g.game_dir().parent_path() / "theirs-ran";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), ::geteuid(), test::kOtherAccount), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    fs::path link = g.game_dir() / "bin";
    if (program_linked) {
      fs::create_directory(shared / "bin");
      fs::rename(g.exe(), shared / "bin" / "game");
      link = g.exe();
      fs::create_symlink(shared / "bin" / "game", link);
    } else {
      fs::rename(g.game_dir() / "bin", shared / "bin");
      fs::create_directory_symlink(shared / "bin", link);
    }
    // The other account's folder, with a program the size of the game's.
    fs::create_directory(shared / "theirs");
    ASSERT_EQ(::chmod((shared / "theirs").c_str(), 0755), 0);
    test::write_file(shared / "theirs" / "game", marking_program(marker, fs::file_size(shared / "bin" / "game")));
    ASSERT_EQ(::chmod((shared / "theirs" / "game").c_str(), 0755), 0);
    for (const fs::path& entry : {shared / "theirs", shared / "theirs" / "game"}) {
      ASSERT_EQ(::chown(entry.c_str(), test::kOtherAccount, test::kOtherAccount), 0);
    }
    const mode_t program_mode = mode_of(shared / "bin" / "game");
    const std::string refusal = "error: Other people on this computer can change " + fs::canonical(shared).string() +
                                ", which the game uses through the link " + link.string() +
                                ". Put the game's own files back in place of the link, then try again.";

    std::size_t launched = 0;
    // Plays, and waits for the end of a game that started.
    const auto play_once = [&] { return play_and_wait(g, launched); };
    EXPECT_EQ(play_once(), refusal) << "a quiet Play";
    const platform::UniqueFd at(::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.ok());
    const int dir = at.get();
    const int swapper = exchange_until_stopped(dir, "bin");
    ASSERT_GT(swapper, 0);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(play_once(), refusal) << "play " << i;
    test::write_file(shared / "stop", "");
    EXPECT_TRUE(test::finish_other_account(swapper)) << "the other account could not swap its folder in";
    EXPECT_FALSE(fs::exists(marker)) << "the other account's program ran as the player: " << test::read_file(marker);
    EXPECT_EQ(launched, 0u);
    EXPECT_TRUE(g.runs().empty());
    EXPECT_EQ(mode_of(shared), 02775u) << "a mode outside the game's folder changed";
    // Where the swaps left them, the player's program and the other account's keep their modes.
    for (const char* name : {"bin", "theirs"}) {
      struct stat st {};
      ASSERT_EQ(::stat((shared / name).c_str(), &st), 0);
      EXPECT_EQ(mode_of(shared / name / "game"), st.st_uid == test::kOtherAccount ? 0755u : program_mode) << name;
    }
  }
}

// What the launch program runs or loads next through a link of the player's among the build's
// own entries is judged as the program's way is. The player moved a folder of the build into
// ~/Shared (shared with a group, 02775) and linked it back; another account of the group moves
// it aside and puts its own folder there, with its own file of the same name and size. No Play
// runs or loads it: the quiet Play before and each after are refused naming the link, and no
// mode changes. The other account is a real process of another user and group; becoming it
// needs root.
TEST(PrepareLaunch, AnotherAccountsProgramBehindALinkOfTheBuildNeverRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the folder is planted by a process of another account";
  struct Case {
    std::string name;
    // The build's files but the fake game, which goes to `next`.
    test::Files files;
    std::string next;
    // The build's folder the player moved into ~/Shared, and the file the other account plants.
    std::string moved;
    std::string planted;
    // Whether what is planted is run (a program) or read by the start script (sourced).
    bool run;
    // Else the file whose bytes the other account plants (a library that marks its loading).
    std::string theirs_from = {};
  };
  const std::vector<Case> cases = {
      {"the start script runs a program of a linked folder at the top",
       {{"bin/game", "#!/bin/sh\nexec ./engine/gamea \"$@\"\n"}}, "engine/gamea", "engine", "gamea", true},
      {"the start script loads a file of a linked folder beside it",
       {{"bin/game", "#!/bin/sh\ncd \"$(dirname \"$0\")\" && . ./lib/start.inc\n"},
        {"bin/lib/start.inc", "exec ../engine/gamea \"$@\"\n#" + std::string(200, 'x')}},
       "engine/gamea", "bin/lib", "start.inc", false},
      {"the program loads its library from $ORIGIN/lib, a linked folder",
       {{"bin/game", test::read_file(TARVO_ORIGIN_GAME)},
        // As large as the planted one, so that only the link, not the file's size, can tell them apart.
        {"bin/lib/liborigin_game.so",
         [] {
           std::string library = test::read_file(TARVO_ORIGIN_LIBRARY);
           library.resize(std::max(library.size(), fs::file_size(TARVO_ORIGIN_PLANTED)), '\0');
           return library;
         }()}},
       "tools/fakegame", "bin/lib", "liborigin_game.so", false, TARVO_ORIGIN_PLANTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    test::Files files = c.files;
    files[c.next] = g.files.at("bin/game");
    files["data/a.txt"] = "alpha";
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    ASSERT_EQ(::chmod((g.game_dir() / c.next).c_str(), 0755), 0);
    const fs::path shared = g.game_dir().parent_path() / "Shared";
    const fs::path marker = g.game_dir().parent_path() / "theirs-ran";
    const std::string folder = fs::path(c.moved).filename().string();
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), ::geteuid(), test::kOtherAccount), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    fs::rename(g.game_dir() / c.moved, shared / folder);
    fs::create_directory_symlink(shared / folder, g.game_dir() / c.moved);
    const std::string refusal = "error: Other people on this computer can change " + fs::canonical(shared).string() +
                                ", which the game uses through the link " + (g.game_dir() / c.moved).string() +
                                ". Put the game's own files back in place of the link, then try again.";
    std::size_t launched = 0;
    const auto play_once = [&] { return play_and_wait(g, launched); };
    EXPECT_EQ(play_once(), refusal) << "a quiet Play";

    const std::size_t size = fs::file_size(shared / folder / c.planted);
    std::string theirs = !c.theirs_from.empty() ? test::read_file(c.theirs_from)
                         : c.run                 ? marking_program(marker, size)
                                                 : "id -u >> '" + marker.string() + "'\nexit 0\n#";
    if (theirs.size() < size) theirs.append(size - theirs.size(), 'x');
    const platform::UniqueFd at(::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.ok());
    const int dir = at.get();
    const std::string aside = folder + ".old";
    ASSERT_TRUE(test::as_other_account([dir, &folder, &aside, &c, &theirs] {
      if (::renameat(dir, folder.c_str(), dir, aside.c_str()) != 0 || ::mkdirat(dir, folder.c_str(), 0755) != 0) {
        return false;
      }
      const int inner = ::openat(dir, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      const int file = inner < 0 ? -1 : ::openat(inner, c.planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
      const bool written = file >= 0 && ::write(file, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
      if (file >= 0) ::close(file);
      if (inner >= 0) ::close(inner);
      return written;
    })) << "the other account could not put its folder in place";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(play_once(), refusal) << "play " << i;
    EXPECT_FALSE(fs::exists(marker)) << "the other account's file ran as the player: " << test::read_file(marker);
    EXPECT_EQ(launched, 0u);
    EXPECT_TRUE(g.runs().empty());
    EXPECT_EQ(mode_of(shared), 02775u) << "a mode outside the game's folder changed";
    EXPECT_EQ(mode_of(shared / folder), 02755u) << "the other account's folder, in the shared folder whose group it takes";
  }
}

// Every file and folder of the build is judged at Play by the rule the jobs write by, not only
// the program's way: an entry another account owns is refused naming it; the player's own left
// open to others is closed, and a file that was open runs only while it is as the install wrote
// it, else a repair is needed. A folder whose name begins with the one before it (`lib`, then
// `lib64`) is judged in its own right, and so is every level behind a link of the player's
// leading out of the game's folder.
TEST(PrepareLaunch, EveryEntryOfTheBuildIsJudgedByTheJobsRule) {
  const auto give_away = [](const fs::path& path) {
    return ::lchown(path.c_str(), test::kOtherAccount, test::kOtherAccount) == 0;
  };
  const auto in_use = [](const fs::path& entry) {
    return "error: Other people on this computer can change " + entry.string() +
           ", which the game uses. Move it out of the game's folder, then try again.";
  };
  const auto through = [](const fs::path& real, const fs::path& link) {
    return "error: Other people on this computer can change " + fs::canonical(real).string() +
           ", which the game uses through the link " + link.string() +
           ". Put the game's own files back in place of the link, then try again.";
  };
  // Moves the build's folder `name` out of the game's folder, to `away` beside it, and links it back.
  const auto moved_out = [](test::PlayFixture& g, const std::string& name, const std::string& away) {
    const fs::path there = g.game_dir().parent_path() / away;
    fs::rename(g.game_dir() / name, there);
    fs::create_directory_symlink(there, g.game_dir() / name);
    return there;
  };
  const auto launched = [](test::PlayFixture&) { return std::string(R"({"kind":"launched"})"); };
  struct Case {
    std::string name;
    // False when it cannot be made here (giving a file away needs root): passed over.
    std::function<bool(test::PlayFixture&)> arrange;
    std::function<std::string(test::PlayFixture&)> outcome;
    // Entries of the game's folder closed to others afterwards.
    std::vector<std::string> closed = {};
  };
  const std::vector<Case> cases = {
      {"a library folder the player opened to others",
       [](test::PlayFixture& g) { return ::chmod((g.game_dir() / "bin" / "lib").c_str(), 02777) == 0; }, launched,
       {"bin/lib"}},
      {"a library the player left open, as installed",
       [](test::PlayFixture& g) { return ::chmod((g.game_dir() / "bin" / "lib" / "libwho.so").c_str(), 0666) == 0; },
       launched, {"bin/lib/libwho.so"}},
      {"a library the player left open, written since",
       [](test::PlayFixture& g) {
         const fs::path library = g.game_dir() / "bin" / "lib" / "libwho.so";
         const int fd = ::open(library.c_str(), O_WRONLY | O_CLOEXEC);
         const bool written = fd >= 0 && ::pwrite(fd, "X", 1, 0) == 1;
         if (fd >= 0) ::close(fd);
         return written && ::chmod(library.c_str(), 0666) == 0;
       },
       [](test::PlayFixture&) { return std::string(R"({"kind":"repairNeeded","files":1})"); }, {"bin/lib/libwho.so"}},
      {"a library others may write but its group may not",
       [](test::PlayFixture& g) { return ::chmod((g.game_dir() / "bin" / "lib" / "libwho.so").c_str(), 0646) == 0; },
       launched, {"bin/lib/libwho.so"}},
      {"a library open to others that is a second name of the player's file outside the game's folder",
       [](test::PlayFixture& g) {
         const fs::path library = g.game_dir() / "bin" / "lib" / "libwho.so";
         return ::link(library.c_str(), (g.game_dir().parent_path() / "libwho.so").c_str()) == 0 &&
                ::chmod(library.c_str(), 0666) == 0;
       },
       [](test::PlayFixture& g) {
         EXPECT_EQ(mode_of(g.game_dir().parent_path() / "libwho.so"), 0666u) << "a mode outside the game's folder changed";
         return "error: Other people on this computer can change " + (g.game_dir() / "bin/lib/libwho.so").string() +
                ", which the game uses. It is also a file elsewhere (a hard link), so the launcher leaves its mode "
                "alone: take write permission from others on it (chmod go-w), then try again.";
       },
       {"bin/lib/libwho.so"}},
      {"a library the player left open, with no stamp of the install's",
       [](test::PlayFixture& g) {
         return drop_stamp(g.game_dir(), "bin/lib/libwho.so") &&
                ::chmod((g.game_dir() / "bin" / "lib" / "libwho.so").c_str(), 0666) == 0;
       },
       [](test::PlayFixture&) { return std::string(R"({"kind":"repairNeeded","files":1})"); }, {"bin/lib/libwho.so"}},
      {"a data file in a folder the player opened to others, written since",
       [](test::PlayFixture& g) {
         // The same size: only the time of the last write tells.
         test::write_file(g.game_dir() / "data" / "sub" / "c.txt", "GAMMA");
         return ::chmod((g.game_dir() / "data" / "sub").c_str(), 0777) == 0;
       },
       [](test::PlayFixture&) { return std::string(R"({"kind":"repairNeeded","files":1})"); }, {"data/sub"}},
      {"another account's library",
       [&](test::PlayFixture& g) { return give_away(g.game_dir() / "bin" / "lib" / "libwho.so"); },
       [&](test::PlayFixture& g) { return in_use(g.game_dir() / "bin" / "lib" / "libwho.so"); }},
      {"another account's folder whose name begins with the folder before it",
       [&](test::PlayFixture& g) { return give_away(g.game_dir() / "lib64"); },
       [&](test::PlayFixture& g) { return in_use(g.game_dir() / "lib64"); }},
      {"a folder whose name begins with the folder before it linked to the player's folder open to others",
       [&](test::PlayFixture& g) {
         return ::chmod(moved_out(g, "lib64", "mylib64").c_str(), 0777) == 0;
       },
       [&](test::PlayFixture& g) { return through(g.game_dir().parent_path() / "mylib64", g.game_dir() / "lib64"); }},
      {"a folder of the build moved out and linked back, its sub-folder open to others",
       [&](test::PlayFixture& g) {
         const fs::path there = moved_out(g, "data", "mydata");
         return ::chmod(there.c_str(), 0755) == 0 && ::chmod((there / "sub").c_str(), 0777) == 0;
       },
       [&](test::PlayFixture& g) {
         return "error: Other people on this computer can change " +
                fs::canonical(g.game_dir().parent_path() / "mydata" / "sub").string() +
                ", which the game uses through the link " + (g.game_dir() / "data").string() +
                ". The launcher changes nothing outside the game's folder: take write permission from others on it "
                "yourself (chmod go-w), or put the game's own files back in place of the link, then try again.";
       }},
      {"a folder of the build moved out and linked back, holding a second name of a file there",
       [&](test::PlayFixture& g) {
         const fs::path there = moved_out(g, "data", "mydata");
         return ::chmod(there.c_str(), 0755) == 0 &&
                ::link((there / "sub" / "c.txt").c_str(), (there / "sub" / "copy.txt").c_str()) == 0;
       },
       [&](test::PlayFixture& g) {
         return "error: " + fs::canonical(g.game_dir().parent_path() / "mydata" / "sub" / "copy.txt").string() +
                ", which the game uses through the link " + (g.game_dir() / "data").string() +
                ", is also a file elsewhere (a hard link) that another account may have made. The launcher changes "
                "nothing outside the game's folder: make it a file of its own (copy it, then move the copy over it) or "
                "remove its other name, or put the game's own files back in place of the link, then try again.";
       }},
      {"a folder of the build moved out and linked back, all closed",
       [&](test::PlayFixture& g) { return ::chmod(moved_out(g, "data", "mydata").c_str(), 0755) == 0; }, launched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    const test::Files files = {{"bin/game", g.files.at("bin/game")},
                               {"bin/lib/libwho.so", "the game's library"},
                               {"lib/a.txt", "alpha"},
                               {"lib64/b.txt", "beta"},
                               {"data/sub/c.txt", "gamma"}};
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    if (!c.arrange(g)) continue;
    const auto outcome = play(*g.launcher, "mirandel");
    if (outcome && outcome->kind == Kind::Launched) {
      EXPECT_TRUE(g.events->wait("game-exited"));
    } else {
      EXPECT_TRUE(g.runs().empty()) << "a refusal records no run";
      EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), c.outcome(g)) << "a refusal changed what the next Play finds";
    }
    EXPECT_EQ(outcome_text(outcome), c.outcome(g));
    for (const std::string& entry : c.closed) {
      // Closed only once nothing was found changed: a refusal changes nothing.
      const bool started = outcome && outcome->kind == Kind::Launched;
      EXPECT_EQ((mode_of(g.game_dir() / entry) & 022) == 0, started) << entry;
    }
  }
}

// The player left a library open to others; Play finds it as installed, then closes it. A write
// that lands between the two (the traced start is stopped as it closes the library, and the test
// writes it then: the same size, a later time) is found when the library is looked at once more
// after the closing: a repair is needed, and nothing starts.
TEST(PrepareLaunch, AWriteBetweenTheJudgementAndTheClosingIsFoundAfterTheClosing) {
  test::PlayFixture g;
  ASSERT_TRUE(g.start());
  const test::Files files = {{"bin/game", g.files.at("bin/game")}, {"bin/lib/libwho.so", "the game's library"}};
  const auto build = g.build("b2", files);
  g.publish("b2", 2);
  g.install(build, files);
  const fs::path library = g.game_dir() / "bin" / "lib" / "libwho.so";
  ASSERT_EQ(::chmod(library.c_str(), 0666), 0);
  bool written = false;
  const test::TracedEnd end = test::run_traced_child(
      [&] {
        const auto decision = prepare_launch(*g.launcher, "mirandel");
        if (!decision) return 93;
        const auto* refusal = std::get_if<PlayOutcome>(&*decision);
        return refusal == nullptr ? 92 : refusal->kind == Kind::RepairNeeded && refusal->files == 1 ? 91 : 94;
      },
      [&](const test::SystemCall& call) {
        // The closing names the entry by its descriptor.
        const std::string path = call.number == SYS_chmod     ? test::child_text(call.pid, call.args[0])
                                 : call.number == SYS_fchmodat ? test::child_text(call.pid, call.args[1])
                                                               : std::string();
        const std::string prefix = "/proc/self/fd/";
        const bool closing = path.starts_with(prefix) &&
                             test::descriptor_path(call.pid, std::stoull(path.substr(prefix.size()))) ==
                                 fs::canonical(library).string();
        if (!written && closing) {
          written = true;
          const int fd = ::open(library.c_str(), O_WRONLY | O_CLOEXEC);
          const struct timespec later[2] = {{0, UTIME_OMIT}, {4'000'000'000, 0}};
          const bool done = fd >= 0 && ::pwrite(fd, "T", 1, 0) == 1 && ::futimens(fd, later) == 0;
          if (fd >= 0) ::close(fd);
          EXPECT_TRUE(done) << "the library could not be written";
        }
        return test::AtCall::Go;
      });
  EXPECT_TRUE(written) << "the start never closed the library";
  EXPECT_EQ(end.exit_status, 91) << "92: the start went on with the library written; 93, 94: another answer";
}

// A real game loading its library from $ORIGIN/lib, started by descriptor. The player opened the
// library's folder to a group another account is in (02775), or left the library writable by that
// group (0664); the other account replaces the library by rename, or overwrites it in place. Its
// library is never loaded: a library of another account's is refused naming it, the player's own
// changed since the install needs a repair. Untouched, the game starts and loads its own. The
// other account is a real process of another user and group; becoming it needs root.
TEST(PrepareLaunch, AnotherAccountOfTheGroupNeverHasItsLibraryLoaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the library is replaced by a process of another account";
  struct Case {
    std::string name;
    // The entry opened to the group, and its mode.
    std::string opened;
    mode_t mode;
    // What the other account does to the library: replace it by rename, or write into it.
    bool by_rename;
    std::function<std::string(test::PlayFixture&)> outcome;
  };
  const std::string library = "bin/lib/liborigin_game.so";
  const std::vector<Case> cases = {
      {"the library's folder open to the group, the library replaced by rename", "bin/lib", 02775, true,
       [&](test::PlayFixture& g) {
         return "error: Other people on this computer can change " + (g.game_dir() / library).string() +
                ", which the game uses. Move it out of the game's folder, then try again.";
       }},
      {"the library writable by the group, overwritten in place", library, 0664, false,
       [](test::PlayFixture&) { return std::string(R"({"kind":"repairNeeded","files":1})"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    std::string own = test::read_file(TARVO_ORIGIN_LIBRARY);
    const std::string theirs = test::read_file(TARVO_ORIGIN_PLANTED);
    // As large as the planted one, so that only what the judgement sees can tell them apart.
    own.resize(std::max(own.size(), theirs.size()), '\0');
    const test::Files files = {{"bin/game", test::read_file(TARVO_ORIGIN_GAME)}, {library, own}};
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    ASSERT_EQ(::chmod(g.exe().c_str(), 0755), 0);
    const fs::path marker = g.game_dir().parent_path() / "theirs-ran";
    // Untouched, the real game starts from its descriptor and finds its library beside it.
    ASSERT_EQ(outcome_text(play(*g.launcher, "mirandel")), R"({"kind":"launched"})");
    EXPECT_EQ(g.events->wait("game-exited"), R"({"gameId":"mirandel","seconds":0,"exitCode":0,"hung":false})")
        << "the game did not load its library";

    ASSERT_EQ(::chown((g.game_dir() / c.opened).c_str(), ::geteuid(), test::kOtherAccount), 0);
    ASSERT_EQ(::chmod((g.game_dir() / c.opened).c_str(), c.mode), 0);
    const platform::UniqueFd at(::open((g.game_dir() / "bin" / "lib").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.ok());
    const int dir = at.get();
    std::string padded = theirs;
    padded.resize(own.size(), '\0');
    const bool by_rename = c.by_rename;
    ASSERT_TRUE(test::as_other_account([dir, by_rename, &padded] {
      const char* name = by_rename ? "new.so" : "liborigin_game.so";
      const int file = ::openat(dir, name, by_rename ? O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC : O_WRONLY | O_CLOEXEC, 0755);
      const bool written = file >= 0 && ::write(file, padded.data(), padded.size()) == static_cast<ssize_t>(padded.size());
      if (file >= 0) ::close(file);
      return written && (!by_rename || ::renameat(dir, "new.so", dir, "liborigin_game.so") == 0);
    })) << "the other account could not change the library";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), c.outcome(g)) << "play " << i;
    EXPECT_FALSE(fs::exists(marker)) << "the other account's library was loaded: " << test::read_file(marker);
    EXPECT_EQ(g.runs().size(), 1u) << "only the start before the change is recorded";
  }
}

// The player left a build file writable by a group another account is in: the library the game
// loads, or the program itself. A real process of that account opens it for writing and keeps the
// descriptor across Play's closing, which takes back no descriptor. Play refuses while it is
// held, saying what the player can do, never the system's words; the other account writes
// through it afterwards and lets it go. Its bytes never run: the next Play finds the file not as
// the build has it and asks for a repair, at every start; after a Verify & repair, made while the
// descriptor was still held (after the Play, or closing the file itself), the file is a new one
// and the game starts as built. Becoming another account needs root.
TEST(PrepareLaunch, AWriteDescriptorKeptAcrossTheClosingNeverReachesWhatRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the descriptor is held by a process of another account";
  struct Case {
    std::string name;
    std::string file;
    bool repair_between;
    // Whether a Play closes the file first; else the repair does.
    bool play_first = true;
  };
  const std::string library = "bin/lib/liborigin_game.so";
  const std::vector<Case> cases = {
      {"the library, no repair between", library, false},
      {"the library, a repair between", library, true},
      {"the program, no repair between", "bin/game", false},
      {"the program, a repair between", "bin/game", true},
      {"the library closed by a repair, no Play before it", library, true, false},
  };
  const auto repair = [](test::PlayFixture& g) {
    refresh_game_blocking(*g.launcher, "mirandel");
    if (!start_job(*g.launcher, "mirandel", JobKind::Repair) || !g.events->wait("job-finished")) return false;
    const GameRuntime runtime =
        launcher_state(*g.launcher).runtime.with([](const RuntimeTable& t) { return t.at("mirandel"); });
    EXPECT_FALSE(runtime.job_error) << runtime.job_error->message;
    return !runtime.job_error;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    std::string own = test::read_file(TARVO_ORIGIN_LIBRARY);
    const std::string planted = test::read_file(TARVO_ORIGIN_PLANTED);
    own.resize(std::max(own.size(), planted.size()), '\0');
    const test::Files files = {{"bin/game", test::read_file(TARVO_ORIGIN_GAME)}, {library, own}};
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    ASSERT_EQ(::chmod(g.exe().c_str(), 0755), 0);
    const fs::path marker = g.game_dir().parent_path() / "theirs-ran";
    ASSERT_EQ(outcome_text(play(*g.launcher, "mirandel")), R"({"kind":"launched"})");
    ASSERT_EQ(g.events->wait("game-exited"), R"({"gameId":"mirandel","seconds":0,"exitCode":0,"hung":false})");

    const fs::path target = g.game_dir() / c.file;
    const bool program = c.file == "bin/game";
    ASSERT_EQ(::chown(target.c_str(), ::geteuid(), test::kOtherAccount), 0);
    ASSERT_EQ(::chmod(target.c_str(), program ? 0775 : 0664), 0);
    // Theirs over the file's first bytes: the planted library, or a script that marks its run.
    const std::string theirs = program ? "#!/bin/sh\nid -u >> '" + marker.string() + "'\nexit 0\n" : planted;
    const platform::UniqueFd at(::open(target.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.ok());
    const int dir = at.get();
    const std::string name = target.filename().string();
    int ready[2] = {-1, -1};
    int go[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const int holder = test::start_as_other_account([&] {
      const int file = ::openat(dir, name.c_str(), O_WRONLY | O_CLOEXEC);
      char byte = 'r';
      if (file < 0 || ::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) return false;
      const bool written = ::pwrite(file, theirs.data(), theirs.size(), 0) == static_cast<ssize_t>(theirs.size());
      ::close(file);
      return written;
    });
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other account could not open the file for writing";

    if (c.play_first) {
      EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")),
                "error: Another program still holds " + target.string() +
                    " open for writing. It was open to other people on this computer, so they could change it while "
                    "the game runs. Close that program, or restart the computer, then try again; Verify & repair "
                    "also puts a fresh copy of it in place.");
    }
    if (c.repair_between) {
      ASSERT_TRUE(repair(g));
    }
    struct stat closed {};
    ASSERT_EQ(::stat(target.c_str(), &closed), 0);
    EXPECT_EQ(closed.st_mode & 022, 0u) << "the file was not closed";

    // The other account writes through the descriptor it kept, and lets it go.
    EXPECT_EQ(::write(go[1], "w", 1), 1);
    EXPECT_TRUE(test::finish_other_account(holder)) << "the other account could not write through its descriptor";
    ::close(go[1]);
    ::close(ready[0]);

    if (c.repair_between) {
      EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), R"({"kind":"launched"})");
    } else {
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), R"({"kind":"repairNeeded","files":1})") << "play " << i;
      }
      ASSERT_TRUE(repair(g));
      EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), R"({"kind":"launched"})");
    }
    EXPECT_EQ(g.events->wait("game-exited", 2), R"({"gameId":"mirandel","seconds":0,"exitCode":0,"hung":false})")
        << "the game as built did not run";
    EXPECT_FALSE(fs::exists(marker)) << "the other account's bytes ran: " << test::read_file(marker);
    EXPECT_TRUE(test::read_file(target) == files.at(c.file)) << "the file is not as the build has it";
  }
}

// A real game whose loader or interpreter looks up names the build lacks in a folder of the build:
// an ELF game loading its library from $ORIGIN/lib, where the system's loader searches
// glibc-hwcaps/x86-64-v2/ (or, on older systems, x86_64/) first, and a Python game importing
// lib/util.py, where a package folder lib/util/ comes first. The player opened that folder to a
// group another account is in (02775); the other account touches no file of the build, it adds its
// own entry beside them. Play and an extra window refuse, naming that entry, at every start, and
// change nothing; the other account's code never runs. Becoming another account needs root.
TEST(PrepareLaunch, AnotherAccountsEntryInAFolderOfTheBuildIsNeverTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the entry is added by a process of another account";
  if (!fs::exists("/usr/bin/python3")) {
    ADD_FAILURE() << "/usr/bin/python3 is missing: scripts/install-deps.sh installs it";
    return;
  }
  struct Case {
    std::string name;
    // The game's files but the library it loads, and its folder the player opens.
    test::Files files;
    std::string opened;
    // What the other account adds in that folder: folders, then a file with `planted`'s bytes.
    std::vector<std::string> folders;
    std::string file;
    std::function<std::string(const fs::path& marker)> planted;
  };
  const std::string own = [] {
    std::string library = test::read_file(TARVO_ORIGIN_LIBRARY);
    library.resize(std::max(library.size(), fs::file_size(TARVO_ORIGIN_PLANTED)), '\0');
    return library;
  }();
  const auto theirs_library = [](const fs::path&) { return test::read_file(TARVO_ORIGIN_PLANTED); };
  const test::Files elf = {{"bin/game", test::read_file(TARVO_ORIGIN_GAME)}, {"bin/lib/liborigin_game.so", own}};
  const std::vector<Case> cases = {
      {"the loader's glibc-hwcaps folder", elf, "bin/lib", {"glibc-hwcaps", "glibc-hwcaps/x86-64-v2"},
       "glibc-hwcaps/x86-64-v2/liborigin_game.so", theirs_library},
      {"the loader's older platform folder", elf, "bin/lib", {"x86_64"}, "x86_64/liborigin_game.so", theirs_library},
      {"a Python package folder beside the build's module",
       {{"bin/game", "#!/usr/bin/python3 -B\nimport os, sys\n"
                     "sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))\n"
                     "import util\n"},
        {"lib/util.py", "pass\n"}},
       "lib", {"util"}, "util/__init__.py",
       [](const fs::path& marker) {
         return "import os\nopen('" + marker.string() + "', 'a').write(str(os.getuid()) + '\\n')\n";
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
    const fs::path marker = g.game_dir().parent_path() / "theirs-ran";
    std::size_t launched = 0;
    ASSERT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})") << "the game as installed";

    const fs::path opened = g.game_dir() / c.opened;
    ASSERT_EQ(::chown(opened.c_str(), ::geteuid(), test::kOtherAccount), 0);
    ASSERT_EQ(::chmod(opened.c_str(), 02775), 0);
    const platform::UniqueFd at(::open(opened.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.ok());
    const int dir = at.get();
    const std::string bytes = c.planted(marker);
    ASSERT_TRUE(test::as_other_account([dir, &c, &bytes] {
      for (const std::string& folder : c.folders) {
        if (::mkdirat(dir, folder.c_str(), 0755) != 0) return false;
      }
      const int file = ::openat(dir, c.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
      const bool written = file >= 0 && ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      if (file >= 0) ::close(file);
      return written;
    })) << "the other account could not add its entry";

    const std::string told = "Other people on this computer can change " + (opened / c.folders.front()).string() +
                             ", in a folder the game loads its files from. Move it out of the game's folder, then "
                             "try again.";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(play_and_wait(g, launched), "error: " + told) << "play " << i;
    EXPECT_EQ(outcome_text(play_another_blocking(*g.launcher, "mirandel")), "error: " + told);
    EXPECT_FALSE(fs::exists(marker)) << "the other account's code ran as the player: " << test::read_file(marker);
    EXPECT_EQ(launched, 1u);
    EXPECT_EQ(mode_of(opened), 02775u) << "a refusal changed a mode";
  }
}

// The player opened the library's folder (02775) and the library (0664) to a group another
// account is in, and that account has a process whose working folder is the library's folder (a
// login left running on a shared computer); then the player closes the folder above the game's
// to 0700. Nobody else can reach the library by a path any more, but that process still can:
// Play closes what the player left open all the same, so the process can no longer write the
// library, and no Play loads a library of its. Becoming another account needs root.
TEST(PrepareLaunch, AProcessOfAnotherAccountInsideAFolderClosedAboveNeverHasItsLibraryLoaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the library is written by a process of another account";
  test::PlayFixture g;
  ASSERT_TRUE(g.start());
  std::string own = test::read_file(TARVO_ORIGIN_LIBRARY);
  std::string theirs = test::read_file(TARVO_ORIGIN_PLANTED);
  own.resize(std::max(own.size(), theirs.size()), '\0');
  theirs.resize(own.size(), '\0');
  const std::string library = "bin/lib/liborigin_game.so";
  const test::Files files = {{"bin/game", test::read_file(TARVO_ORIGIN_GAME)}, {library, own}};
  const auto build = g.build("b2", files);
  g.publish("b2", 2);
  g.install(build, files);
  ASSERT_EQ(::chmod(g.exe().c_str(), 0755), 0);
  const fs::path marker = g.game_dir().parent_path() / "theirs-ran";
  for (const auto& [entry, mode] : {std::pair{std::string("bin/lib"), mode_t{02775}}, std::pair{library, mode_t{0664}}}) {
    ASSERT_EQ(::chown((g.game_dir() / entry).c_str(), ::geteuid(), test::kOtherAccount), 0);
    ASSERT_EQ(::chmod((g.game_dir() / entry).c_str(), mode), 0);
  }
  // The other account's process settles in the library's folder, then waits for a word to write.
  const platform::UniqueFd at(::open((g.game_dir() / "bin" / "lib").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  int word[2] = {-1, -1};
  ASSERT_TRUE(at.ok());
  ASSERT_EQ(::pipe2(word, O_CLOEXEC), 0);
  const platform::UniqueFd word_read(word[0]), word_write(word[1]);
  const int dir = at.get();
  const int wait_on = word_read.get();
  const int writer = test::start_as_other_account([dir, wait_on, &theirs] {
    char go = 0;
    if (::fchdir(dir) != 0 || ::read(wait_on, &go, 1) != 1) return false;
    const int file = ::open("liborigin_game.so", O_WRONLY | O_CLOEXEC);
    const bool written = file >= 0 && ::write(file, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
    if (file >= 0) ::close(file);
    return written;
  });
  ASSERT_GT(writer, 0);
  ASSERT_EQ(::chmod(g.game_dir().parent_path().c_str(), 0700), 0);

  std::size_t launched = 0;
  EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
  EXPECT_EQ(mode_of(g.game_dir() / "bin" / "lib") & 022, 0u) << "the library's folder was left open";
  EXPECT_EQ(mode_of(g.game_dir() / library) & 022, 0u) << "the library was left open";
  ASSERT_EQ(::write(word_write.get(), "w", 1), 1);
  EXPECT_FALSE(test::finish_other_account(writer)) << "the other account's process wrote the library";
  EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
  EXPECT_FALSE(fs::exists(marker)) << "the other account's library was loaded: " << test::read_file(marker);
  EXPECT_EQ(launched, 2u);
}

// The player moved the game's folder into ~/Shared (shared with a group, 02775) and linked it back;
// another account of the group exchanges it with its own copy, where the program is its own, by
// renameat2(RENAME_EXCHANGE) over and over while Play runs 200 times: the way to the game's folder
// is judged as the install judges it, every Play is refused with the install check's sentence, and
// the other account's program never runs. Becoming another account needs root.
TEST(PrepareLaunch, TheWayToTheGamesFolderIsJudgedAndASwapOnItNeverRunsAnotherAccountsProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the folder is exchanged by a process of another account";
  test::PlayFixture g;
  ASSERT_TRUE(g.start());
  g.install();
  const fs::path shared = g.game_dir().parent_path() / "Shared";
  const fs::path marker = g.game_dir().parent_path() / "theirs-ran";
  fs::create_directory(shared);
  ASSERT_EQ(::chown(shared.c_str(), ::geteuid(), test::kOtherAccount), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  fs::rename(g.game_dir(), shared / "game");
  fs::create_directory_symlink(shared / "game", g.game_dir());
  // The other account's copy: the same files, but a program of its own of the same size.
  fs::copy(shared / "game", shared / "theirs", fs::copy_options::recursive);
  test::write_file(shared / "theirs" / "bin" / "game", marking_program(marker, fs::file_size(g.exe())));
  ASSERT_EQ(::chmod((shared / "theirs" / "bin" / "game").c_str(), 0755), 0);
  for (const auto& entry : fs::recursive_directory_iterator(shared / "theirs")) {
    ASSERT_EQ(::lchown(entry.path().c_str(), test::kOtherAccount, test::kOtherAccount), 0);
  }
  ASSERT_EQ(::lchown((shared / "theirs").c_str(), test::kOtherAccount, test::kOtherAccount), 0);
  const std::string refusal = "error: Other people on this computer can change " + g.game_dir().string() +
                              " or a folder on the way to it, so they could change the game before it starts. Take "
                              "write permission from others on the folders on the way (chmod go-w), or move the game "
                              "to a folder of your own, then try again.";
  std::size_t launched = 0;
  const auto play_once = [&] { return play_and_wait(g, launched); };
  const std::string quiet = play_once();
  EXPECT_TRUE(quiet.starts_with(refusal)) << "a quiet Play: " << quiet;
  const platform::UniqueFd at(::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at.ok());
  const int dir = at.get();
  const int swapper = exchange_until_stopped(dir, "game");
  ASSERT_GT(swapper, 0);
  std::size_t refused = 0;
  for (int i = 0; i < 200; ++i) refused += play_once().starts_with(refusal) ? 1 : 0;
  test::write_file(shared / "stop", "");
  EXPECT_TRUE(test::finish_other_account(swapper)) << "the other account could not exchange the folders";
  EXPECT_FALSE(fs::exists(marker)) << "the other account's program ran as the player: " << test::read_file(marker);
  EXPECT_EQ(launched, 0u);
  EXPECT_EQ(refused, 200u) << "some Plays got another answer than the refusal";
  EXPECT_TRUE(g.runs().empty());
  EXPECT_EQ(mode_of(shared), 02775u) << "a mode outside the game's folder changed";
}

// A copy made under umask 000 leaves every entry of the build open to others: the first Play
// closes each and says so in one line, how many and the first few names, where a line for each
// would bury the log; the next Play has nothing to close and says nothing.
TEST(PrepareLaunch, AFirstPlayThatClosesManyEntriesSaysItInOneLine) {
  test::PlayFixture g;
  ASSERT_TRUE(g.start());
  test::Files files = {{"bin/game", g.files.at("bin/game")}};
  for (int i = 10; i < 22; ++i) files["data/f" + std::to_string(i)] = "data";
  const auto build = g.build("b2", files);
  g.publish("b2", 2);
  g.install(build, files);
  std::vector<fs::path> entries = {g.game_dir() / "bin", g.game_dir() / "data"};
  for (const auto& [path, content] : files) entries.push_back(g.game_dir() / path);
  for (const fs::path& entry : entries) ASSERT_EQ(::chmod(entry.c_str(), mode_of(entry) | 022), 0) << entry;
  const auto closed_lines = [](const Capture& log) {
    std::vector<std::string> closed;
    for (const std::string& line : log.messages(Level::Warn)) {
      if (line.starts_with("closed ")) closed.push_back(line);
    }
    return closed;
  };

  std::size_t launched = 0;
  {
    Capture log;
    EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
    EXPECT_EQ(closed_lines(log),
              std::vector<std::string>{"closed 15 entries of " + fs::canonical(g.game_dir()).string() +
                                       " to other people on this computer: they could change them (bin, bin/game, "
                                       "data, data/f10, data/f11 and 10 more)"});
  }
  for (const fs::path& entry : entries) EXPECT_EQ(mode_of(entry) & 022, 0u) << entry << " was left open";
  Capture log;
  EXPECT_EQ(play_and_wait(g, launched), R"({"kind":"launched"})");
  EXPECT_EQ(closed_lines(log), std::vector<std::string>{});
}

// Nothing but the very file judged runs. The program's folder replaced by rename exactly between
// the judgement and the start (the traced body is stopped as it starts the child) ends the start,
// naming what changed; the program replaced by rename between its look and its opening by the
// judgement leaves nothing to start. The program swapped in never runs.
TEST(PrepareLaunch, TheProgramJudgedIsTheOneThatRunsWhateverItsNameLeadsToAtTheStart) {
  struct Case {
    std::string name;
    // Whether the traced body's call is where the swap happens.
    std::function<bool(const test::SystemCall&)> swap_at;
    // What swaps the judged program's name or folder for the other one.
    std::function<void(const fs::path& folder, const fs::path& dir)> swap;
    // The body's answer: 90 the judgement found no program, 91 the start was ended naming what
    // changed, 3 the judged program ran, 4 the program swapped in ran.
    int answer;
  };
  const std::vector<Case> cases = {
      {"the program's folder swapped as the child starts",
       [](const test::SystemCall& call) {
         return call.number == SYS_clone || call.number == SYS_clone3 || call.number == SYS_vfork;
       },
       [](const fs::path& folder, const fs::path& dir) {
         fs::rename(folder / "bin", dir / "judged");
         fs::rename(dir / "other", folder / "bin");
       },
       91},
      {"the program swapped as the judgement opens it",
       [](const test::SystemCall& call) {
         // The file, not the game's folder of the same name on the way to it.
         return call.number == SYS_openat && (call.args[2] & O_PATH) != 0 && (call.args[2] & O_DIRECTORY) == 0 &&
                test::child_text(call.pid, call.args[1]) == "game";
       },
       [](const fs::path& folder, const fs::path& dir) { fs::rename(dir / "other" / "game", folder / "bin" / "game"); },
       90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path folder = dir.path() / "game";
    test::write_file(folder / "bin" / "game", "#!/bin/sh\nexit 3\n");
    test::write_file(dir.path() / "other" / "game", "#!/bin/sh\nexit 4\n");
    for (const fs::path& program : {folder / "bin" / "game", dir.path() / "other" / "game"}) {
      ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }
    bool swapped = false;
    const test::TracedEnd end = test::run_traced_child(
        [&] {
          auto judged = open_program_to_run(folder, "bin/game", {"bin/game"}, true);
          if (!judged) {
            return judged.error() == "Could not start the game: " + program_changed_text(folder / "bin/game") ? 90 : 92;
          }
          LaunchPlan plan;
          plan.executable = folder / "bin" / "game";
          plan.working_dir = folder;
          plan.program = std::move(judged->program);
          plan.program_folder = std::move(judged->program_folder);
          plan.folder = std::move(judged->folder);
          auto child = spawn_game_process(platform::ProcessOps::system(), plan);
          if (!child) return child.error().text() == (folder / "bin").string() + " changed after it was checked" ? 91 : 93;
          const auto code = platform::ProcessOps::system().wait_exit(child->pidfd.get(), std::nullopt, platform::Reap::yes);
          return code && *code ? **code : 94;
        },
        [&](const test::SystemCall& call) {
          if (!swapped && c.swap_at(call)) {
            swapped = true;
            c.swap(folder, dir.path());
          }
          return test::AtCall::Go;
        });
    EXPECT_TRUE(swapped) << "the body never came to the call";
    EXPECT_EQ(end.exit_status, c.answer) << "4: the program swapped in after the judgement ran; 92-94: another failure";
  }
}

// The shapes a game's launch program ships in, each started by a real Play and a real extra
// window: it finds its folder by its own path ($0, BASH_SOURCE, __file__, argv[0] and
// /proc/self/exe) or runs what lies beside it by a relative path, and what it runs at last (the
// fake game, "game.bin") finds its data beside itself and records its start. The launch program
// is told its own path, and nothing of the launcher's stays open in the game: no descriptor but
// the standard streams, though the launcher holds some without close-on-exec.
TEST(LaunchPrograms, EachShapeFindsItsFolderAndIsHandedNoDescriptorOfTheGame) {
  struct Case {
    std::string name;
    // The launch program, bin/game; empty: the fake game itself.
    std::string program;
    // A program the launch program needs, or none.
    std::string needs;
  };
  const std::vector<Case> cases = {
      {"a sh script that changes to its folder", "#!/bin/sh\ncd \"$(dirname \"$0\")\" && ./game.bin \"$@\"\n", ""},
      {"a bash script that finds its folder by BASH_SOURCE",
       "#!/bin/bash\nhere=\"$(cd \"$(dirname \"${BASH_SOURCE[0]}\")\" && pwd)\"\nexec \"$here/game.bin\" \"$@\"\n",
       "/bin/bash"},
      {"a Python script that finds its folder by __file__",
       "#!/usr/bin/env python3\nimport os, sys\nhere = os.path.dirname(os.path.abspath(__file__))\n"
       "os.execv(os.path.join(here, \"game.bin\"), [os.path.join(here, \"game.bin\")] + sys.argv[1:])\n",
       "/usr/bin/python3"},
      {"a program that finds its data by argv[0] and /proc/self/exe", "", ""},
      {"a script that runs a sibling by a relative path from the game's folder", "#!/bin/sh\nexec ./bin/game.bin \"$@\"\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.needs.empty() && !fs::exists(c.needs)) {
      ADD_FAILURE() << c.needs << " is missing: scripts/install-deps.sh installs it";
      continue;
    }
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    const std::string fakegame = g.files.at("bin/game");
    const test::Files files = {{"bin/game", c.program.empty() ? fakegame : c.program},
                               {"bin/game.bin", fakegame},
                               {"bin/game.dat", "the game's data"},
                               {"data/a.txt", "alpha"}};
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    ASSERT_EQ(::chmod((g.game_dir() / "bin" / "game.bin").c_str(), 0755), 0);
    const fs::path record = g.fixture.data() / "start.json";
    g.game_does(R"({"record":")" + record.string() + R"(","data":"game.dat"})");
    const fs::path last = fs::canonical(g.game_dir() / "bin" / (c.program.empty() ? "game" : "game.bin"));

    // The main copy, then an extra window; a failure of one ends only its own start's checks.
    const auto start = [&](const bool extra) {
      SCOPED_TRACE(extra ? "an extra window" : "Play");
      fs::remove(record);
      const auto outcome = extra ? play_another_blocking(*g.launcher, "mirandel") : play(*g.launcher, "mirandel");
      ASSERT_EQ(outcome_text(outcome), R"({"kind":"launched"})");
      if (!extra) {
        EXPECT_EQ(g.events->wait("game-exited"), R"({"gameId":"mirandel","seconds":0,"exitCode":0,"hung":false})")
            << "the game never came up, or did not find its data";
      }
      bool written = false;
      for (int i = 0; i < 3000 && !written; ++i) {
        const auto parsed = core::json::parse<test::GameStartRecord>(fs::exists(record) ? test::read_file(record) : "");
        written = parsed.has_value();
        if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(written) << "the game never recorded its start: it did not find its folder or its data";
      const auto started = core::json::parse<test::GameStartRecord>(test::read_file(record));
      ASSERT_TRUE(started);
      EXPECT_EQ(started->exe, last.string());
      EXPECT_EQ(started->data, (std::vector<std::string>{"the game's data", "the game's data"}));
      if (c.program.empty()) {
        EXPECT_EQ(started->argv.front(), g.exe().string()) << "the program was not told its own path";
        // Run from the very file judged, whatever its path led to by the exec.
        EXPECT_TRUE(started->execfn.starts_with("/dev/fd/")) << "the program ran by its path: " << started->execfn;
      }
      EXPECT_NE(std::find(started->argv.begin(), started->argv.end(), "-tarvoRunId"), started->argv.end());
      // Standard input, output and error only: neither a descriptor of the game's files held
      // for the start nor the launcher's own, close-on-exec or not.
      EXPECT_EQ(started->fds, std::vector<std::string>{}) << "the game was handed descriptors of the launcher's";
    };
    // The launcher holds a file and a socket open without close-on-exec, as its web engine does.
    const platform::UniqueFd held_file(::open(record.parent_path().c_str(), O_RDONLY | O_DIRECTORY));
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const platform::UniqueFd held_socket(pair[0]), other_end(pair[1]);
    ASSERT_TRUE(held_file.ok());
    start(false);
    start(true);
  }
}

// A program that asks to be run with a program that is not there (a start script's interpreter,
// an ELF program's loader): the system answers "No such file or directory" though the program is
// there, so Play and an extra window name what it asks for, by a real start.
TEST(LaunchPrograms, AProgramAskingForAMissingProgramIsToldByWhatItAsksFor) {
  const std::string missing = "/nonexistent-tarvo/python9";
  struct Case {
    std::string name;
    // bin/game; empty: the fake game with its loader's name changed in its last character.
    std::string program;
    // After "Could not start the game: " and "Could not start another game: ", with {exe} for
    // the program's path and {loader} for the loader's name.
    std::string told;
  };
  const std::vector<Case> cases = {
      {"an interpreter that is not installed", "#!" + missing + "\nprint('hi')\n",
       "it asks for the program " + missing + ", which is not on this computer. Install it, then try again."},
      {"an interpreter with an argument, after blanks", "#! \t" + missing + " -u\nprint('hi')\n",
       "it asks for the program " + missing + ", which is not on this computer. Install it, then try again."},
      {"a Windows line ending after a program that is there", "#!/bin/sh\r\nexit 0\r\n",
       "the first line of {exe} ends in a Windows line ending, so the program it asks for (/bin/sh) is not found. Ask "
       "the game's makers for a copy made for Linux."},
      {"an ELF program whose loader is not installed", "",
       "it needs the program loader {loader}, which is not on this computer. Install the system libraries the game "
       "needs (for a 32-bit game, the 32-bit ones), then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    std::string program = c.program;
    std::string loader;
    if (program.empty()) {
      program = g.files.at("bin/game");
      const std::size_t found = program.find("/ld-");
      ASSERT_NE(found, std::string::npos) << "the fake game names no loader";
      const std::size_t name_at = program.rfind('\0', found) + 1;
      const std::size_t name_end = program.find('\0', name_at);
      program[name_end - 1] = '9';
      loader = program.substr(name_at, name_end - name_at);
      ASSERT_FALSE(fs::exists(loader));
    }
    const test::Files files = {{"bin/game", program}, {"data/a.txt", "alpha"}};
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    std::string told = c.told;
    if (const auto at = told.find("{exe}"); at != std::string::npos) told.replace(at, 5, g.exe().string());
    if (const auto at = told.find("{loader}"); at != std::string::npos) told.replace(at, 8, loader);
    Capture log;
    EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), "error: Could not start the game: " + told);
    EXPECT_EQ(outcome_text(play_another_blocking(*g.launcher, "mirandel")), "error: Could not start another game: " + told);
    // The page's note goes within seconds; the log keeps why, with the program, for a report.
    const std::string named = " (program: " + g.exe().string() + ")";
    EXPECT_EQ(log.messages(Level::Warn),
              (std::vector<std::string>{"Play of mirandel started nothing: Could not start the game: " + told + named,
                                        "Play of another game window of mirandel started nothing: Could not start "
                                        "another game: " + told + named}));
  }
}

// A program the system cannot run ("Exec format error"): made for another kind of computer, a
// 32-bit one the system does not run (its header alone, which no system runs), or a Windows
// program. Play and an extra window say what the player can do, by a real start.
TEST(LaunchPrograms, AProgramThisComputerCannotRunIsToldWhatThePlayerCanDo) {
  // An ELF header of `bits` (ELFCLASS32 or 64) for `machine`, little-endian, with nothing after it.
  const auto elf_header = [](unsigned char bits, std::uint16_t machine) {
    std::string header(bits == ELFCLASS64 ? 64 : 52, '\0');
    header.replace(0, 4, "\x7f" "ELF");
    header[EI_CLASS] = static_cast<char>(bits);
    header[EI_DATA] = ELFDATA2LSB;
    header[EI_VERSION] = EV_CURRENT;
    header[16] = ET_EXEC;
    header[18] = static_cast<char>(machine & 0xff);
    header[19] = static_cast<char>(machine >> 8);
    header[20] = EV_CURRENT;
    return header;
  };
  struct Case {
    std::string name;
    std::string program;
    // After "{exe} ".
    std::string told;
  };
  const std::vector<Case> cases = {
      {"a program for 64-bit ARM", elf_header(ELFCLASS64, EM_AARCH64),
       "is made for another kind of computer (64-bit ARM). Ask the game's makers for a copy made for this one."},
      {"a 32-bit x86 program", elf_header(ELFCLASS32, EM_386),
       "is a 32-bit program, which this system is set up not to run. Turn on the system's support for 32-bit "
       "programs, or ask the game's makers for a 64-bit copy, then try again."},
      {"a Windows program", "MZ\x90" + std::string(200, '\0'),
       "is not a program this computer can run. Run Verify & repair; if that does not help, ask the game's makers "
       "for a copy made for Linux."},
  };
#if !defined(__x86_64__)
  GTEST_SKIP() << "the rows are written for an x86-64 computer";
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name.find("ARM") != std::string::npos && fs::exists("/proc/sys/fs/binfmt_misc/qemu-aarch64")) {
      continue;  // this computer runs ARM programs through an emulator
    }
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    const test::Files files = {{"bin/game", c.program}, {"data/a.txt", "alpha"}};
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    ASSERT_EQ(::chmod(g.exe().c_str(), 0755), 0);
    const std::string told = g.exe().string() + " " + c.told;
    EXPECT_EQ(outcome_text(play(*g.launcher, "mirandel")), "error: Could not start the game: " + told);
    EXPECT_EQ(outcome_text(play_another_blocking(*g.launcher, "mirandel")), "error: Could not start another game: " + told);
  }
}

// The program's folder moved away after the judgement, before the start: the start fails as the
// program's path leads nowhere, and the player is told that the program moved, not that the
// interpreter the judged program asks for (relative, in the folder that moved) is missing.
TEST(LaunchPrograms, AProgramMovedAwayBeforeItsStartIsToldAsMoved) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "game";
  test::write_file(folder / "bin" / "game", "#!bin/run\n");
  test::write_file(folder / "bin" / "run", "#!/bin/sh\nexit 0\n");
  for (const char* name : {"game", "run"}) ASSERT_EQ(::chmod((folder / "bin" / name).c_str(), 0755), 0);
  auto judged = open_program_to_run(folder, "bin/game", {"bin/game", "bin/run"}, true);
  ASSERT_TRUE(judged) << judged.error();
  LaunchPlan plan;
  plan.executable = folder / "bin" / "game";
  plan.working_dir = folder;
  plan.program = std::move(judged->program);
  plan.program_folder = std::move(judged->program_folder);
  plan.folder = std::move(judged->folder);
  fs::rename(folder / "bin", dir.path() / "moved");
  const auto child = spawn_game_process(platform::ProcessOps::system(), plan);
  ASSERT_FALSE(child) << "the moved program started";
  EXPECT_EQ(start_failure_text(plan, child.error()), program_changed_text(plan.executable));
}

// A program some process holds open for writing: the system will not start it, and the player is
// told what to do, never the system's words.
TEST(LaunchPrograms, AProgramHeldOpenForWritingIsToldWhatThePlayerCanDo) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "game";
  test::write_file(folder / "bin" / "game", test::read_file("/bin/true"));
  ASSERT_EQ(::chmod((folder / "bin" / "game").c_str(), 0755), 0);
  auto judged = open_program_to_run(folder, "bin/game", {"bin/game"}, true);
  ASSERT_TRUE(judged) << judged.error();
  LaunchPlan plan;
  plan.executable = folder / "bin" / "game";
  plan.working_dir = folder;
  plan.program = std::move(judged->program);
  plan.program_folder = std::move(judged->program_folder);
  plan.folder = std::move(judged->folder);
  const platform::UniqueFd writer(::open(plan.executable.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.ok());
  const auto child = spawn_game_process(platform::ProcessOps::system(), plan);
  ASSERT_FALSE(child) << "a program open for writing started";
  EXPECT_EQ(start_failure_text(plan, child.error()),
            "another program still holds " + plan.executable.string() +
                " open for writing, so the system will not start it. Close that program, or restart the computer, "
                "then try again; if this happens again, run Verify & repair.");
}

// Copies of the installed game started behind the launcher's back.
class RunningCopies : public ::testing::Test {
 protected:
  RunningCopies() {
    EXPECT_TRUE(game.start());
    game.install();
    game.game_does(R"({"exitAfterMs":600000})");
  }
  ~RunningCopies() override {
    for (auto& child : children_) {
      (void)platform::ProcessOps::system().kill(child.pidfd.get());
      (void)platform::ProcessOps::system().wait_exit(child.pidfd.get(), std::nullopt, platform::Reap::yes);
    }
  }
  // Starts the installed executable and waits until /proc shows it running that file.
  platform::ProcessId start_copy() {
    auto child = platform::ProcessOps::system().spawn(platform::SpawnRequest{.argv = {game.exe().string()}});
    EXPECT_TRUE(child) << child.error().text();
    const platform::ProcessId pid = child->pid;
    children_.push_back(std::move(*child));
    for (int i = 0; i < 1000; ++i) {
      if (platform::ProcessOps::system().image_file(pid) && find_pid(pid)) return pid;
      ::usleep(5000);
    }
    ADD_FAILURE() << "the copy never ran";
    return pid;
  }
  bool find_pid(platform::ProcessId pid) {
    const auto list = platform::ProcessOps::system().processes();
    return list && std::any_of(list->begin(), list->end(), [&](const auto& p) { return p.pid == pid && p.exe == game.exe().string(); });
  }
  void window(platform::WindowId id, platform::ProcessId pid, bool hung) {
    game.windows->put({.id = id, .pid = pid, .hung = hung, .answers_ping = !hung});
  }

  test::PlayFixture game;
  std::vector<platform::SpawnedProcess> children_;
};

TEST_F(RunningCopies, TwoCopiesAnswerAlreadyRunningAndTheFirstComesForwardUnlessOneIsStuck) {
  const platform::ProcessId first = start_copy();
  const platform::ProcessId second = start_copy();
  window(10, first, false);
  window(20, second, false);
  EXPECT_EQ(outcome_text(play(*game.launcher, "mirandel")), R"({"kind":"alreadyRunning"})");
  EXPECT_EQ(game.windows->raised(), std::vector<platform::WindowId>{first < second ? 10u : 20u});

  game.windows->change(first < second ? 20 : 10, [](auto& w) {
    w.hung = true;
    w.answers_ping = false;
  });
  Capture log;
  EXPECT_EQ(outcome_text(play(*game.launcher, "mirandel")), R"({"kind":"stuck","copies":2})");
  EXPECT_EQ(log.messages(Level::Warn),
            (std::vector<std::string>{"Play: a copy of the game is stuck (2 running)",
                                      "Play of mirandel started nothing: a copy of the game is stuck (2 running) "
                                      "(program: " + game.exe().string() + ")"}));
  EXPECT_TRUE(game.runs().empty());
}

TEST_F(RunningCopies, AnExecutableInUseWithoutACopyFocusesNothing) {
  launcher_state(*game.launcher).services.executable_running = [](const fs::path&) { return true; };
  EXPECT_EQ(outcome_text(play(*game.launcher, "mirandel")), R"({"kind":"alreadyRunning"})");
  EXPECT_TRUE(game.windows->raised().empty());
}

// The real processes, except that a copy is as old as the test says.
class AgedProcesses final : public platform::LinuxProcessOps {
 public:
  AgedProcesses(core::Clock& clock, std::chrono::seconds age) : clock_(clock), age_(age) {}
  std::optional<std::chrono::steady_clock::time_point> start_time(platform::ProcessId) override {
    return clock_.now() - age_;
  }

 private:
  core::Clock& clock_;
  std::chrono::seconds age_;
};

TEST_F(RunningCopies, AWindowlessIdleCopyIsStuckOnlyFromSixtySecondsOfAge) {
  start_copy();
  AgedProcesses young(game.fixture.clock, std::chrono::seconds(30));
  AgedProcesses old(game.fixture.clock, std::chrono::seconds(60));
  launcher_state(*game.launcher).services.processes = &young;
  EXPECT_EQ(outcome_text(play(*game.launcher, "mirandel")), R"({"kind":"alreadyRunning"})");
  launcher_state(*game.launcher).services.processes = &old;
  EXPECT_EQ(outcome_text(play(*game.launcher, "mirandel")), R"({"kind":"stuck","copies":1})");
  launcher_state(*game.launcher).services.processes = &platform::ProcessOps::system();
}

TEST_F(Play, CloseAsksTheLauncherToExitAndStillRecordsTheRun) {
  ASSERT_TRUE(game.start());
  game.install();
  game.launcher->change_settings([](Settings& s) { s.on_game_start = "close"; });
  EXPECT_EQ(play_to_end(), R"({"kind":"launched"})");
  EXPECT_EQ(game.fixture.app->exit_requested(), 0);
  EXPECT_EQ(game.runs().size(), 1u);

  game.launcher->change_settings([](Settings& s) { s.on_game_start = "minimize"; });
  game.fixture.app->clear_calls();
  EXPECT_EQ(play_to_end(), R"({"kind":"launched"})");
  for (const AppCall& call : game.fixture.app->calls()) EXPECT_NE(call.kind, AppCallKind::Exit);
}

TEST_F(Play, TheTraysPlayIsSilentWhenTheGameStartsAndShowsWhyWhenItDoesNot) {
  ASSERT_TRUE(game.start());
  game.install();
  game.fixture.app->remove_window("main");
  game.fixture.app->add_window("main", false);
  game.fixture.app->clear_calls();
  play_thread(game.launcher, "mirandel");
  ASSERT_TRUE(game.events->wait("game-exited"));
  EXPECT_EQ(game.events->count("play-outcome"), 0u);
  EXPECT_FALSE(game.fixture.app->window_visible("main"));

  launcher_state(*game.launcher).runtime.with([](RuntimeTable& t) { t["mirandel"].job = JobKind::Repair; });
  play_thread(game.launcher, "mirandel");
  EXPECT_EQ(game.events->wait("play-outcome"), R"({"kind":"busy"})");
  EXPECT_TRUE(game.fixture.app->window_visible("main"));
}

TEST_F(Play, AGameWhoseEndNobodyCanAwaitIsNotShownAsPlayingForGood) {
  ASSERT_TRUE(game.start());
  game.install();
  launcher_state(*game.launcher).services.start_thread = [](std::string,
                                                            std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  Capture log;
  EXPECT_EQ(outcome_text(play(*game.launcher, "mirandel")), R"({"kind":"launched"})");
  EXPECT_FALSE(game.launcher->is_busy("mirandel"));
  EXPECT_EQ(game.runs().size(), 1u);
  const auto warnings = log.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings.front().ends_with(": Resource temporarily unavailable")) << warnings.front();
}

// A game kept on an exFAT drive shared with Windows, which gives every file the owner and mode of
// its mount (files 0755 with umask 022, 0700 with umask 077) and folds letter case: the folder
// the install-folder check accepts there installs, updates to a build that changes only the case
// of a file and of a folder, and plays. So does a drive whose every file everyone may change
// (umask 000) mounted in a folder that only the player may look into.
TEST(PlayOnExfat, AGameInstallsUpdatesAndPlaysOnAnExfatDrive) {
  // umask=020: every file open to others but not to its group.
  for (const auto& [umask, closed_above] : {std::pair{"022", false}, {"077", false}, {"000", true}, {"020", true}}) {
    SCOPED_TRACE(std::string("umask=") + umask + (closed_above ? " in a folder only the player may search" : ""));
    test::PlayFixture game;
    fs::path mount_at = game.fixture.data() / "drive";
    if (closed_above) {
      mount_at = game.fixture.data() / "player/drive";
      fs::create_directories(mount_at.parent_path());
      ASSERT_EQ(::chmod(mount_at.parent_path().c_str(), 0700), 0);
    }
    const test::ExfatDisk disk(mount_at, umask);
    if (!disk.mounted()) GTEST_SKIP() << "no exFAT drive: " << disk.why();
    const fs::path folder = disk / "Games/Mirandel";
    test::Files b1 = game.files;
    b1["docs/Manual.txt"] = "the manual";
    b1["Mods/base.cfg"] = "mods 1";
    test::Files b2 = game.files;
    b2["docs/manual.txt"] = "the manual, second edition";
    b2["mods/base.cfg"] = "mods 2";
    game.build("c1", b1);
    game.publish("c1", 2);
    ASSERT_TRUE(game.start());
    const auto job_error = [&] {
      const GameRuntime runtime =
          launcher_state(*game.launcher).runtime.with([](const RuntimeTable& t) { return t.at("mirandel"); });
      return runtime.job_error ? runtime.job_error->message : std::string("no error");
    };

    auto chosen = choose_install_dir_blocking(*game.launcher, "mirandel", folder.string(), false);
    ASSERT_TRUE(chosen) << chosen.error();
    refresh_game_blocking(*game.launcher, "mirandel");
    ASSERT_TRUE(start_job(*game.launcher, "mirandel", JobKind::Install));
    ASSERT_TRUE(game.events->wait("job-finished", 1)) << job_error();
    EXPECT_EQ(core::json::to_compact(game_view(*game.launcher, "mirandel").state),
              R"({"kind":"ready","installedVersion":"c1"})");

    game.build("c2", b2);
    game.publish("c2", 3);
    refresh_game_blocking(*game.launcher, "mirandel");
    ASSERT_TRUE(start_job(*game.launcher, "mirandel", JobKind::Update));
    ASSERT_TRUE(game.events->wait("job-finished", 2)) << job_error();
    EXPECT_EQ(core::json::to_compact(game_view(*game.launcher, "mirandel").state),
              R"({"kind":"ready","installedVersion":"c2"})");
    for (const auto& [path, content] : b2) EXPECT_EQ(test::read_file(folder / path), content) << path;

    const auto outcome = play(*game.launcher, "mirandel");
    ASSERT_EQ(outcome_text(outcome), R"({"kind":"launched"})");
    EXPECT_TRUE(game.events->wait("game-exited")) << "the game's end was never announced";
    if (closed_above) {
      // Open by the mount, where no mode closes it: what it holds is checked at every start, and
      // a file the install left no stamp of is not as installed.
      ASSERT_TRUE(drop_stamp(folder, "docs/manual.txt"));
      EXPECT_EQ(outcome_text(play(*game.launcher, "mirandel")), R"({"kind":"repairNeeded","files":1})");
    }
  }
}

TEST(PlayOutcomeJson, EveryKindWritesItsOwnFieldsAfterKind) {
  EXPECT_EQ(play_outcome_json(PlayOutcome::of(Kind::AlreadyRunning)), R"({"kind":"alreadyRunning"})");
  EXPECT_EQ(play_outcome_json(PlayOutcome::of(Kind::NotInstalled)), R"({"kind":"notInstalled"})");
  EXPECT_EQ(play_outcome_json(PlayOutcome::update_required("1.2", 99)),
            R"({"kind":"updateRequired","version":"1.2","downloadBytes":99})");
  EXPECT_EQ(play_outcome_json(PlayOutcome::maintenance("m", "2026-05-01T00:00:00Z")),
            R"({"kind":"maintenance","message":"m","endsAt":"2026-05-01T00:00:00Z"})");
  EXPECT_EQ(play_outcome_json(PlayOutcome::repair_needed(3)), R"({"kind":"repairNeeded","files":3})");
}

}  // namespace
}  // namespace tarvo::launcher
