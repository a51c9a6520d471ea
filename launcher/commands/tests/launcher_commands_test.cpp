// The commands through a real Launcher (a temporary data folder, a recording desktop, a fake
// clock, a loopback report server): what each one answers, changes and refuses.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "launcher_state.hpp"
#include "command_layer.hpp"
#include "http_server.hpp"
#include "session_env.hpp"
#include "small_data_disk.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"
#include "tarvo/launcher/tray/visibility.hpp"
#include "tarvo/platform/system.hpp"
#include "test_support.hpp"

namespace tarvo::launcher::commands {
namespace {

namespace fs = std::filesystem;
using test::err;
using test::ok;

// The fixture behind every test: each test may change fixture_.config first, then calls start(),
// which builds the Launcher from that config and registers every command on the layer. session_ is
// declared first, so it is built before and destroyed after the fixture and the launcher. It
// provides the home and config folders the tests check.
class Commands : public ::testing::Test {
 protected:
  // Must come after any change to fixture_.config, since fixture_.start() reads it. register_all
  // then binds the commands to that launcher and to the data folder.
  void start() {
    launcher_ = fixture_.start();
    layer_.register_all(launcher_, fixture_.data());
  }
  // Sends one command with its arguments as JSON text. The default "{}" serves commands that take
  // no arguments. The answer carries whether it resolved, and its text.
  test::Answer call(const std::string& name, const std::string& args = "{}") { return layer_.call(name, args); }

  // Keeps the recorded desktop calls of one kind, in the order they were made, so tests can
  // compare whole sequences.
  std::vector<AppCall> calls_of(AppCallKind kind) const {
    std::vector<AppCall> found;
    for (const AppCall& c : fixture_.app->calls()) {
      if (c.kind == kind) found.push_back(c);
    }
    return found;
  }
  // The targets of one kind of desktop call, in order; for the opener these are the URLs or paths
  // it was handed.
  std::vector<std::string> handed(AppCallKind kind) const {
    std::vector<std::string> targets;
    for (const AppCall& c : calls_of(kind)) targets.push_back(c.target);
    return targets;
  }

