// The update check against a signed server folder reached over loopback HTTP: what it reads
// from the install folder, what it fetches, what it stores and publishes; and the passes of the
// background checks.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher_state.hpp"
#include "game_builds.hpp"
#include "http_server.hpp"
#include "launcher_fixture.hpp"
#include "signed_server.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/platform/running.hpp"
#include "tarvo/platform/system.hpp"

// The test's environment, handed to the spawned game copy by posix_spawn.
extern char** environ;

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;

// Version 2 below changes bin/game, keeps data/a.txt identical and adds data/b.txt, so an update
// from version 1 shares chunks with the install.
const test::Files kFilesV1 = {{"bin/game", "game v1"}, {"data/a.txt", "alpha"}};
const test::Files kFilesV2 = {{"bin/game", "game v2"}, {"data/a.txt", "alpha"}, {"data/b.txt", "beta"}};

// Each test runs once per ServedBy value: with the server folder read directly, and over a
// loopback HTTP server that serves the same folder and counts requests.
class UpdateCheck : public ::testing::TestWithParam<test::ServedBy> {
 protected:
  // Both builds exist on the server before any test publishes; only channel documents differ per
  // test. The first configured game follows "live" by default.
  UpdateCheck() {
    v1_ = build("b1", kFilesV1);
    v2_ = build("b2", kFilesV2);
    fixture_.config.cdn = {over_http() ? http_.url() : server_.path().string()};
    fixture_.config.trusted_keys = {key_.trusted_key()};
    fixture_.config.games = {test::game_config("mirandel"), test::game_config("solace")};
    fixture_.config.games[0].default_channel = "live";
  }

  // Writes the build's files and manifest into the server folder; its executable is bin/game, the
  // path the running probe is later asked about.
  pack::ManifestRef build(const std::string& id, const test::Files& files) {
    pack::BuildSpec spec = test::build_spec(id, files);
    spec.exe = "bin/game";
    return test::build_with(server_.path(), spec);
  }

  // Signs and writes the channel document that points `channel` at `build_id`, numbered `seq`.
  void publish(const std::string& channel, const std::string& build_id, std::uint64_t seq) {
    ASSERT_TRUE(test::publish_channel(server_.path(), platform(), key_, channel, build_id, seq));
  }

  // Writes a signed history of `channel` listing `build_ids` in the given order; each id must
  // already be built, since its version and manifest are read back from the server folder.
  void publish_history(const std::string& channel, const std::vector<std::string>& build_ids) {
    core::HistoryDoc history;
    history.schema = 1;
    history.game_id = "mirandel";
    history.channel = channel;
    for (const std::string& id : build_ids) {
      auto build = pack::channel_build_from_server(server_.path(), "mirandel", platform(), id);
      ASSERT_TRUE(build);
      core::HistoryEntry entry;
      entry.build_id = id;
      entry.version = build->version;
      entry.date = "2026-01-01T00:00:00Z";
      entry.manifest = build->manifest;
      history.entries.push_back(entry);
    }
    ASSERT_TRUE(pack::write_history_doc(server_.path(), platform(), key_, history));
  }

  // Requests are counted only when the server is reached over HTTP.
  bool over_http() const { return GetParam() == test::ServedBy::Http; }

  static std::string platform() { return std::string(platform::platform_word()); }

  // Swaps the running-executable service for one that records each probed path and answers
  // `running_`, so tests choose whether the game counts as running; nothing is swapped when
  // start-up fails.
  LauncherPtr start() {
    launcher_ = fixture_.start();
    if (launcher_)
      launcher_state(*launcher_).services.executable_running = [this](const fs::path& exe) {
        probed_.push_back(exe);
        return running_;
      };
    return launcher_;
  }

  // Needs a started launcher: after installing there, it points the game's install_dir setting at
  // `folder`.
  void install_in(const fs::path& folder, const pack::ManifestRef& ref, const test::Files& files) {
    test::install_build(folder, ref, files);
    launcher_->change_settings([&](Settings& s) { s.games["mirandel"].install_dir = folder.string(); });
  }

