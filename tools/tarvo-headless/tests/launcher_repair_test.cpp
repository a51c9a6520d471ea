// `tarvo-headless launcher` killed during a repair: a new start offers the repair again (the view
// shows it paused), resuming it mends the damaged file, and cancelling it ends the offer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "game_server.hpp"
#include "http_server.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/platform/system.hpp"
#include "tarvo/testing/tool_process.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// One game for the launcher configuration; `folderName` is the folder name that the install paths
// below use.
constexpr std::string_view kGames = R"([{"id":"mirandel","name":"Mirandel","folderName":"Mirandel"}])";
// The live build's files. `game_files` reads back exactly these paths, so a file added here is
// checked both after the install and after the repair.
const test::Files kFiles = {{"game.bin", "game v1"}, {"data/a.bin", "alpha"}, {"data/b.bin", "beta"}};

// Every start of the driver in a case uses the same configuration and data folder, so settings and
// job state saved by one start are what the next start reads.
std::vector<std::string> driver_args(const fs::path& dir) {
  return {"launcher", "--config", (dir / "launcher.json").string(), "--data", (dir / "data").string()};
}

// Reads only the paths that `kFiles` names, so any other entry in `folder` has no effect on the
// comparison with `kFiles`.
std::map<std::string, std::string> game_files(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& [path, content] : kFiles) tree[path] = test::read_file(folder / path);
  return tree;
}