  test::TempSession session_;
  test::LauncherFixture fixture_;
  LauncherPtr launcher_;
  // Members are built in declaration order, so fixture_.app already exists when the layer takes it
  // here.
  test::CommandLayer layer_{fixture_.app};
};

TEST_F(Commands, BootstrapOnAFreshDataFolderAndAfterTheSetup) {
  start();
  const test::Answer fresh = call("bootstrap");
  ASSERT_TRUE(fresh.resolved) << fresh.text;
  // The games array must equal the launcher's own view JSON for each configured game, mirandel
  // then solace, byte for byte.
  const std::string views = "[" + game_view_json(game_view(*launcher_, "mirandel")) + "," +
                            game_view_json(game_view(*launcher_, "solace")) + "]";
  // With no links and no report API configured, links is an empty object and reportUpload is
  // false. The settings are the defaults' serialization.
  EXPECT_EQ(fresh.text, R"({"launcherVersion":"0.1.23","firstRun":true,"games":)" + views +
                            R"(,"settings":)" + Settings{}.serialize() +
                            R"(,"links":{},"platform":"linux","blocker":null,"flavor":"live","reportUpload":false})");

  // True, then false: the second pass checks that the autostart entry written by the first is
  // removed again, not just left alone.
  for (const bool start_with_windows : {true, false}) {
    const test::Answer done = call("complete_setup", fmt::format(R"({{"startWithWindows":{}}})", start_with_windows));
    ASSERT_TRUE(done.resolved) << done.text;
    // complete_setup answers with the settings as they now stand in memory.
    EXPECT_EQ(done.text, launcher_->settings().serialize());
    EXPECT_TRUE(launcher_->settings().setup_done);
    EXPECT_EQ(launcher_->settings().start_with_windows, start_with_windows);
    EXPECT_EQ(fs::exists(session_.config() / "autostart" / "tarvo-launcher.desktop"), start_with_windows);
    // Once the set-up is done, bootstrap no longer reports a first run.
    EXPECT_NE(call("bootstrap").text.find(R"("firstRun":false,)"), std::string::npos);
  }
  // After both passes, settings.json holds exactly what the launcher holds, so the next start
  // would read the same settings.
  EXPECT_EQ(load_settings(launcher_->settings_path()), launcher_->settings());
}

// On a full data disk the settings page's save and the end of the set-up are answered as failed
// and taken nowhere: the launcher keeps the settings settings.json holds, which the next start
// reads.
TEST_F(Commands, ChangesThatCannotBeSavedAreAnsweredAndNotTaken) {
  start();
  // SmallDataDisk mounts a small disk over the data folder; ran_apart() and mounted() decide
  // whether the test goes on.
  const test::SmallDataDisk disk(fixture_.data());
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the data folder is not permitted here: " << disk.why();
  // A save while the disk still has room, so settings.json exists with known content to compare
  // against.
  ASSERT_TRUE(call("update_settings", R"({"patch":{"language":"fi"}})").resolved);
  const std::string before = test::read_file(launcher_->settings_path());
  // From here on, every write to the data folder fails for lack of space.
  disk.fill();
  // Each of the three commands ends in a settings save; set_channel with a null channel needs no
  // server.
  for (const auto& [command, args] :
       {std::pair<std::string, std::string>{"update_settings", R"({"patch":{"language":"de","closeToTray":false}})"},
        {"complete_setup", R"({"startWithWindows":false})"},
        {"set_channel", R"({"gameId":"mirandel","channel":null})"}}) {
    SCOPED_TRACE(command);
    const test::Answer answer = call(command, args);
    EXPECT_FALSE(answer.resolved) << answer.text;
    // An rfind at position 0 is a starts-with test: the refusal opens with the fixed sentence, and
    // the system's reason follows it.
    EXPECT_EQ(answer.text.rfind("Could not save the settings: ", 0), 0u) << answer.text;
    EXPECT_NE(answer.text.find("No space left on device"), std::string::npos) << answer.text;
    // The file is unchanged and memory still equals what the file loads, so the change was neither
    // written nor taken in memory.
    EXPECT_EQ(test::read_file(launcher_->settings_path()), before);
    EXPECT_EQ(launcher_->settings(), load_settings(launcher_->settings_path()));
  }
}

TEST_F(Commands, BootstrapLinksInKeyOrderAndTheReportUpload) {
  // Given website before discord; the answer below lists discord first, so links are written in
  // key order, not config order.
  fixture_.config.links = {{"website", "https://w.test"}, {"discord", "https://d.test"}};
  // Any configured report API turns reportUpload to true in the bootstrap answer.
  fixture_.config.report_api = ReportApi{"https://r.test/upload", "https://r.test/status", "https://r.test/answer"};
  start();
  const std::string boot = call("bootstrap").text;
  EXPECT_NE(boot.find(R"("links":{"discord":"https://d.test","website":"https://w.test"},)"), std::string::npos) << boot;
  EXPECT_NE(boot.find(R"("reportUpload":true})"), std::string::npos) << boot;
}

TEST_F(Commands, JobCommandsRefuseInOrderAndCancelClearsAStagedDownload) {
  start();
  struct Case {
    const char* command;
    const char* game;
    test::Answer answer;
  };
  // The refusals come in order: an unknown game is named before any install folder is asked for.
  // resume_job's refusal does not name the game. Pausing or cancelling with nothing running
  // answers null, even for an unknown game.
  const Case cases[] = {
      {"start_install", "nope", err("unknown game 'nope'")},
      {"start_update", "mirandel", err("Choose an install folder first.")},
      {"start_repair", "solace", err("Choose an install folder first.")},
      {"resume_job", "nope", err("unknown game")},
      {"pause_job", "mirandel", ok("null")},
      {"cancel_job", "nope", ok("null")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, fmt::format(R"({{"gameId":"{}"}})", c.game)), c.answer) << c.command << " " << c.game;
  }

  const fs::path game = fixture_.data() / "games" / "mirandel";
  // Gives mirandel an install folder, so cancel_job has a place to look for staged files.
  launcher_->change_settings([&](Settings& s) { s.games["mirandel"].install_dir = game.string(); });
  // A staged download under the staging folder's b2 subfolder, which cancelling must remove.
  test::write_file(core::staging_dir(game) / "b2" / "files" / "a.bin", "staged");
  // Marks an interrupted update in the runtime table; cancel_job must clear it as well as the
  // staged files.
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"].interrupted_job = JobKind::Update; });
  EXPECT_EQ(call("cancel_job", R"({"gameId":"mirandel"})"), ok("null"));
  EXPECT_FALSE(fs::exists(core::staging_dir(game) / "b2"));
  EXPECT_FALSE(
      launcher_state(*launcher_).runtime.with([](const RuntimeTable& t) { return t.at("mirandel").interrupted_job; }));
}

// The sentence a move left in the view goes to the first page that takes it, once: a second
// window or a reload gets null, and only the taking changes the published view.
TEST_F(Commands, TakeMoveNoteAnswersTheSentenceOnceAndPublishesItsGoing) {
  start();
  // The quotes and the slash in the note check that the answer is the note in compact JSON,
  // escaped, not the raw text.
  const std::string note = "Some of your own files could not be copied to the new folder. They are still in /old \"x\": a.txt.";
  launcher_state(*launcher_).runtime.with([&](RuntimeTable& t) { t["mirandel"].untold_move_note = note; });
  // Precondition: before the take, the view carries the note.
  ASSERT_NE(game_view_json(game_view(*launcher_, "mirandel")).find(R"("moveNote":"Some of)"), std::string::npos);
  // Calls are cleared so that only publishes made by the take are counted.
  fixture_.app->clear_calls();

  EXPECT_EQ(call("take_move_note", R"({"gameId":"mirandel"})"), ok(core::json::to_compact(note)));
  // Reads the recorded calls afresh each time it is called, so later checks see publishes made
  // after the first take.
  const auto published = [&] {
    std::vector<std::string> views;
    for (const AppCall& c : calls_of(AppCallKind::Emit)) {
      if (c.event == "game-changed") views.push_back(c.payload);
    }
    return views;
  };
  // Exactly one game-changed publish, and it already shows the note gone.
  ASSERT_EQ(published().size(), 1u);
  EXPECT_NE(published()[0].find(R"("moveNote":null)"), std::string::npos) << published()[0];

  // A second take, and a take for an unknown game, both answer null and publish nothing.
  EXPECT_EQ(call("take_move_note", R"({"gameId":"mirandel"})"), ok("null"));
  EXPECT_EQ(call("take_move_note", R"({"gameId":"nope"})"), ok("null"));
  EXPECT_EQ(published().size(), 1u) << "a take with nothing to take published the game";
}

// A switch waits on a server that accepts and never answers. The player's cancel stops its
// fetch, so the switch ends without waiting for the server: it says nothing changed, and nothing
// did. Meanwhile a second switch of the same
// game is refused; once the first has answered, the game switches again as before.
TEST_F(Commands, APendingChannelSwitchIsCancelledByThePlayerAndChangesNothing) {
  test::HttpServer server;
  // The request path of the qa channel document for this platform. It is the only path the
  // stalling server is set up to answer.
  const std::string qa = "/" + core::channel_doc_path("mirandel", std::string(platform::platform_word()), "qa");
  server.always(qa, test::Reply::serve().stall_before(std::chrono::seconds(10)));
  // Points the downloads at the loopback server; the default channel live is what a null channel
  // returns to at the end.
  fixture_.config.cdn = {server.url()};
  fixture_.config.games[0].default_channel = "live";
  start();
  // A save first, so settings.json exists; the stored bytes and the in-memory settings are the
  // baseline that the cancelled switch must leave as they are.
  ASSERT_TRUE(call("update_settings", R"({"patch":{"language":"fi"}})").resolved);
  const std::string stored = test::read_file(launcher_->settings_path());
  const Settings before = launcher_->settings();

  EXPECT_EQ(call("cancel_channel_switch", R"({"gameId":"mirandel"})"), ok("null")) << "no switch stands";
  std::optional<test::Answer> switched;
  // set_channel blocks on the stalled server, so it runs on its own thread. It is asked for "QA",
  // yet the server counts a request at the qa path and the answer names qa, so the channel name is
  // lowercased.
  std::jthread switching([&] { switched = call("set_channel", R"({"gameId":"mirandel","channel":"QA"})"); });
  // Polls up to 1000 times at 10 ms (about 10 s) until the server has seen the request. Only then
  // is the switch known to be pending for the checks that follow.
  for (int i = 0; i < 1000 && server.count(qa) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.count(qa), 1u);
  EXPECT_EQ(call("set_channel", R"({"gameId":"mirandel","channel":null})"),
            err("This game is already switching channels. Wait for that switch to finish, or cancel it first."));
  // A cancel for another game answers null and leaves mirandel's switch running.
  EXPECT_EQ(call("cancel_channel_switch", R"({"gameId":"solace"})"), ok("null")) << "another game's switch";
  EXPECT_EQ(call("cancel_channel_switch", R"({"gameId":"mirandel"})"), ok("null"));
  // The join returns only once the cancelled set_channel has answered.
  switching.join();

  ASSERT_TRUE(switched);
  EXPECT_EQ(*switched,
            err("The switch to the qa channel was cancelled; the game stays on the build it follows now."));
  // The server stalls for 10 s before its answer: a fetch left running would have waited for it.
  EXPECT_EQ(server.answered(qa), 0u) << "the switch ended only once the server answered: its fetch went on";
  // Memory and file both match the baseline, and the server was asked once, so nothing was
  // retried.
  EXPECT_EQ(launcher_->settings(), before);
  EXPECT_EQ(test::read_file(launcher_->settings_path()), stored);
  EXPECT_EQ(server.count(qa), 1u);
  // The same game switches again once the first switch has answered, back to the default live
  // channel.
  const test::Answer back = call("set_channel", R"({"gameId":"mirandel","channel":null})");
  ASSERT_TRUE(back.resolved) << back.text;
  EXPECT_NE(back.text.find(R"("channel":"live",)"), std::string::npos) << back.text;
}

TEST_F(Commands, DismissErrorDropsTheStoredErrorAndAlwaysPublishes) {
  start();
  // A stored job error alone makes the game's view state "error".
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) {
    t["mirandel"].job_error = UserError{.code = "diskSpace", .message = "The disk is full.", .retryable = true};
  });
  ASSERT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "error");
  // Cleared so the count below covers only the three dismiss calls.
  fixture_.app->clear_calls();
  EXPECT_EQ(call("dismiss_error", R"({"gameId":"mirandel"})"), ok("null"));
  EXPECT_FALSE(
      launcher_state(*launcher_).runtime.with([](const RuntimeTable& t) { return t.at("mirandel").job_error; }));
  // Nothing to drop, or a game nobody configured: published all the same.
  EXPECT_EQ(call("dismiss_error", R"({"gameId":"mirandel"})"), ok("null"));
  EXPECT_EQ(call("dismiss_error", R"({"gameId":"nope"})"), ok("null"));
  std::vector<std::string> published;
  for (const AppCall& c : calls_of(AppCallKind::Emit)) {
    if (c.event == "game-changed") published.push_back(c.payload);
  }
  // One publish per dismiss, including the one with nothing to drop and the unconfigured game. The
  // first already shows no error, and the third is a view of "nope".
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[0].find(R"("kind":"error")"), std::string::npos) << published[0];
  EXPECT_NE(published[2].find(R"("id":"nope")"), std::string::npos) << published[2];
}

