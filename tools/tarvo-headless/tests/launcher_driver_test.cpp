// `tarvo-headless launcher` from outside: operations on standard input, handle calls and
// answers as JSON lines on standard output, and its exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "apply_support.hpp"
#include "game_server.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/pack/sign.hpp"
#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The configured cdn folder dir_/server is never created, and the generated key is used only for
// its public half. Tests that need a real server rewrite the file with write_config_for.
class LauncherDriver : public ::testing::Test {
 protected:
  LauncherDriver() {
    const pack::SigningKey key = pack::SigningKey::generate("k1");
    test::write_file(config_file(),
                     R"({"cdn":[")" + (dir_ / "server").string() + R"("],"trustedKeys":[{"kid":"k1","public":")" +
                         key.public_base64() +
                         R"("}],"games":[{"id":"mirandel","name":"Mirandel","folderName":"Mirandel"},)"
                         R"({"id":"solace","name":"Solace","folderName":"Solace"}]})");
    fs::create_directories(data());
  }

  fs::path config_file() const { return dir_ / "launcher.json"; }
  fs::path data() const { return dir_ / "data"; }

  test::ToolResult run(std::string_view input, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"launcher", "--config", config_file().string(), "--data", data().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run_tool_with_input(TARVO_HEADLESS_EXE, args, input);
  }

  // Empty lines between newlines are kept; a trailing newline adds no empty last element because
  // the loop stops once start reaches the size.
  static std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      result.push_back(out.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return result;
  }

  TempDir dir_;
};

// Before any check the view is in the checking state with nulls, and the run writes nothing to the
// data folder but the lock file.
TEST_F(LauncherDriver, ViewPrintsTheUncheckedViewAndLeavesOnlyTheLockFileInTheDataFolder) {
  const test::ToolResult result = run(R"(["view","mirandel"])" "\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines(result.out),
            std::vector<std::string>{
                R"({"op":"view","ok":{"id":"mirandel","name":"Mirandel","tagline":"","channel":"live",)"
                R"("pinnedBuild":null,"qaNewer":null,"installDir":null,"installed":null,"latest":null,)"
                R"("state":{"kind":"checking"},"maintenance":null,"notice":null,"links":{},)"
                R"("content":{"studio":"","hideStudio":false,"hideTagline":false,"keyArt":null,"keyArtFocus":null,)"
                R"("logo":null,"railIcon":null,"setupArt":null,"welcomeTitle":"","welcomeBody":"","accent":null},)"
                R"("extraGames":0,"moveNote":null}})"});
  EXPECT_EQ(fs::directory_iterator(data())->path().filename(), "launcher.lock");
  // A count of one makes the first entry checked just above the only entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
}

// The first publish prints the event, the tray menu, the tooltip and the answer. The second prints
// only the event and the answer, so out[4] and out[5] repeat out[0] and out[3].
TEST_F(LauncherDriver, TwoPublicationsOfTheFirstGameTouchTheTrayOnce) {
  const test::ToolResult result = run("[\"publish\",\"mirandel\"]\n[\"publish\",\"mirandel\"]\n");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> out = lines(result.out);
  ASSERT_EQ(out.size(), 6u) << result.out;
  // The event goes out at once; the tray follows on the publisher's thread.
  EXPECT_TRUE(out[0].starts_with(R"({"emit":"game-changed","payload":{"id":"mirandel",)")) << out[0];
  EXPECT_EQ(out[1],
            R"({"tray":"menu","items":[{"id":"open","text":"Open Tarvo Launcher","enabled":true},)"
            R"({"id":"play","text":"Play Mirandel","enabled":false},{"separator":true},)"
            R"({"id":"check","text":"Check for updates","enabled":true},{"separator":true},)"
            R"({"id":"quit","text":"Quit","enabled":true}]})");
  EXPECT_EQ(out[2], R"({"tray":"tooltip","text":"Tarvo Launcher"})");
  EXPECT_EQ(out[3], R"({"op":"publish","ok":null})");
  EXPECT_EQ(out[4], out[0]);
  EXPECT_EQ(out[5], out[3]);
}