// The repair is held at a request of its download (its manifest before it checked anything, or
// the damaged file's chunk once it found it) and the driver killed there. The file is damaged at
// its own size, so only the repair's reading tells it.
TEST(LauncherRepair, ARepairKilledBeforeItEndsIsOfferedAgainByTheNextStart) {
  test::GameServer server;
  // The returned reference carries the manifest, which the loop below uses to find the object path
  // of one of `data/b.bin`'s chunks.
  const pack::ManifestRef build = server.build("b1", kFiles);
  server.publish("live", "b1");
  std::string chunk;
  // Takes the first chunk listed for `data/b.bin`; `at(0)` throws if that file lists no chunks,
  // and `chunk` stays empty if no file has that path, which the assertion below catches.
  for (const core::ManifestFile& file : build.manifest.files) {
    if (file.path == "data/b.bin") chunk = "/" + core::chunk_object_path("mirandel", build.manifest.chunks[file.chunks.at(0)].id);
  }
  ASSERT_FALSE(chunk.empty());
  // The leading slash makes this the request path that the mirror counts and matches.
  const std::string manifest = "/" + core::manifest_path("mirandel", platform::platform_word(), "b1");
  // One place to hold the repair, and whether the next start cancels the repair or resumes it.
  struct Case {
    const char* name;
    std::string held;
    bool cancel;  // the player cancels the offered repair instead of resuming it
  };
  const Case cases[] = {
      {"held at the manifest", manifest, false},
      {"held at the damaged file's chunk", chunk, false},
      {"held at the manifest, then cancelled", manifest, true},
  };
  // Each case gets its own folder and mirror, so one case's install, saved state and request
  // counts never reach the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::HttpServer mirror(server.root());
    test::write_file(dir / "launcher.json", server.launcher_config(kGames, mirror.url()));
    fs::create_directories(dir / "data");
    const fs::path game = dir / "games" / "Mirandel";
    const auto folder_text = core::json::to_compact(game.string());
    const test::ToolResult installed = test::run_tool_with_input(
        TARVO_HEADLESS_EXE, driver_args(dir.path()),
        fmt::format("[\"choose_install_dir\",\"mirandel\",{},true]\n[\"wait\",\"job-finished\",60]\n", folder_text));
    ASSERT_EQ(installed.status, 0) << installed.err;
    ASSERT_EQ(game_files(game), kFiles);
    // "BETA" is as long as "beta", so the file keeps its size and only reading its bytes shows the
    // damage.
    test::write_file(game / "data" / "b.bin", "BETA");

    // Each request for the held path stalls for 10 s and is then dropped, which keeps the repair
    // waiting at that request while the driver is killed.
    mirror.always(c.held, test::Reply::hang_up().stall_before(std::chrono::seconds(10)));
    // The count before the start lets the loop below notice the repair's own request, as distinct
    // from earlier ones such as the install's.
    const std::size_t asked_before = mirror.count(c.held);
    // The 600 s wait outlasts the test's 60 s limit, so the driver is still waiting for the job
    // when the kill comes.
    test::write_file(dir / "repair.txt", "[\"start_repair\",\"mirandel\"]\n[\"wait\",\"job-finished\",600]\n");
    test::ToolProcess run(TARVO_HEADLESS_EXE, driver_args(dir.path()), dir / "repair.txt");
    // Polls every millisecond until the driver exits, the mirror sees a new request for the held
    // path, or 60 s pass; the assertions after the loop say which one stopped it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<test::ToolResult> ended;
    while (!(ended = run.poll()) && mirror.count(c.held) == asked_before &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // `ended` holds a value only when the driver exited on its own, and only then is it
    // dereferenced for the message.
    ASSERT_FALSE(ended) << "the driver ended before the repair asked for " << c.held << ": " << ended->out
                        << ended->err;
    ASSERT_GT(mirror.count(c.held), asked_before) << "the repair did not ask for " << c.held << " within 60 s";
    // SIGKILL gives the driver no chance to finish or tidy up, so the next start sees exactly what
    // the repair left behind.
    run.signal(SIGKILL);
    EXPECT_TRUE(run.wait().signalled());
    // Serving the path again lets a resumed repair download what it needs at the next start.
    mirror.always(c.held, test::Reply::serve());
    EXPECT_EQ(test::read_file(game / "data" / "b.bin"), "BETA") << "the kill came before the file was mended";

    // Cancel answers refresh, cancel_job and refresh (3 answers); resume adds a wait (4 answers),
    // which the size check below counts.
    const std::string next = c.cancel ? "[\"cancel_job\",\"mirandel\"]\n"
                                      : "[\"resume_job\",\"mirandel\"]\n[\"wait\",\"job-finished\",60]\n";
    const test::ToolResult again = test::run_tool_with_input(
        TARVO_HEADLESS_EXE, driver_args(dir.path()),
        "[\"refresh_game\",\"mirandel\"]\n" + next + "[\"refresh_game\",\"mirandel\"]\n");
    ASSERT_EQ(again.status, 0) << again.err;
    const std::vector<std::string> answers = test::answers_of(again.out);
    ASSERT_EQ(answers.size(), c.cancel ? 3u : 4u) << again.out;
    // The first refresh of the new start must already offer the killed repair as a paused job.
    EXPECT_NE(answers[0].find(R"("state":{"kind":"paused","job":"repair")"), std::string::npos) << answers[0];
    EXPECT_NE(answers.back().find(R"("state":{"kind":"ready","installedVersion":"b1"})"), std::string::npos)
        << answers.back();
    // A cancelled repair leaves the damaged bytes in place while the view still reports ready; a
    // third start confirms the offer does not come back.
    if (c.cancel) {
      EXPECT_EQ(answers[1], R"({"op":"cancel_job","ok":null})");
      EXPECT_EQ(test::read_file(game / "data" / "b.bin"), "BETA") << "the player chose not to repair";
      const test::ToolResult later = test::run_tool_with_input(TARVO_HEADLESS_EXE, driver_args(dir.path()),
                                                               "[\"refresh_game\",\"mirandel\"]\n");
      ASSERT_EQ(later.status, 0) << later.err;
      EXPECT_NE(later.out.find(R"("state":{"kind":"ready","installedVersion":"b1"})"), std::string::npos)
          << "a cancelled repair is not offered again: " << later.out;
    } else {
      // On resume, the wait must succeed, a repair report must appear in the output, and every
      // file must match the build again.
      EXPECT_EQ(answers[2], R"({"op":"wait","ok":true})") << again.err;
      EXPECT_NE(again.out.find(R"("kind":"repair","report":{)"), std::string::npos) << again.out;
      EXPECT_EQ(game_files(game), kFiles);
    }
  }
}

}  // namespace
}  // namespace tarvo::launcher