TEST_F(Commands, InstallFolderCommandsFollowTheLinuxRules) {
  start();
  const std::string home = session_.home().string();
  EXPECT_EQ(call("suggest_install_dir", R"({"gameId":"nope"})"), err("unknown game 'nope'"));
  // A relative path is not refused outright: the check resolves, with a problem that suggests a
  // full path under the session's home.
  const test::Answer relative = call("check_install_dir", R"({"gameId":"mirandel","path":"Games/Mirandel"})");
  ASSERT_TRUE(relative.resolved);
  EXPECT_NE(relative.text.find(R"("problem":"Choose a full folder path, like )" + home + R"(/TarvoGames/Mirandel.",)"),
            std::string::npos)
      << relative.text;
  // A folder under the system's own tree is refused, the answer names a folder under home instead,
  // and no install folder is stored.
  const test::Answer system = call("choose_install_dir", R"({"gameId":"mirandel","path":"/usr/games/x","start":false})");
  EXPECT_EQ(system, err("The system protects this folder. Pick another one, for example " + home + "/TarvoGames."));
  EXPECT_FALSE(launcher_->install_dir("mirandel"));

  const fs::path folder = fixture_.data() / "Games" / "Mirandel";
  // A full folder path under the data folder is taken: the answer shows it as installDir, and the
  // launcher stores it.
  const test::Answer chosen =
      call("choose_install_dir", fmt::format(R"({{"gameId":"mirandel","path":"{}","start":false}})", folder.string()));
  ASSERT_TRUE(chosen.resolved) << chosen.text;
  EXPECT_NE(chosen.text.find(R"("installDir":")" + folder.string() + "\""), std::string::npos) << chosen.text;
  EXPECT_EQ(launcher_->install_dir("mirandel"), folder);
}