  // Clears the recorded app calls first, so calls counted afterwards belong to this one check.
  GameView check() {
    fixture_.app->clear_calls();
    return refresh_game_blocking(*launcher_, "mirandel");
  }

  // A copy of mirandel's runtime record taken under the runtime lock; at() throws if the record is
  // missing.
  GameRuntime runtime() const {
    return launcher_state(*launcher_).runtime.with([](const RuntimeTable& t) { return t.at("mirandel"); });
  }

  // Counts the requests the HTTP server saw for this server path, written with the leading slash
  // it logs.
  std::size_t requests(const std::string& server_path) const { return http_.count("/" + server_path); }
  std::string channel_path(const std::string& channel) const {
    return core::channel_doc_path("mirandel", platform(), channel);
  }

  test::TempDir server_;
  // Declared after server_ so that the folder exists when the server is built on it; members
  // initialise in declaration order.
  test::HttpServer http_{server_.path()};
  pack::SigningKey key_ = pack::SigningKey::generate("server-key");
  test::LauncherFixture fixture_;
  LauncherPtr launcher_;
  pack::ManifestRef v1_;
  pack::ManifestRef v2_;
  // What the swapped-in probe answers; probed_ lists every path it was asked about.
  bool running_ = false;
  std::vector<fs::path> probed_;
};

// Without install_dir the view is notInstalled, with the manifest's total size to install and the
// channel build's stored size to download; only the channel document is fetched, the seen seq is
// stored, and no update estimate is made.
TEST_P(UpdateCheck, WithoutAnInstallFolderTheChannelIsStillFetched) {
  publish("live", "b2", 3);
  ASSERT_TRUE(start());
  const GameView view = check();
  EXPECT_EQ(core::json::to_compact(view.state),
            fmt::format(R"({{"kind":"notInstalled","latestVersion":"b2","installBytes":{},"downloadBytes":{}}})",
                        v2_.manifest.total_size, runtime().target_doc->build.stored_size));
  if (over_http()) {
    EXPECT_EQ(requests(channel_path("live")), 1u);
    EXPECT_EQ(requests(v2_.path), 0u) << "no manifest without an install";
  }
  EXPECT_EQ(launcher_->settings().seen_seq.at("mirandel/live"), 3u);
  EXPECT_EQ(runtime().download_bytes, std::nullopt);
}

TEST_P(UpdateCheck, AnInstalledCurrentGameIsReadyWithOneRequest) {
  publish("live", "b1", 1);
  ASSERT_TRUE(start());
  install_in(fixture_.data() / "game", v1_, kFilesV1);
  const GameView view = check();
  EXPECT_EQ(core::json::to_compact(view.state), R"({"kind":"ready","installedVersion":"b1"})");
  EXPECT_EQ(view.installed->installed_bytes, v1_.manifest.total_size);
  // Exactly one probe, for the installed executable under the configured folder.
  ASSERT_EQ(probed_.size(), 1u);
  EXPECT_EQ(probed_[0], fixture_.data() / "game" / "bin" / "game");
  if (!over_http()) return;
  // The channel document, then the look (due at first): exactly those two.
  EXPECT_EQ(http_.requests().size(), 2u);
  EXPECT_EQ(requests(core::content_doc_path("mirandel")), 1u);

  // A second check within the minute asks for the channel document only.
  check();
  EXPECT_EQ(http_.requests().size(), 3u);
}