// Every call is printed as it comes, and none is kept: a driver that runs for hours would
// otherwise hold each one.
TEST_F(LauncherDriver, HandleCallsArePrintedAndNotKept) {
  const test::ToolResult result =
      run("[\"publish\",\"mirandel\"]\n[\"show_main\"]\n[\"kept_calls\"]\n", {"--main", "hidden"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> out = lines(result.out);
  // Ten lines: four from publish, the four main-window calls from show_main plus its answer, then
  // the kept_calls answer reporting that none of them were held.
  ASSERT_EQ(out.size(), 10u) << result.out;
  EXPECT_EQ(out.back(), R"({"op":"kept_calls","ok":0})");
}

// With --no-tray, publish prints only the event and its answer. A wait of 0 seconds still consumes
// the event already queued. The 0.05-second wait then finds nothing left and times out.
TEST_F(LauncherDriver, WaitConsumesOneEmissionEach) {
  const test::ToolResult result = run(
      "[\"publish\",\"solace\"]\n[\"wait\",\"game-changed\",0]\n[\"wait\",\"game-changed\",0.05]\n[\"sleep\",1]\n",
      {"--no-tray"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> out = lines(result.out);
  ASSERT_EQ(out.size(), 5u) << result.out;
  EXPECT_EQ(out[2], R"({"op":"wait","ok":true})");
  EXPECT_EQ(out[3], R"({"op":"wait","error":"timed out"})");
  EXPECT_EQ(out[4], R"({"op":"sleep","ok":null})");
}

TEST_F(LauncherDriver, ShowMainReachesTheMainWindowWhenThereIsOne) {
  // Without a main window, show_main still answers ok and prints no window calls.
  const test::ToolResult none = run("[\"show_main\"]\n", {"--main", "none"});
  EXPECT_EQ(lines(none.out), std::vector<std::string>{R"({"op":"show_main","ok":null})"});
  const test::ToolResult hidden = run("[\"show_main\"]\n", {"--main", "hidden"});
  // A hidden main window is unminimized, shown, has its webview made visible and is focused, in
  // that order.
  EXPECT_EQ(lines(hidden.out), (std::vector<std::string>{
                                   R"({"window":"main","call":"unminimize"})",
                                   R"({"window":"main","call":"show"})",
                                   R"({"window":"main","call":"webview","visible":true})",
                                   R"({"window":"main","call":"focus"})",
                                   R"({"op":"show_main","ok":null})",
                               }));
}

TEST_F(LauncherDriver, MediaAnswersTheSchemesStatusHeadersAndLength) {
  // The file sits in data/media under a 64-character name. The "?x=1" query is ignored when it is
  // served, the type comes from the .webp extension, and length 5 is the size of "12345".
  const std::string name = std::string(64, 'c') + ".webp";
  test::write_file(data() / "media" / name, "12345");
  const test::ToolResult result = run("[\"media\",\"/" + name + "?x=1\"]\n[\"media\",\"/missing.png\"]\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines(result.out),
            (std::vector<std::string>{
                R"({"op":"media","ok":{"status":200,"headers":[["Content-Type","image/webp"],)"
                R"(["Cache-Control","public, max-age=31536000, immutable"]],"length":5}})",
                R"({"op":"media","ok":{"status":404,"headers":[],"length":0}})",
            }));
}

// A configuration over a packed and signed server folder.
void write_config_for(const fs::path& file, const test::GameServer& server) {
  // launcher_config supplies the server's cdn and trusted key; this only passes the games list.
  test::write_file(file, server.launcher_config(R"([{"id":"mirandel","name":"Mirandel","folderName":"Mirandel"},)"
                                                R"({"id":"solace","name":"Solace","folderName":"Solace"}])"));
}

// Only one build is published on live, so the config's mirandel gets a checked notInstalled state
// while solace gets a retryable notPublished error.
TEST_F(LauncherDriver, RefreshGameAnswersTheCheckedView) {
  test::GameServer server;
  const pack::ManifestRef build = server.build("b1", {{"game.bin", "game"}});
  server.publish("live", "b1");
  write_config_for(config_file(), server);
  const test::ToolResult result = run("[\"refresh_game\",\"mirandel\"]\n[\"refresh_game\",\"solace\"]\n");
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> answers;
  for (const std::string& line : lines(result.out)) {
    if (line.starts_with(R"({"op":)")) answers.push_back(line);
  }
  ASSERT_EQ(answers.size(), 2u) << result.out;
  std::uint64_t stored = 0;
  // As the expected state shows, downloadBytes is the sum of the stored chunk sizes and
  // installBytes is the manifest's total_size.
  for (const auto& chunk : build.manifest.chunks) stored += chunk.stored;
  EXPECT_NE(answers[0].find(fmt::format(
                R"("state":{{"kind":"notInstalled","latestVersion":"b1","installBytes":{},"downloadBytes":{}}})",
                build.manifest.total_size, stored)),
            std::string::npos)
      << answers[0];
  EXPECT_NE(answers[1].find(R"("state":{"kind":"error","message":"This game is not available on this channel yet.",)"
                            R"("code":"notPublished","retryable":true,"job":null})"),
            std::string::npos)
      << answers[1];
}

TEST_F(LauncherDriver, ChoosingAFolderWithStartInstallsTheGame) {
  test::GameServer server;
  server.build("b1", {{"game.bin", test::random_text(300000, 7)}, {"data/a.bin", test::random_text(200000, 8)}});
  server.publish("live", "b1");
  write_config_for(config_file(), server);
  const fs::path game = dir_ / "games" / "Mirandel";
  // The trailing true makes choose_install_dir start the install. The wait then allows up to 60
  // seconds for job-finished before view is asked again.
  const test::ToolResult result = run(fmt::format("[\"choose_install_dir\",\"mirandel\",{},true]\n"
                                                  "[\"wait\",\"job-finished\",60]\n[\"view\",\"mirandel\"]\n",
                                                  core::json::to_compact(game.string())));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> out = lines(result.out);
  std::vector<std::string> answers;
  bool installing = false;
  for (const std::string& line : out) {
    if (line.starts_with(R"({"op":)")) answers.push_back(line);
    // installing becomes true once any tooltip line reports an install in progress, and it stays
    // true.
    installing = installing || line.find(R"("tray":"tooltip","text":"Tarvo Launcher · Installing )") != std::string::npos;
  }
  ASSERT_EQ(answers.size(), 3u) << result.out;
  EXPECT_TRUE(answers[0].starts_with(R"({"op":"choose_install_dir","ok":{)")) << answers[0];
  EXPECT_EQ(answers[1], R"({"op":"wait","ok":true})");
  EXPECT_NE(answers[2].find(R"("state":{"kind":"ready","installedVersion":"b1"})"), std::string::npos) << answers[2];
  EXPECT_TRUE(installing) << result.out;
  EXPECT_TRUE(fs::exists(game / "game.bin"));
}

TEST_F(LauncherDriver, ListedVolumesStandInForTheMachinesDrives) {
  const std::string games = core::json::to_compact(dir_.path().string());
  // The --volumes file stands in for the machine's drives. "mount" is reported as root, and a
  // missing label becomes "".
  test::write_file(dir_ / "volumes.json",
                   fmt::format(R"([{{"mount":"/","freeBytes":100,"totalBytes":200}},)"
                               R"({{"mount":{},"label":"Games","freeBytes":5000000000,"totalBytes":9000000000}}])",
                               games));
  const std::string folder = core::json::to_compact((dir_ / "Mirandel").string());
  const test::ToolResult result =
      run(fmt::format("[\"list_drives\"]\n[\"check_install_dir\",\"mirandel\",{}]\n"
                      "[\"start_install\",\"mirandel\"]\n[\"suggest_install_dir\",\"nope\"]\n",
                      folder),
          {"--volumes", (dir_ / "volumes.json").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> answers;
  for (const std::string& line : lines(result.out)) {
    if (line.starts_with(R"({"op":)")) answers.push_back(line);
  }
  ASSERT_EQ(answers.size(), 4u) << result.out;
  EXPECT_EQ(answers[0], fmt::format(R"({{"op":"list_drives","ok":[{{"root":"/","label":"","freeBytes":100,)"
                                    R"("totalBytes":200}},{{"root":{},"label":"Games","freeBytes":5000000000,)"
                                    R"("totalBytes":9000000000}}]}})",
                                    games));
  // The folder lies under both "/" and dir_, and the dir_ volume's 5000000000 free bytes are
  // reported, so the more specific mount wins.
  EXPECT_NE(answers[1].find(fmt::format(R"("path":{},"freeBytes":5000000000,"requiredBytes":0,)", folder)),
            std::string::npos)
      << answers[1];
  EXPECT_FALSE(fs::exists(dir_ / "Mirandel")) << "the check leaves no folder behind";
  // Checking a folder does not choose it, so start_install is still refused.
  EXPECT_EQ(answers[2], R"({"op":"start_install","error":"Choose an install folder first."})");
  EXPECT_EQ(answers[3], R"({"op":"suggest_install_dir","error":"unknown game 'nope'"})");
}

TEST_F(LauncherDriver, PeriodicChecksPublishWithoutAnyOperation) {
  test::GameServer server;
  server.build("b1", {{"game.bin", "game"}});
  server.publish("live", "b1");
  write_config_for(config_file(), server);
  // --periodic makes checks run with no operation; the wait allows 60 seconds for their
  // game-changed event.
  const test::ToolResult result = run("[\"wait\",\"game-changed\",60]\n[\"tray_check\"]\n", {"--periodic"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> out = lines(result.out);
  // Searched anywhere, since event and tray lines can come before the answer.
  EXPECT_NE(std::find(out.begin(), out.end(), R"({"op":"wait","ok":true})"), out.end()) << result.out;
  EXPECT_EQ(out.back(), R"({"op":"tray_check","ok":null})");
}

TEST_F(LauncherDriver, ABadLineEndsWithStatus2AfterWhatCameBefore) {
  for (const std::string bad : {R"(["launch","mirandel"])", R"(["view",5])", R"(["view"])",
                                R"(["view","a","b"])", R"({"op":"view"})", R"(["view","mirandel")"}) {
    const test::ToolResult result = run(R"(["sleep",0])" "\n" + bad + "\n" R"(["sleep",0])" "\n");
    EXPECT_EQ(result.status, 2) << bad;
    EXPECT_EQ(lines(result.out), std::vector<std::string>{R"({"op":"sleep","ok":null})"}) << bad;
    EXPECT_NE(result.err.find("line 2"), std::string::npos) << result.err;
  }
}

TEST_F(LauncherDriver, TheWindowsOptionTakesNoneX11OrAFakeFolder) {
  // Accepted forms are "none", "x11" and "fake:" followed by a folder.
  for (const std::string& good : std::vector<std::string>{"none", "x11", "fake:" + (dir_ / "windows").string()}) {
    const test::ToolResult result = run(R"(["sleep",0])" "\n", {"--windows", good});
    EXPECT_EQ(result.status, 0) << good << ": " << result.err;
  }
  // An unknown backend, "fake:" without a folder, an empty value, or the option given twice are
  // all usage errors.
  for (const std::string bad : {"wayland", "fake:", ""}) {
    const test::ToolResult result = run("", {"--windows", bad});
    EXPECT_EQ(result.status, 2) << bad;
  }
  EXPECT_EQ(run("", {"--windows", "none", "--windows", "x11"}).status, 2);
}

TEST_F(LauncherDriver, AConfigurationOrStartUpFailureEndsWithStatus1) {
  // Unparsable JSON fails before start-up, with the reader's text prefixed by "launcher config:".
  test::write_file(config_file(), "{");
  const test::ToolResult broken = run("");
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("launcher config: EOF while parsing")) << broken.err;

  // This file parses, but a cdn entry that is only a space does not count as a download location,
  // so start-up is refused.
  test::write_file(config_file(),
                   R"({"cdn":[" "],"trustedKeys":[{"kid":"k","public":"AAAA"}],)"
                   R"("games":[{"id":"mirandel","name":"Mirandel","folderName":"Mirandel"}]})");
  const test::ToolResult refused = run("");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "invalid data: no download location configured\n");
}

// The listing never prints the stored keys. Marking seen ignores the unknown R-9 and rewrites the
// file sorted newest first, so R-2 comes before R-1. A plain string instead of a list is refused.
TEST_F(LauncherDriver, TicketsAreListedWithoutKeysAndMarkedSeenInTheFile) {
  test::write_file(data() / "tickets.json",
                   R"({"tickets":[{"id":"R-1","gameId":"mirandel","category":"crash","categoryLabel":"The game crashes",)"
                   R"("createdAt":"2026-12-01T10:00:00Z","unread":true},)"
                   R"({"id":"R-2","gameId":"mirandel","category":"other","categoryLabel":"Something else",)"
                   R"("createdAt":"2026-12-02T10:00:00Z","unread":true}],"keys":{"R-1":"secret-key-1"}})");
  const test::ToolResult result =
      run(R"(["report_tickets"])" "\n" R"(["mark_tickets_seen",["R-1","R-9"]])" "\n" R"(["mark_tickets_seen","R-1"])" "\n");
  EXPECT_EQ(result.status, 0) << result.err;
  const auto out = lines(result.out);
  ASSERT_EQ(out.size(), 3u) << result.out;
  EXPECT_TRUE(out[0].starts_with(R"({"op":"report_tickets","ok":[{"id":"R-1",)")) << out[0];
  EXPECT_NE(out[0].find(R"("id":"R-2")"), std::string::npos);
  // Saving sorts newest first; only R-1 was seen.
  EXPECT_TRUE(out[1].starts_with(R"({"op":"mark_tickets_seen","ok":[{"id":"R-2",)")) << out[1];
  EXPECT_NE(out[1].find(R"("unread":true},{"id":"R-1",)"), std::string::npos) << out[1];
  EXPECT_TRUE(out[1].ends_with(R"("unread":false}]})")) << out[1];
  EXPECT_TRUE(out[2].starts_with(R"({"op":"mark_tickets_seen","error":"ids: invalid type)")) << out[2];
  EXPECT_EQ(result.out.find("secret-key-1"), std::string::npos);
  const std::string file = test::read_file(data() / "tickets.json");
  // The keys stay in the file after the rewrite.
  EXPECT_NE(file.find("secret-key-1"), std::string::npos);
  // The rewritten file can be read and written by its owner only.
  EXPECT_EQ(fs::status(data() / "tickets.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tarvo::launcher