// A home folder named in Latin-1 cannot reach the page as the same text: the page would send
// back the name of another folder, which the check would then make. The suggestion says so.
TEST_F(Commands, NoSuggestionUnderAHomeFolderWhoseNameIsNotUtf8) {
  start();
  // The single escaped byte is not valid UTF-8 on its own, so this folder's name cannot be shown
  // as text.
  const fs::path home = session_.home() / "M\xFCller";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(call("suggest_install_dir", R"({"gameId":"mirandel"})"),
            err("This folder's name has letters the launcher can't show. Type or choose another folder."));
  ::setenv("HOME", session_.home().c_str(), 1);
  const test::Answer plain = call("suggest_install_dir", R"({"gameId":"mirandel"})");
  EXPECT_TRUE(plain.resolved) << plain.text;
}

TEST_F(Commands, TheFolderPickerAnswersTextOrNull) {
  start();
  struct Case {
    std::optional<std::string> picked;
    test::Answer answer;
  };
  // A picked path is answered as a JSON string, a cancelled picker as null. A path that is not
  // valid UTF-8 is also answered as null, not as an error.
  const Case cases[] = {{"/home/p/Games", ok(R"("/home/p/Games")")},
                        {std::nullopt, ok("null")},
                        {std::string("/home/p/\xff"), ok("null")}};
  for (const Case& c : cases) {
    fixture_.app->set_picker_answer(c.picked);
    EXPECT_EQ(call("pick_folder", R"({"title":"Install folder"})"), c.answer);
  }
  // The title given in the arguments reaches the desktop's folder picker unchanged.
  EXPECT_EQ(calls_of(AppCallKind::PickFolder).back().title, std::optional<std::string>("Install folder"));
}