// v1 and v2 share data/a.txt, so the estimate must be above zero yet below the full stored size of
// b2.
TEST_P(UpdateCheck, AnUpdateIsEstimatedFromBothManifests) {
  publish("live", "b2", 1);
  ASSERT_TRUE(start());
  install_in(fixture_.data() / "game", v1_, kFilesV1);
  const GameView view = check();
  ASSERT_EQ(state_kind(view.state), "updateAvailable");
  const GameRuntime r = runtime();
  ASSERT_TRUE(r.download_bytes);
  EXPECT_GT(*r.download_bytes, 0u);
  EXPECT_LT(*r.download_bytes, r.target_doc->build.stored_size) << "shared chunks are not downloaded";
  EXPECT_EQ(std::get<state::UpdateAvailable>(view.state).download_bytes, *r.download_bytes);
  EXPECT_EQ(r.target_manifest->manifest->build_id, "b2");

  // The cached target manifest serves the next check.
  check();
  // Over HTTP the target manifest was fetched only once across both checks.
  if (over_http()) {
    EXPECT_EQ(requests(v2_.path), 1u);
  }
}

// Without the installed manifest nothing can be compared: no estimate, installed bytes 0 and no
// probe, yet the fetched target manifest is kept.
TEST_P(UpdateCheck, AMissingInstalledManifestGivesNoEstimateButKeepsTheTargetManifest) {
  publish("live", "b2", 1);
  ASSERT_TRUE(start());
  install_in(fixture_.data() / "game", v1_, kFilesV1);
  fs::remove(fixture_.data() / "game" / ".tarvo" / "manifest.json.zst");
  check();
  const GameRuntime r = runtime();
  EXPECT_EQ(r.download_bytes, std::nullopt);
  ASSERT_TRUE(r.target_manifest);
  EXPECT_EQ(r.installed->bytes, 0u);
  EXPECT_TRUE(probed_.empty()) << "no probe without a local manifest";
}

TEST_P(UpdateCheck, AnotherGamesStateMeansNotInstalled) {
  publish("live", "b1", 1);
  ASSERT_TRUE(start());
  install_in(fixture_.data() / "game", v1_, kFilesV1);
  // Rewriting the install state under another game's id makes the folder not this game's install.
  auto state = core::read_install_state(fixture_.data() / "game");
  ASSERT_TRUE(state && *state);
  (*state)->game_id = "solace";
  ASSERT_TRUE(core::write_install_state(fixture_.data() / "game", v1_.bytes, **state));
  EXPECT_EQ(state_kind(check().state), "notInstalled");
  EXPECT_EQ(runtime().installed, std::nullopt);
}

TEST_P(UpdateCheck, SeenSeqIsRaisedOnlyWhenGreaterAndAnOlderDocumentIsRefused) {
  publish("live", "b1", 5);
  ASSERT_TRUE(start());
  check();
  EXPECT_EQ(launcher_->settings().seen_seq.at("mirandel/live"), 5u);
  // The settings file is removed so that its absence after the next check proves an equal seq
  // wrote nothing.
  const fs::path settings = fixture_.data() / "settings.json";
  fs::remove(settings);
  check();
  EXPECT_FALSE(fs::exists(settings)) << "an equal seq writes nothing";

  // A lower seq than the one seen is refused as a signature error, leaves the seen seq at 5 and
  // logs one warning.
  publish("live", "b1", 4);
  Capture capture;
  const GameView view = check();
  EXPECT_EQ(state_kind(view.state), "error");
  EXPECT_EQ(std::get<state::Error>(view.state).code, "signature");
  EXPECT_EQ(launcher_->settings().seen_seq.at("mirandel/live"), 5u);
  ASSERT_EQ(capture.messages(Level::Warn).size(), 1u);
  EXPECT_TRUE(capture.messages(Level::Warn)[0].starts_with("checking mirandel/live failed: ")) << capture.messages(Level::Warn)[0];
}

// Deleting the channel document after a good check yields a retryable notPublished error; the
// target document is dropped while the last channel build stays.
TEST_P(UpdateCheck, AChannelTheServerLacksIsNotPublishedAndKeepsTheChannelBuild) {
  publish("live", "b1", 1);
  ASSERT_TRUE(start());
  check();
  ASSERT_TRUE(runtime().channel_build);
  fs::remove(server_.path() / channel_path("live"));
  const GameView view = check();
  EXPECT_EQ(core::json::to_compact(view.state),
            R"({"kind":"error","message":"This game is not available on this channel yet.","code":"notPublished","retryable":true,"job":null})");
  EXPECT_EQ(runtime().target_doc, std::nullopt);
  EXPECT_TRUE(runtime().channel_build) << "a failed check leaves the channel build";
}

