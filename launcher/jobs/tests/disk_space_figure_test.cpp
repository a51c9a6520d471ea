// The room a full disk asks the player to free: a disk that fills up while an install downloads
// names the space the next start's check needs, margin and all, so that freeing what the
// sentence says is enough for Retry. A real small disk (a tmpfs) holds the game's folder and the
// builds come from a loopback HTTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "launcher_state.hpp"
#include "game_builds.hpp"
#include "http_server.hpp"
#include "launcher_fixture.hpp"
#include "signed_server.hpp"
#include "small_data_disk.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// Bytes that do not compress, so the download is as large as the files.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// "about 67.2 MB" in bytes, read as the desktop's file manager counts them (a megabyte is 10^6
// bytes). The figure is taken at its word: it must be enough as written.
std::uint64_t figure_in(const std::string& message) {
  static const std::regex kFigure(R"(needs about ([0-9]+)(?:\.([0-9]))? (B|kB|MB|GB|TB) more)");
  std::smatch match;
  if (!std::regex_search(message, match, kFigure)) return 0;
  const std::string unit = match[3];
  const std::uint64_t scale = unit == "B"    ? 1
                              : unit == "kB" ? 1'000
                              : unit == "MB" ? 1'000'000
                              : unit == "GB" ? 1'000'000'000
                                             : 1'000'000'000'000;
  const std::uint64_t tenths = std::stoull(match[1]) * 10 + (match[2].matched ? std::stoull(match[2]) : 0);
  return tenths * scale / 10;
}

TEST(DiskSpaceFigure, FreeingWhatAFullDiskAsksForIsEnoughForRetry) {
  test::TempDir root;
  const fs::path folder = root.path() / "disk";
  fs::create_directories(folder);
  // Room for the job's margin and the game, with little to spare.
  const test::SmallDataDisk disk(folder, 0, std::to_string(kJobDiskMargin / (1024 * 1024) + 4) + "m");
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << disk.why();

  test::SignedServer server;
  server.context(test::ServedBy::Http);
  test::HttpServer& http = *server.http();
  const std::string platform(platform::platform_word());
  const test::Files files = {{"bin/game", "game"}, {"data/a.bin", noise(600 * 1024, 1)}, {"data/b.bin", noise(600 * 1024, 2)}};
  pack::BuildSpec spec = test::build_spec("b1", files);
  spec.exe = "bin/game";
  const pack::ManifestRef b1 = test::build_with(server.root(), spec);
  ASSERT_TRUE(test::publish_channel(server.root(), platform, server.key(), "live", "b1", 1));

  test::LauncherFixture fixture;
  fixture.config.cdn = {http.url()};
  fixture.config.trusted_keys = {server.key().trusted_key()};
  fixture.config.games[0].default_channel = "live";
  LauncherPtr launcher = fixture.start();
  ASSERT_TRUE(launcher);
  launcher_state(*launcher).services.executable_running = [](const fs::path&) { return false; };
  launcher->change_settings([&](Settings& s) {
    s.connections = 1;
    s.games["mirandel"].install_dir = folder.string();
  });
  refresh_game_blocking(*launcher, "mirandel");

  const auto job_done = [&] {
    return launcher_state(*launcher).runtime.with([](const RuntimeTable& t) {
      const auto it = t.find("mirandel");
      return it != t.end() && !it->second.job;
    });
  };
  const auto wait_for = [](const auto& ready) {
    for (int i = 0; i < 6000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready();
  };

  // The disk fills up while the last chunk is on its way.
  const std::string held = "/" + core::chunk_object_path("mirandel", b1.manifest.chunks.back().id);
  http.script(held, {test::Reply::serve().stall_before(std::chrono::seconds(2))});
  ASSERT_TRUE(start_job(*launcher, "mirandel", JobKind::Install));
  ASSERT_TRUE(wait_for([&] { return http.count(held) > 0; }));
  disk.fill();
  ASSERT_TRUE(wait_for(job_done));
  const GameState failed = game_view(*launcher, "mirandel").state;
  ASSERT_EQ(state_kind(failed), "error") << core::json::to_compact(failed);
  const std::string message = std::get<state::Error>(failed).message;
  EXPECT_EQ(std::get<state::Error>(failed).code, "diskSpace") << message;
  const std::uint64_t asked = figure_in(message);
  ASSERT_GT(asked, 0u) << message;
  EXPECT_GE(asked, kJobDiskMargin) << "the figure leaves out the room a job keeps beside the game: " << message;

  // The player frees what the sentence says, and no more.
  const fs::path filler = folder / "filler";
  const std::uint64_t filled = fs::file_size(filler);
  ASSERT_GE(filled, asked);
  fs::resize_file(filler, filled - asked);

  // What the page waits for before it reads the view again.
  const auto finished = [&] {
    for (const AppCall& call : fixture.app->calls()) {
      if (call.kind == AppCallKind::Emit && call.event == "job-finished") return true;
    }
    return false;
  };
  ASSERT_TRUE(resume_job(*launcher, "mirandel") || start_job(*launcher, "mirandel", JobKind::Install));
  // The page reads the view again on "job-finished"; a failed Retry ends in an error instead.
  ASSERT_TRUE(wait_for([&] { return finished() || state_kind(game_view(*launcher, "mirandel").state) == "error"; }));
  const GameState after = game_view(*launcher, "mirandel").state;
  EXPECT_EQ(state_kind(after), "ready") << "asked for " << message << "\nthen: " << core::json::to_compact(after);
}

}  // namespace
}  // namespace tarvo::launcher