TEST_F(Commands, TheOpenerGetsOnlyWebLinksEachAsOneArgument) {
  start();
  const std::string refused = "Only web links can be opened.";
  // The scheme check is strict: uppercase or mixed-case schemes, a single slash after the colon, a
  // bare scheme, a leading space, an empty text and any other scheme are all refused.
  for (const std::string url : {"HTTPS://a.test", "Http://a.test", "mailto:a@b.test", "/etc/passwd", "http:/a.test",
                                "http:", "file:///etc", "", " https://a.test", "javascript:alert(1)"}) {
    EXPECT_EQ(call("open_url", core::json::to_compact(std::map<std::string, std::string>{{"url", url}})), err(refused))
        << url;
  }
  // No refused URL ever reached the opener.
  EXPECT_TRUE(handed(AppCallKind::OpenUrl).empty());
  const std::vector<std::string> passed = {"https://a.test/x?q=1", "http://b.test",
                                           "https://a.test/$(touch /tmp/x);echo \"hi\" 'there'`id`"};
  for (const std::string& url : passed) {
    EXPECT_EQ(call("open_url", core::json::to_compact(std::map<std::string, std::string>{{"url", url}})), ok("null"));
  }
  EXPECT_EQ(handed(AppCallKind::OpenUrl), passed);
  // Makes the desktop's opener fail; its error text is passed on as the command's answer.
  fixture_.app->fail(AppCallKind::OpenUrl, "Could not open https://a.test: no handler");
  EXPECT_EQ(call("open_url", R"({"url":"https://a.test"})"), err("Could not open https://a.test: no handler"));
}

TEST_F(Commands, FoldersAndFilesReachTheOpenerOnlyWhenTheyExist) {
  start();
  // The system's text for a missing path, appended to each failure below.
  const std::string gone = ": No such file or directory (os error 2)";
  // No install folder stored, or an unknown game: both answer "not installed", without touching
  // the desktop.
  EXPECT_EQ(call("open_install_folder", R"({"gameId":"mirandel"})"), err("The game is not installed."));
  EXPECT_EQ(call("open_install_folder", R"({"gameId":"nope"})"), err("The game is not installed."));
  const fs::path game = fixture_.data() / "games" / "mirandel";
  launcher_->change_settings([&](Settings& s) { s.games["mirandel"].install_dir = game.string(); });
  // A stored folder that does not exist yet is handed to no one; the answer names it with the
  // system's reason.
  EXPECT_EQ(call("open_install_folder", R"({"gameId":"mirandel"})"), err("Could not open " + game.string() + gone));
  fs::create_directories(game);
  EXPECT_EQ(call("open_install_folder", R"({"gameId":"mirandel"})"), ok("null"));
  // The applications command on this platform names a folder that does not exist here, so it fails
  // the same way.
  EXPECT_EQ(call("open_applications"), err("Could not open /Applications" + gone));

  // The logs folder is made again when it was deleted.
  fs::remove_all(fixture_.data() / "logs");
  EXPECT_EQ(call("open_logs_folder"), ok("null"));
  EXPECT_TRUE(fs::is_directory(fixture_.data() / "logs"));
  // Only the two folders that existed reached the opener; the failed attempts left no call.
  EXPECT_EQ(handed(AppCallKind::OpenFolder), (std::vector<std::string>{game.string(), (fixture_.data() / "logs").string()}));

  // A file is shown in its folder, made absolute against the working folder.
  const fs::path report = fixture_.data() / "report.zip";
  test::write_file(report, "zip");
  // An empty path is refused before any lookup; a missing file is refused with the system's
  // reason.
  EXPECT_EQ(call("reveal_file", R"({"path":""})"), err("Nothing to show: the path is empty."));
  EXPECT_EQ(call("reveal_file", core::json::to_compact(std::map<std::string, std::string>{{"path", report.string() + "x"}})),
            err("Could not show " + report.string() + "x" + gone));
  const fs::path cwd = fs::current_path();
  // The working folder is changed only around the one call and set back at once, so later code
  // runs from the original folder.
  fs::current_path(fixture_.data());
  const test::Answer relative = call("reveal_file", R"({"path":"report.zip"})");
  fs::current_path(cwd);
  EXPECT_EQ(relative, ok("null"));
  // The file handed on is the absolute path, not the relative text that was sent.
  EXPECT_EQ(handed(AppCallKind::ShowFile), std::vector<std::string>{report.string()});
}

TEST_F(Commands, WindowButtonsFollowCloseToTrayAtEveryCall) {
  start();
  EXPECT_EQ(call("win_minimize"), ok("null"));
  // With closeToTray at its default, closing hides the main window and does not exit.
  EXPECT_EQ(call("win_close"), ok("null"));
  EXPECT_FALSE(fixture_.app->window_visible("main"));
  EXPECT_FALSE(fixture_.app->exit_requested());
  // The setting is read at each close: after this change the same button exits.
  ASSERT_TRUE(call("update_settings", R"({"patch":{"closeToTray":false}})").resolved);
  EXPECT_EQ(call("win_close"), ok("null"));
  // exit_requested() holds an exit code here; the close asks for exit 0.
  EXPECT_EQ(fixture_.app->exit_requested(), 0);
  std::vector<std::string> lines;
  for (const AppCall& c : fixture_.app->calls()) {
    // Publishes and tray menu or tooltip updates follow settings changes, so they are left out;
    // what remains is the window calls in order.
    if (c.kind != AppCallKind::Emit && c.kind != AppCallKind::SetTrayMenu && c.kind != AppCallKind::SetTrayTooltip) {
      lines.push_back(c.json());
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"window":"main","call":"minimize"})",
                                             R"({"window":"main","call":"webview","visible":false})",
                                             R"({"window":"main","call":"hide"})", R"({"exit":0})"}));
  // With the main window gone, minimising and quitting still answer null.
  fixture_.app->remove_window("main");
  EXPECT_EQ(call("win_minimize"), ok("null"));
  EXPECT_EQ(call("quit_app"), ok("null"));
}