TEST_P(UpdateCheck, APinOnAnotherChannelIsSetFollowedAndClearedWhenItLeavesTheHistory) {
  publish("qa", "b1", 1);
  publish_history("qa", {"b1"});
  ASSERT_TRUE(start());
  // Joining a channel with a history pins that channel's current build, b1.
  launcher_->change_settings([](Settings& s) { s.games["mirandel"].channel = "qa"; });
  check();
  EXPECT_EQ(launcher_->settings().games.at("mirandel").pinned_build, "b1") << "joining a channel pins its build";

  // The channel moves on; the player stays on the pin, and the view names the newer build.
  publish("qa", "b2", 2);
  publish_history("qa", {"b2", "b1"});
  GameView view = check();
  EXPECT_EQ(view.pinned_build, "b1");
  ASSERT_TRUE(view.qa_newer);
  EXPECT_EQ(view.qa_newer->build_id, "b2");
  EXPECT_EQ(view.latest->install_bytes, v1_.manifest.total_size) << "sizes of a pinned build from its manifest";

  // The pin leaves the history: cleared, and the next check pins the newest build.
  publish_history("qa", {"b2"});
  Capture capture;
  view = check();
  EXPECT_EQ(capture.messages(Level::Info),
            std::vector<std::string>{"the picked build b1 is no longer on qa; following its newest build again"});
  EXPECT_EQ(view.latest->build_id, "b2");
  EXPECT_EQ(launcher_->settings().games.at("mirandel").pinned_build, std::nullopt);
  check();
  EXPECT_EQ(launcher_->settings().games.at("mirandel").pinned_build, "b2");
}

// Staged data without an install shows as a paused install with no progress; emptying staging
// returns to notInstalled.
TEST_P(UpdateCheck, StagedDataShowsAsAPausedJobAndEmptyStagingClearsIt) {
  publish("live", "b2", 1);
  ASSERT_TRUE(start());
  const fs::path game = fixture_.data() / "game";
  fs::create_directories(core::staging_dir(game) / "b2");
  launcher_->change_settings([&](Settings& s) { s.games["mirandel"].install_dir = game.string(); });
  EXPECT_EQ(core::json::to_compact(check().state), R"({"kind":"paused","job":"install","progress":null})");

  fs::remove_all(core::staging_dir(game));
  EXPECT_EQ(state_kind(check().state), "notInstalled");

  // An interrupted repair stays without staged data; with an install, staged data means update.
  install_in(game, v1_, kFilesV1);
  // An interrupted repair shows as paused even with nothing staged.
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"].interrupted_job = JobKind::Repair; });
  EXPECT_EQ(state_kind(check().state), "paused");
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"].interrupted_job.reset(); });
  // Staged data next to an install means a paused update.
  fs::create_directories(core::staging_dir(game) / "b2");
  EXPECT_EQ(core::json::to_compact(check().state), R"({"kind":"paused","job":"update","progress":null})");
}

// After a kill, the download found staged shows as paused with what it kept (the files its log
// names), not at 0%; the share is counted once, and a paused job of this run keeps its own.
TEST_P(UpdateCheck, ADownloadFoundStagedShowsTheShareItKept) {
  publish("live", "b2", 1);
  ASSERT_TRUE(start());
  const fs::path game = fixture_.data() / "game";
  // Staging as a killed download leaves it: the manifest, bin/game complete and listed in
  // done.log, and the two data files reserved at full size but unlisted.
  const fs::path staging = core::build_staging_dir(game, "b2");
  test::write_file(staging / "manifest.json.zst", std::string(v2_.bytes.begin(), v2_.bytes.end()));
  test::write_file(staging / "files" / "bin" / "game", kFilesV2.at("bin/game"));
  for (const char* reserved : {"data/a.txt", "data/b.txt"}) {  // made at their size, nothing written yet
    const fs::path file = staging / "files" / reserved;
    test::write_file(file, "");
    fs::resize_file(file, kFilesV2.at(reserved).size());
  }
  test::write_file(staging / "done.log", "bin/game\n");
  launcher_->change_settings([&](Settings& s) { s.games["mirandel"].install_dir = game.string(); });

  const auto state = check().state;
  ASSERT_EQ(state_kind(state), "paused");
  const auto progress = runtime().progress;
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->job, JobKind::Install);
  EXPECT_EQ(progress->phase, core::ProgressPhase::Downloading);
  // In the measure the job's own progress keeps: the stored bytes of the chunks it downloads.
  std::uint64_t game_stored = 0;
  std::uint64_t all_stored = 0;
  for (const core::ManifestFile& file : v2_.manifest.files) {
    for (const std::uint32_t c : file.chunks) {
      all_stored += v2_.manifest.chunks[c].stored;
      if (file.path == "bin/game") game_stored += v2_.manifest.chunks[c].stored;
    }
  }
  EXPECT_EQ(progress->done_bytes, game_stored);
  EXPECT_EQ(progress->total_bytes, all_stored);
  EXPECT_DOUBLE_EQ(progress->percent, 100.0 * static_cast<double>(game_stored) / static_cast<double>(all_stored));
  // One of three files done, the count done.log gives.
  EXPECT_EQ(progress->files_done, 1u);
  EXPECT_EQ(progress->files_total, 3u);

  // Counted once: more staged later (by no job of this run) changes nothing until a job runs.
  test::write_file(staging / "done.log", "bin/game\ndata/b.txt\n");
  (void)check();
  EXPECT_EQ(runtime().progress->done_bytes, game_stored);
}

TEST_P(UpdateCheck, ARunningExecutableShowsAsPlayingUnlessTheGameIsBusy) {
  publish("live", "b1", 1);
  ASSERT_TRUE(start());
  install_in(fixture_.data() / "game", v1_, kFilesV1);
  // The probe answers running, so the ready game shows as playing, with an empty start time
  // because the launcher did not start it.
  running_ = true;
  EXPECT_EQ(core::json::to_compact(check().state), R"({"kind":"playing","startedAt":""})");
  EXPECT_TRUE(runtime().exe_in_use);

  probed_.clear();
  // A game the launcher already marks as playing counts as busy: it is not probed and exe_in_use
  // is cleared.
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) {
    t["mirandel"].playing_since = "2026-03-14T18:05:12Z";
  });
  check();
  EXPECT_TRUE(probed_.empty()) << "a busy game is not probed";
  EXPECT_FALSE(runtime().exe_in_use);
}