// On a desktop without a tray the close button minimises: a hidden window could not come back.
TEST_F(Commands, WithoutATrayTheCloseButtonMinimises) {
  start();
  // Tray availability is process-wide, so it is switched back right after the call.
  set_tray_available(false);
  fixture_.app->clear_calls();
  EXPECT_EQ(call("win_close"), ok("null"));
  set_tray_available(true);
  EXPECT_FALSE(fixture_.app->exit_requested());
  std::vector<std::string> lines;
  for (const AppCall& c : fixture_.app->calls()) {
    if (c.kind != AppCallKind::Emit && c.kind != AppCallKind::SetTrayMenu && c.kind != AppCallKind::SetTrayTooltip) {
      lines.push_back(c.json());
    }
  }
  // The web view is hidden first, then the window is minimised; nothing is hidden and nothing
  // exits.
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"window":"main","call":"webview","visible":false})",
                                             R"({"window":"main","call":"minimize"})"}));
}

TEST_F(Commands, TheSettingsPatchClampsAndIsRefusedWhole) {
  start();
  // connections is clamped into 1..32: 0 is stored as 1, 64 as 32, and 8 is kept.
  for (const auto& [sent, stored] : {std::pair{0, 1}, {64, 32}, {8, 8}}) {
    const test::Answer answer = call("update_settings", fmt::format(R"({{"patch":{{"connections":{}}}}})", sent));
    ASSERT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(launcher_->settings().connections, static_cast<std::uint64_t>(stored));
    EXPECT_EQ(answer.text, launcher_->settings().serialize());
  }
  const Settings before = launcher_->settings();
  // onGameStart is compared case-sensitively, so "Tray" fails. The whole patch is refused: neither
  // connections nor the start-at-login switch is applied, and no autostart entry is written.
  EXPECT_EQ(call("update_settings", R"({"patch":{"onGameStart":"Tray","startWithWindows":true,"connections":3}})"),
            err("onGameStart must be tray, close or keep"));
  EXPECT_EQ(launcher_->settings(), before);
  EXPECT_FALSE(fs::exists(session_.config() / "autostart" / "tarvo-launcher.desktop"));
}