// The game's own executable run by a real process that the launcher did not start.
TEST_P(UpdateCheck, AGameRunningOutsideTheLauncherShowsAsPlaying) {
  // The game's executable is a copy of /bin/sleep so a real process can run it, and the real
  // platform probe replaces the recording one.
  const test::Files files = {{"bin/game", test::read_file("/bin/sleep")}};
  const pack::ManifestRef v3 = build("b3", files);
  publish("live", "b3", 1);
  ASSERT_TRUE(start());
  launcher_state(*launcher_).services.executable_running = platform::is_running_executable;
  const fs::path game = fixture_.data() / "game";
  install_in(game, v3, files);
  // Made executable for its owner before it is spawned.
  fs::permissions(game / "bin" / "game", fs::perms::owner_all);
  EXPECT_EQ(state_kind(check().state), "ready");

  const std::string exe = (game / "bin" / "game").string();
  // sleep 60 outlives the check; the child is killed and reaped right after, so the later check
  // sees it gone.
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("60"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  const GameView view = check();
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(core::json::to_compact(view.state), R"({"kind":"playing","startedAt":""})");
  EXPECT_EQ(state_kind(check().state), "ready") << "the copy ended";
}

// A signed look written before start-up: the first check fetches it inline, so the view already
// carries its name, and the app records two Emit calls.
TEST_P(UpdateCheck, TheFirstCheckWithoutACachedLookRefreshesItInlineAndPublishesTwice) {
  publish("live", "b1", 1);
  core::LauncherContent look = test::LauncherFixture::sample_look("mirandel");
  look.name = "Mirandel Online";
  ASSERT_TRUE(pack::write_content_doc(server_.path(), key_, look));
  ASSERT_TRUE(start());
  const GameView view = check();
  EXPECT_EQ(view.name, "Mirandel Online");
  std::size_t published = 0;
  // Each Emit call adds 1, the bool converting to 0 or 1.
  for (const AppCall& call : fixture_.app->calls()) published += call.kind == AppCallKind::Emit;
  EXPECT_EQ(published, 2u);
}

// A clock whose sleeps wait until the test lets the sleeper go on. Never destroyed: the
// periodic thread it holds back lives until the test process ends.
class GatedClock final : public core::Clock {
 public:
  // The clock never advances, so the periodic thread's timing rests only on its sleeps.
  time_point now() const override { return time_point{}; }
  // Records the sleep, wakes waiters, then blocks until release_one has been called at least as
  // many times as sleeps have begun: the nth sleep waits for the nth release.
  void sleep_for(duration d) override {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(d);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= sleeps_.size(); });
  }
  // Waits until `count` sleeps have begun; false after 60 s.
  bool wait_for_sleeps(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return sleeps_.size() >= count; });
  }
  void release_one() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  std::vector<duration> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  // Guards sleeps_ and released_; changed_ is signalled on every new sleep and every release.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<duration> sleeps_;
  std::size_t released_ = 0;
};

// Tests that count the server's requests.
class UpdateCheckOverHttp : public UpdateCheck {};

// update_check_pass skips a game whose job is set; once the job is cleared, tray_check_thread,
// called inline here, fetches the channel once.
TEST_P(UpdateCheckOverHttp, PassesSkipBusyGamesUntilTheyAreIdle) {
  publish("live", "b1", 1);
  ASSERT_TRUE(start());
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"].job = JobKind::Install; });
  update_check_pass(*launcher_);
  EXPECT_EQ(requests(channel_path("live")), 0u) << "a busy game is skipped";
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"].job.reset(); });
  tray_check_thread(launcher_);
  EXPECT_EQ(requests(channel_path("live")), 1u);
}

TEST_P(UpdateCheckOverHttp, ThePeriodicThreadPassesAtOnceThen600SecondsAfterEachPass) {
  publish("live", "b1", 1);
  auto* clock = new GatedClock;
  auto started = Launcher::create(fixture_.app, fixture_.config, fixture_.data(), *clock);
  ASSERT_TRUE(started);
  std::thread(periodic_update_check_thread, *started).detach();
  // The first sleep begins only after the first pass, so one request is already counted and the
  // wait asked for is 600 s.
  ASSERT_TRUE(clock->wait_for_sleeps(1));
  EXPECT_EQ(requests(channel_path("live")), 1u) << "the first pass runs at once";
  EXPECT_EQ(clock->sleeps(), std::vector<core::Clock::duration>{std::chrono::seconds(600)});
  clock->release_one();
  // One release lets exactly one more pass run before the second sleep.
  ASSERT_TRUE(clock->wait_for_sleeps(2));
  EXPECT_EQ(requests(channel_path("live")), 2u) << "one pass per wait";
}

// UpdateCheck runs against both ways of serving; UpdateCheckOverHttp only over HTTP, since its
// tests count requests.
INSTANTIATE_TEST_SUITE_P(ServedBy, UpdateCheck, ::testing::Values(test::ServedBy::LocalFolder, test::ServedBy::Http),
                         test::served_by_param_name);
INSTANTIATE_TEST_SUITE_P(ServedBy, UpdateCheckOverHttp, ::testing::Values(test::ServedBy::Http),
                         test::served_by_param_name);

}  // namespace
}  // namespace tarvo::launcher