// A launcher run from a world-writable sticky folder (a download in /tmp) would have the next
// login start whatever another account puts there: the settings page's switch is answered with
// why and what to do, and nothing changes; the wizard's set-up still completes, with the switch
// off.
TEST_F(Commands, StartAtLoginFromAFolderOthersMayPutAProgramInIsAnsweredWithWhy) {
  start();
  const test::TempDir downloads;
  const fs::path sticky = downloads / "downloads";
  fs::create_directories(sticky);
  const fs::path program = sticky / "TarvoLauncher";
  test::write_file(program, "#!/bin/sh\n");
  // Mode 01777 makes the folder writable by everyone, with the sticky bit set.
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  // Makes the launcher take the program path as its own location when it judges where it runs
  // from.
  set_launch_identity({std::nullopt, std::nullopt, "", "", program});
  const fs::path entry = session_.config() / "autostart" / "tarvo-launcher.desktop";

  const Settings before = launcher_->settings();
  const test::Answer refused = call("update_settings", R"({"patch":{"startWithWindows":true}})");
  EXPECT_FALSE(refused.resolved);
  // The first folder on the way others may put a program in: the system's temporary folder, or
  // the sticky folder itself where that is closed.
  const std::string lead = "The launcher runs from ";
  ASSERT_TRUE(refused.text.starts_with(lead)) << refused.text;
  // The folder named in the refusal is the text between the fixed opening and ", where". It must
  // be a folder above the program.
  const std::string level = refused.text.substr(lead.size(), refused.text.find(", where") - lead.size());
  EXPECT_TRUE(program.string().starts_with(level + "/")) << refused.text;
  EXPECT_EQ(refused.text, lead + level +
                              ", where other people on this computer can put their own program (everyone may write to " +
                              level + "). Move it to a folder of your own, then turn this on.");
  EXPECT_EQ(launcher_->settings(), before);
  EXPECT_FALSE(fs::exists(entry));

  // The set-up still completes, but with the start-at-login switch left off and no entry written.
  const test::Answer done = call("complete_setup", R"({"startWithWindows":true})");
  ASSERT_TRUE(done.resolved) << done.text;
  EXPECT_TRUE(launcher_->settings().setup_done);
  EXPECT_FALSE(launcher_->settings().start_with_windows);
  EXPECT_FALSE(fs::exists(entry));
  // The launch identity is process-wide, so it is reset for the tests that follow.
  set_launch_identity({});
}

// Tickets with report keys on disk, and a loopback report server.
class TicketCommands : public Commands {
 protected:
  // Both ticket keys start with this text, and expect_no_key looks for its first six characters.
  static constexpr const char* kKey = "c0ffee0123456789abcdef0123456789";

  void write_tickets() {
    TicketFile content;
    for (const char* id : {"R-1", "R-2"}) {
      Ticket t;
      t.id = id;
      t.game_id = "mirandel";
      t.category = "crash";
      t.category_label = "The game crashes";
      // The two tickets differ in created_at by the digit in their id.
      t.created_at = std::string("2026-12-0") + (id[2] == '1' ? "1" : "2") + "T10:00:00Z";
      t.status = "new";
      content.tickets.push_back(t);
      // Each key is the first 30 characters of kKey, the id's digit and "0": 32 characters,
      // sharing the prefix the checks look for.
      content.keys[id] = std::string(kKey).substr(0, 30) + id[2] + "0";
    }
    // Written straight to tickets.json after start, not through any command.
    test::write_file(fixture_.data() / "tickets.json", core::json::to_compact(content));
  }

  void expect_no_key(const test::Answer& answer) const {
    // A key is shown by the shared prefix anywhere in the answer text.
    EXPECT_EQ(answer.text.find("c0ffee"), std::string::npos) << answer.text;
  }

  test::HttpServer server_;
};

TEST_F(TicketCommands, NoTicketAnswerCarriesAReportKey) {
  fixture_.config.report_api = ReportApi{server_.url() + "/upload", server_.url() + "/status", server_.url() + "/answer"};
  start();
  write_tickets();
  // Both tickets get the status "investigating", so a forced refresh lists both as changed.
  server_.always("/status", test::Reply::status(200, R"({"error":false,"status":"investigating"})"));
  const test::Answer listed = call("report_tickets");
  ASSERT_TRUE(listed.resolved) << listed.text;
  EXPECT_NE(listed.text.find(R"("id":"R-1")"), std::string::npos);
  const test::Answer refreshed = call("refresh_tickets", R"({"force":true})");
  ASSERT_TRUE(refreshed.resolved) << refreshed.text;
  EXPECT_NE(refreshed.text.find(R"("changed":["R-1","R-2"])"), std::string::npos) << refreshed.text;
  // An id that is not stored ("nope") is skipped; the call still resolves.
  const test::Answer seen = call("mark_tickets_seen", R"({"ids":["R-1","nope"]})");
  ASSERT_TRUE(seen.resolved) << seen.text;
  server_.always("/answer", test::Reply::status(200, R"({"error":false})"));
  // Text padded with spaces is taken; the answer is the answered ticket, starting with its id.
  const test::Answer answered = call("answer_ticket", R"({"ticketId":"R-2","text":"  thanks  ","attachLogs":false})");
  ASSERT_TRUE(answered.resolved) << answered.text;
  EXPECT_EQ(answered.text.rfind(R"({"id":"R-2",)", 0), 0u) << answered.text;
  for (const test::Answer& answer : {listed, refreshed, seen, answered}) expect_no_key(answer);
  // Keys are left out of answers but kept in the file, where later requests need them.
  EXPECT_NE(test::read_file(fixture_.data() / "tickets.json").find("c0ffee"), std::string::npos) << "the keys stay kept";
}

TEST_F(TicketCommands, ReportAndAnswerArgumentsAndRefusals) {
  start();
  const std::string input = "invalid argument `input` of command report_problem: ";
  struct Case {
    const char* command;
    const char* args;
    test::Answer answer;
  };
  // Malformed input is refused while parsing the arguments, with the argument's and the command's
  // names. An unknown game is refused with its name. answer_ticket is refused without a configured
  // report API. A missing attachLogs is refused before the API check.
  const Case cases[] = {
      {"report_problem", R"({"gameId":"mirandel","input":{"description":"d"}})", err(input + "missing field `category`")},
      {"report_problem", R"({"gameId":"mirandel","input":{"category":"crash","category":"x"}})",
       err(input + "duplicate field `category`")},
      {"report_problem", R"({"gameId":"mirandel","input":"crash"})",
       err(input + R"(invalid type: string "crash", expected struct ReportInput)")},
      {"report_problem", R"({"gameId":"mirandel"})", err(input + "missing required key `input`")},
      {"report_problem", R"({"gameId":"x","input":["crash"]})", err("unknown game 'x'")},
      {"answer_ticket", R"({"ticketId":"R-1","text":"hi","attachLogs":false})",
       err("Reports can't be answered from this launcher.")},
      {"answer_ticket", R"({"ticketId":"R-1","text":"hi"})",
       err("invalid argument `attachLogs` of command answer_ticket: missing required key `attachLogs`")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
}

TEST_F(TicketCommands, AnEmptyAnswerNeedsLogs) {
  fixture_.config.report_api = ReportApi{server_.url() + "/upload", server_.url() + "/status", server_.url() + "/answer"};
  start();
  write_tickets();
  // Text of only spaces counts as empty; without logs attached it is refused.
  EXPECT_EQ(call("answer_ticket", R"({"ticketId":"R-1","text":"  ","attachLogs":false})"), err("Write an answer first."));
  // An id not in the stored tickets is refused with its own sentence.
  EXPECT_EQ(call("answer_ticket", R"({"ticketId":"R-9","text":"hi","attachLogs":false})"),
            err("This report isn't on this computer any more."));
}

TEST_F(TicketCommands, TheRefreshIsThrottledForgetsUnknownReportsAndFollowsTheChangeRule) {
  fixture_.config.report_api = ReportApi{server_.url() + "/upload", server_.url() + "/status", server_.url() + "/answer"};
  start();
  // The layer is given a store on the fixture's clock, so the refresh throttle can be driven by
  // advancing that clock; it is set before the tickets are written.
  layer_.tickets = std::make_shared<TicketStore>(fixture_.data() / "tickets.json", fixture_.clock);
  layer_.shared->set_tickets(layer_.tickets);
  write_tickets();
  // The scripted answers are served in order: a 404 for the first status request, then a new
  // status carrying only a player message.
  server_.script("/status", {test::Reply::status(404, R"({"error":true})"),
                             test::Reply::status(200, R"({"error":false,"status":"new","messages":[{"from":"player"}]})")});
  const test::Answer first = call("refresh_tickets", R"({"force":false})");
  ASSERT_TRUE(first.resolved) << first.text;
  // R-1 (asked first) is unknown to the server and forgotten; R-2 only gained a player message.
  EXPECT_EQ(first.text.find(R"("id":"R-1")"), std::string::npos) << first.text;
  EXPECT_NE(first.text.find(R"("changed":[])"), std::string::npos) << first.text;
  // One status request per ticket on the first refresh.
  EXPECT_EQ(server_.requests("/status").size(), 2u);
  // Ten seconds later, a refresh that is not forced answers without asking the server again.
  fixture_.clock.advance(std::chrono::seconds(10));
  EXPECT_NE(call("refresh_tickets", R"({"force":false})").text.find(R"("changed":[])"), std::string::npos);
  EXPECT_EQ(server_.requests("/status").size(), 2u) << "within the minute nothing is asked";
}

}  // namespace
}  // namespace tarvo::launcher::commands
