// Following channels, pinning builds, the build picker's rows and switch estimates, against a
// signed server folder reached over loopback HTTP, so every fetch shows in the request log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher_state.hpp"
#include "game_builds.hpp"
#include "launcher_fixture.hpp"
#include "signed_server.hpp"
#include "tarvo/core/estimate.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/launcher/update_check/channels.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// Both versions hold the same data/a.txt, so some content of b1 is already in b2; the estimate
// test relies on this when it expects the download from b1 to b2 to come out below all of b2's
// stored chunks.
const test::Files kFilesV1 = {{"bin/game", "game v1"}, {"data/a.txt", "alpha"}};
const test::Files kFilesV2 = {{"bin/game", "game v2"}, {"data/a.txt", "alpha"}, {"data/b.txt", "beta"}};

// A history entry: a build of the server, or (manifest false) one without a manifest.
struct Listed {
  // The id is both the history entry's id and the id of a build that build() has put on the
  // server.
  std::string build_id;
  // When false, the entry gets no manifest; the picker, the pin and the estimate tests all expect
  // such an entry (b3) to be left out or refused.
  bool manifest = true;
};

// Two configured games share the default channel "live" and are served over loopback HTTP, so a
// test can count each document the launcher fetched by its server path.
class Channels : public ::testing::Test {
 protected:
  // Builds b1 and b2 of mirandel go onto the server before any test runs, so each test only
  // publishes channels and histories that name them.
  Channels() {
    server_.context(test::ServedBy::Http);
    v1_ = build("b1", kFilesV1);
    v2_ = build("b2", kFilesV2);
    // Only the server's own key is trusted: a channel signed with any other key fails
    // verification, which the refusal test uses.
    fixture_.config.cdn = {http().url()};
    fixture_.config.trusted_keys = {server_.key().trusted_key()};
    fixture_.config.games = {test::game_config("mirandel"), test::game_config("solace")};
    fixture_.config.games[0].default_channel = "live";
    fixture_.config.games[1].default_channel = "live";
  }

  test::HttpServer& http() const { return *server_.http(); }
  // The platform word is part of every server path a helper builds or counts.
  static std::string platform() { return std::string(platform::platform_word()); }

  // The launch file is always bin/game; passing another game places a build of the same id under
  // that game's folder.
  pack::ManifestRef build(const std::string& id, const test::Files& files, const std::string& game = "mirandel") {
    pack::BuildSpec spec = test::build_spec(id, files);
    spec.game = game;
    spec.exe = "bin/game";
    return test::build_with(server_.root(), spec);
  }

  // The channel document is signed with the server key; seq is the sequence number check_updates
  // compares with the one it has already seen.
  void publish(const std::string& channel, const std::string& build_id, std::uint64_t seq,
               const std::string& game = "mirandel") {
    ASSERT_TRUE(test::publish_channel(server_.root(), platform(), server_.key(), channel, build_id, seq, game));
  }

  // Each entry gets version "v-<id>", title "Title <id>", a fixed date and notes "Notes of <id>",
  // which are the values the build picker's rows are expected to repeat.
  void publish_history(const std::string& channel, const std::vector<Listed>& builds,
                       const std::string& game = "mirandel") {
    core::HistoryDoc history;
    history.schema = 1;
    history.game_id = game;
    history.channel = channel;
    for (const Listed& listed : builds) {
      core::HistoryEntry entry;
      entry.build_id = listed.build_id;
      entry.version = "v-" + listed.build_id;
      entry.title = "Title " + listed.build_id;
      entry.date = "2026-01-02";
      entry.markdown = "Notes of " + listed.build_id;
      // The manifest reference comes from the build already on the server, so the entry points at
      // the same manifest a channel document of that build would.
      if (listed.manifest) {
        auto build = pack::channel_build_from_server(server_.root(), game, platform(), listed.build_id);
        ASSERT_TRUE(build) << build.error().display();
        entry.manifest = build->manifest;
      }
      history.entries.push_back(entry);
    }
    ASSERT_TRUE(pack::write_history_doc(server_.root(), platform(), server_.key(), history));
  }

  // Every running-executable query answers false, so read_folder never marks the launch file as in
  // use and an installed game can show as ready.
  LauncherPtr start() {
    launcher_ = fixture_.start();
    if (launcher_) launcher_state(*launcher_).services.executable_running = [](const fs::path&) { return false; };
    return launcher_;
  }

  // The old folder is wiped first, so a second call replaces the install instead of mixing two
  // builds; install_dir is set only once the files are in place.
  void install(const pack::ManifestRef& ref, const test::Files& files) {
    const fs::path folder = fixture_.data() / "game";
    fs::remove_all(folder);
    test::install_build(folder, ref, files);
    launcher_->change_settings([&](Settings& s) { s.games["mirandel"].install_dir = folder.string(); });
  }

  // A game with no settings entry yields a default GameSettings, so its channel and pin read as
  // absent.
  GameSettings stored(const std::string& game = "mirandel") const {
    const Settings settings = launcher_->settings();
    const auto it = settings.games.find(game);
    return it == settings.games.end() ? GameSettings{} : it->second;
  }

  // The channel is written straight into the settings: no check runs and nothing is fetched, which
  // the pin test confirms by counting no qa channel requests.
  void follow_qa() {
    launcher_->change_settings([](Settings& s) { s.games["mirandel"].channel = "qa"; });
  }

  // The HTTP server logs paths with a leading slash, while the core path helpers return them
  // without one.
  std::size_t requests(const std::string& server_path) const { return http().count("/" + server_path); }
  std::size_t history_requests(const std::string& channel) const {
    return requests(core::history_doc_path("mirandel", platform(), channel));
  }
  std::size_t channel_requests(const std::string& channel) const {
    return requests(core::channel_doc_path("mirandel", platform(), channel));
  }
  // The cache size is read through the same guarded access the estimate code uses.
  std::size_t estimates_cached() const {
    return launcher_state(*launcher_).estimates.with([](const auto& cache) { return cache.size(); });
  }

  // Members are built in declaration order, so the server exists before the constructor builds v1_
  // and v2_ into it.
  test::SignedServer server_;
  test::LauncherFixture fixture_;
  LauncherPtr launcher_;
  pack::ManifestRef v1_;
  pack::ManifestRef v2_;
};

// set_channel trims and lower-cases the name; the pin then comes from check_updates, which pins
// the channel's newest build whenever a non-default channel has no pin.
TEST_F(Channels, SetChannelStoresTheNormalisedNameAndTheCheckPinsItsNewestBuild) {
  publish("live", "b1", 1);
  publish("qa", "b2", 1);
  publish_history("qa", {{"b2"}, {"b1"}});
  ASSERT_TRUE(start());

  GameView view = set_channel(*launcher_, "mirandel", " QA ").value();
  EXPECT_EQ(stored().channel, "qa");
  EXPECT_EQ(stored().pinned_build, "b2") << "the check that follows pins the channel's newest build";
  EXPECT_EQ(view.channel, "qa");
  EXPECT_EQ(view.pinned_build, "b2");
  // Once to see that the channel is there before following it, once by the check.
  EXPECT_EQ(channel_requests("qa"), 2u);

  // Following the same channel again still clears the pin (b1 here) and checks.
  ASSERT_TRUE(set_pinned_build(*launcher_, "mirandel", std::string("b1")));
  EXPECT_EQ(stored().pinned_build, "b1");
  view = set_channel(*launcher_, "mirandel", "qa").value();
  EXPECT_EQ(channel_requests("qa"), 5u);
  // The pin is b2 again: set_channel dropped b1, and the check it ran found a non-default channel
  // with no pin and stored the document's build.
  EXPECT_EQ(stored().pinned_build, "b2");
  EXPECT_EQ(view.pinned_build, "b2");

  // Absent, blank and the default channel in any case all store absent, and clear the pin.
  for (const std::optional<std::string>& channel :
       {std::optional<std::string>("LIVE"), std::optional<std::string>(" Live\t"), std::optional<std::string>(""),
        std::optional<std::string>("   "), std::optional<std::string>()}) {
    // Each case first moves to qa so that there is a stored channel and pin for the case to clear.
    ASSERT_TRUE(set_channel(*launcher_, "mirandel", "qa"));
    view = set_channel(*launcher_, "mirandel", channel).value();
    EXPECT_EQ(stored().channel, std::nullopt) << channel.value_or("null");
    EXPECT_EQ(stored().pinned_build, std::nullopt) << channel.value_or("null");
    EXPECT_EQ(view.channel, "live");
  }
}

// Live and qa both publish b2, so only dropping the cached target manifest can make the check
// after the switch fetch b2's manifest again: cached_target_manifest would otherwise match the
// build id.
TEST_F(Channels, SetChannelDropsTheCachedTargetManifest) {
  publish("live", "b2", 1);
  publish("qa", "b2", 1);
  ASSERT_TRUE(start());
  install(v1_, kFilesV1);
  // With b1 installed and b2 as the target, check_updates fetches b2's manifest and keeps it in
  // the game's runtime record.
  refresh_game_blocking(*launcher_, "mirandel");
  ASSERT_TRUE(
      launcher_state(*launcher_).runtime.with([](const RuntimeTable& t) { return t.at("mirandel").target_manifest; }));
  const std::string manifest = core::manifest_path("mirandel", platform(), "b2");
  const std::size_t fetched = requests(manifest);
  ASSERT_TRUE(set_channel(*launcher_, "mirandel", "qa"));
  EXPECT_EQ(requests(manifest), fetched + 1) << "the check after the switch fetched the target's manifest again";
}

// A channel that is not there, or cannot be trusted, is not followed: the answer says why, the
// stored choice and the game's view stay as they were (an installed game keeps its Play), and
// only the default channel's own check ran.
TEST_F(Channels, AChannelThatIsNotPublishedOrNotTrustedIsRefusedAndTheGameStaysPlayable) {
  publish("live", "b1", 1);
  publish("beta", "b2", 1);
  ASSERT_TRUE(start());
  install(v1_, kFilesV1);
  ASSERT_EQ(state_kind(refresh_game_blocking(*launcher_, "mirandel").state), "ready");
  // Signed with a key the launcher does not trust.
  const pack::SigningKey stranger = pack::SigningKey::generate("stranger");
  ASSERT_TRUE(test::publish_channel(server_.root(), platform(), stranger, "rc", "b2", 1));

  // Each case gives the channel as the player typed it and the answer the player is expected to
  // see.
  struct Case {
    std::string channel;
    std::string answer;  // the whole answer, or (ending in "…") how it starts
  };
  for (const Case& c : {
           Case{" QA ", "This game has no build on the qa channel yet. It stays on the build it follows now."},
           Case{"rc", "update information could not be verified: signed with unknown key 'stranger'"},
           Case{"No/Such Channel", "invalid data: channel 'no/such channel' must be…"},
       }) {
    // The live request count is taken before the attempt, so the loop can show that a refused
    // switch ran no check of the default channel.
    const std::string live_checks_before = std::to_string(channel_requests("live"));
    auto refused = set_channel(*launcher_, "mirandel", c.channel);
    ASSERT_FALSE(refused) << c.channel;
    // An answer that ends in the ellipsis is compared as a prefix: rfind from position 0 is 0 only
    // when the error starts with it.
    if (c.answer.ends_with("…")) {
      const std::string start = c.answer.substr(0, c.answer.size() - std::string("…").size());
      EXPECT_EQ(refused.error().rfind(start, 0), 0u) << c.channel << ": " << refused.error();
    } else {
      EXPECT_EQ(refused.error(), c.answer) << c.channel;
    }
    // The player's answer never carries the HTTP status of the missing document.
    EXPECT_EQ(refused.error().find("404"), std::string::npos) << refused.error();
    EXPECT_EQ(stored().channel, std::nullopt) << c.channel;
    EXPECT_EQ(std::to_string(channel_requests("live")), live_checks_before) << c.channel;
    const GameView view = game_view(*launcher_, "mirandel");
    EXPECT_EQ(view.channel, "live") << c.channel;
    EXPECT_EQ(state_kind(view.state), "ready") << c.channel;
  }

  // A published channel is followed as before.
  EXPECT_EQ(set_channel(*launcher_, "mirandel", "beta").value().channel, "beta");
  EXPECT_EQ(stored().channel, "beta");
}

// The player waits for a switch's answer: a server that never answers, or sends a document
// without end, is given up on, the answer says so in the player's words, and nothing changes.
// A game the configuration does not hold is refused without a settings entry.
TEST_F(Channels, AChannelSwitchIsBoundedInTimeAndSizeAndAnswersInThePlayersWords) {
  publish("live", "b1", 1);
  publish("rc", "b2", 1);
  ASSERT_TRUE(start());
  install(v1_, kFilesV1);
  ASSERT_EQ(state_kind(refresh_game_blocking(*launcher_, "mirandel").state), "ready");
  // Runs after each failed switch: nothing stored, still on live, still playable.
  const auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(stored().channel, std::nullopt) << what;
    const GameView view = game_view(*launcher_, "mirandel");
    EXPECT_EQ(view.channel, "live") << what;
    EXPECT_EQ(state_kind(view.state), "ready") << what;
  };

  // An unknown game is refused before any settings change, so no entry is created for it.
  auto unknown = set_channel(*launcher_, "nosuch", "qa");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown game 'nosuch'");
  EXPECT_FALSE(launcher_->settings().games.contains("nosuch"));

  // A body that never ends: refused once it passes the largest channel document.
  http().always("/" + core::channel_doc_path("mirandel", platform(), "qa"), test::Reply::endless());
  auto endless = set_channel(*launcher_, "mirandel", "qa");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(),
            "The download server sent something that is not a channel's information, so the game stays on the build "
            "it follows now. Try the qa channel again later.");
  unchanged("endless");

  // Accepted, then silent (for the server's longest silence, far past the switch's time limit
  // on the launcher's clock).
  const std::string rc_path = "/" + core::channel_doc_path("mirandel", platform(), "rc");
  // The reply waits ten seconds before sending anything, which is far longer than the test
  // advances the clock.
  http().always(rc_path, test::Reply::serve().stall_before(std::chrono::seconds(10)));
  std::optional<std::expected<GameView, std::string>> silent;
  {
    // The jthread joins when the block ends, so silent has been set before it is read below.
    std::jthread waiting([&] { silent = set_channel(*launcher_, "mirandel", "rc"); });
    // Polls for at most about ten seconds until the request reaches the server; only then is the
    // launcher's clock advanced past the switch's time limit.
    for (int i = 0; i < 1000 && http().count(rc_path) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(http().count(rc_path), 1u);
    fixture_.clock.advance(kChannelSwitchTimeLimit);
  }
  ASSERT_TRUE(silent);
  ASSERT_FALSE(*silent) << "the switch waited out the silence";
  EXPECT_EQ(silent->error(),
            "The download server could not be reached in time, so the game stays on the build it follows now. Check "
            "your connection and switch to the rc channel again in a few minutes.");
  unchanged("silent");
}

// The game follows a channel that the server later withdraws, and an update fails on what the
// server no longer has. Going back to the default channel shows that channel's offer at once,
// without a second Retry; a failure that was about the game's folder stays.
TEST_F(Channels, BackOnTheDefaultChannelAServersJobFailureIsGoneAtOnce) {
  // The update job is started while the game follows qa and then fails because qa's document is
  // gone.
  publish("live", "b1", 1);
  publish("qa", "b2", 1);
  ASSERT_TRUE(start());
  install(v1_, kFilesV1);
  ASSERT_TRUE(set_channel(*launcher_, "mirandel", "qa"));
  ASSERT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "updateAvailable");

  // Withdrawn: the update that starts now fails on the missing channel document.
  fs::remove(server_.root() / core::channel_doc_path("mirandel", platform(), "qa"));
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Update));
  // The job counts as settled once no job is running and a job error is recorded.
  const auto settled = [&] {
    return launcher_state(*launcher_).runtime.with([](const RuntimeTable& t) {
      const GameRuntime& r = t.at("mirandel");
      return !r.job && r.job_error.has_value();
    });
  };
  // Polls for at most about thirty seconds.
  for (int i = 0; i < 3000 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(settled());
  ASSERT_EQ(state_kind(game_view(*launcher_, "mirandel").state), "error");

  // Returning to the default channel shows live's b1 as ready, not the server failure of the qa
  // job.
  const GameView back = set_channel(*launcher_, "mirandel", std::nullopt).value();
  EXPECT_EQ(back.channel, "live");
  EXPECT_EQ(core::json::to_compact(back.state), core::json::to_compact(GameState{state::Ready{"b1"}}));

  // What a job said of the folder is still true on any channel.
  const UserError folder_gone{"io", "The game's folder is gone.", true, false};
  // A folder failure is written straight into the runtime record; the switch back must keep it,
  // and it shows as an error with that message, code and retryable flag.
  launcher_state(*launcher_).runtime.with([&](RuntimeTable& t) { t["mirandel"].job_error = folder_gone; });
  const GameView kept = set_channel(*launcher_, "mirandel", std::nullopt).value();
  EXPECT_EQ(core::json::to_compact(kept.state), core::json::to_compact(GameState{state::Error{
                                                    folder_gone.message, folder_gone.code, folder_gone.retryable}}));
}

// History lists b3 without a manifest, b2 and b1; the rows are expected to hold b2 and b1 only.
TEST_F(Channels, QaBuildsListsBuildsWithAManifestAndMarksNewestAndInstalled) {
  publish("live", "b1", 1);
  publish("qa", "b2", 1);
  publish_history("qa", {{"b3", false}, {"b2"}, {"b1"}});
  ASSERT_TRUE(start());

  // The default channel has no picker: nothing is fetched.
  const std::size_t before = http().requests().size();
  auto rows = qa_builds(*launcher_, "mirandel");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(http().requests().size(), before);
  EXPECT_EQ(qa_builds(*launcher_, "nope").error(), "unknown game 'nope'");

  install(v1_, kFilesV1);
  follow_qa();
  // Pinning b1 on qa keeps the check on the installed build, so b2 shows as newest and b1 as
  // installed.
  launcher_->change_settings([](Settings& s) { s.games["mirandel"].pinned_build = "b1"; });
  refresh_game_blocking(*launcher_, "mirandel");
  rows = qa_builds(*launcher_, "mirandel");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<BuildRow>{
                       {"b2", "v-b2", "Title b2", "2026-01-02", "Notes of b2", true, false},
                       {"b1", "v-b1", "Title b1", "2026-01-02", "Notes of b1", false, true},
                   }));
  EXPECT_EQ(core::json::to_compact(rows->front()),
            R"({"buildId":"b2","version":"v-b2","title":"Title b2","date":"2026-01-02","markdown":"Notes of b2",)"
            R"("newest":true,"installed":false})");

  // The channel's newest build is the installed one: both marks on one row.
  publish("qa", "b1", 2);
  refresh_game_blocking(*launcher_, "mirandel");
  rows = qa_builds(*launcher_, "mirandel");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_FALSE((*rows)[0].newest || (*rows)[0].installed);
  EXPECT_TRUE((*rows)[1].newest && (*rows)[1].installed);
}

// Live has no history file, yet the answer is an empty history for the followed channel rather
// than an error.
TEST_F(Channels, GetHistoryAnswersTheChannelsHistoryOrAnEmptyOne) {
  publish_history("qa", {{"b2"}, {"b3", false}});
  ASSERT_TRUE(start());
  auto history = get_history(*launcher_, "mirandel");
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(history->channel, "live") << "no history file on live";
  EXPECT_TRUE(history->entries.empty());

  follow_qa();
  history = get_history(*launcher_, "mirandel");
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->entries.size(), 2u);
  EXPECT_EQ(history->entries[0].build_id, "b2");
  EXPECT_EQ(history->entries[1].build_id, "b3");

  // A refused history fetch is passed on as an error that starts with the server's status.
  http().always("/" + core::history_doc_path("mirandel", platform(), "qa"), test::Reply::status(403));
  EXPECT_TRUE(get_history(*launcher_, "mirandel").error().starts_with("download server answered HTTP 403 for "));
}

// Refusals on the default channel and for an unknown game come before any history is fetched from
// either channel.
TEST_F(Channels, SetPinnedBuildRefusesWhatTheHistoryLacksAndUnpinsWithoutFetching) {
  publish("live", "b1", 1);
  publish("qa", "b2", 1);
  publish_history("qa", {{"b2"}, {"b1"}, {"b3", false}});
  ASSERT_TRUE(start());

  EXPECT_EQ(set_pinned_build(*launcher_, "mirandel", std::string("b1")).error(),
            "Pick the QA build first (Build: QA).");
  EXPECT_EQ(set_pinned_build(*launcher_, "nope", std::string("b1")).error(), "unknown game 'nope'");
  EXPECT_EQ(history_requests("qa") + history_requests("live"), 0u);

  follow_qa();
  // Ids are matched exactly: a space on either side fails, as do b3, which has no manifest, and
  // b9, which is not listed.
  for (const std::string refused : {"b1 ", " b1", "b3", "b9"}) {
    EXPECT_EQ(set_pinned_build(*launcher_, "mirandel", refused).error(),
              "That build is no longer available. Pick another one.")
        << refused;
  }
  EXPECT_EQ(stored().pinned_build, std::nullopt) << "a refusal changes nothing";
  EXPECT_EQ(channel_requests("qa"), 0u) << "nor checks";

  auto view = set_pinned_build(*launcher_, "mirandel", std::string("b1"));
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(stored().pinned_build, "b1");
  EXPECT_EQ(view->pinned_build, "b1");
  EXPECT_EQ(view->latest->build_id, "b1");

  // Null and blank unpin without a history fetch (the check that follows pins the newest).
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    launcher_->change_settings([](Settings& s) { s.games["mirandel"].pinned_build = "b1"; });
    const std::size_t histories = history_requests("qa");
    view = set_pinned_build(*launcher_, "mirandel", none);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(history_requests("qa"), histories);
    EXPECT_EQ(view->pinned_build, "b2");
  }

  // On the default channel too.
  launcher_->change_settings([](Settings& s) {
    s.games["mirandel"].channel.reset();
    s.games["mirandel"].pinned_build = "b1";
  });
  ASSERT_TRUE(set_pinned_build(*launcher_, "mirandel", std::nullopt));
  EXPECT_EQ(stored().pinned_build, std::nullopt);
  EXPECT_EQ(history_requests("live"), 0u);
}

// No install exists at first, so the estimate is every stored chunk of the target.
TEST_F(Channels, SwitchEstimatesCompareTheTargetWithTheInstallReadAfresh) {
  publish("live", "b1", 1);
  publish("qa", "b2", 1);
  publish_history("qa", {{"b2"}, {"b1"}, {"b3", false}});
  ASSERT_TRUE(start());
  // The channel is tested before the build id, so even an absent id is refused while the game
  // follows live.
  EXPECT_EQ(qa_switch_estimate(*launcher_, "mirandel", std::string("b1")).error(), "Switch to Build: QA first.");
  EXPECT_EQ(qa_switch_estimate(*launcher_, "mirandel", std::nullopt).error(), "Switch to Build: QA first.");
  EXPECT_EQ(qa_switch_estimate(*launcher_, "nope", std::nullopt).error(), "unknown game 'nope'");
  follow_qa();
  // b3 is in the history but has no manifest, so no build is taken from its entry and the estimate
  // is refused as unavailable.
  EXPECT_EQ(qa_switch_estimate(*launcher_, "mirandel", std::string("b3")).error(), "That build is no longer available.");
  EXPECT_EQ(qa_switch_estimate(*launcher_, "mirandel", std::string("b1 ")).error(),
            "That build is no longer available.");

  // With no installed manifest, estimate_update receives null and the download is the sum of every
  // chunk's stored size.
  std::uint64_t stored_v2 = 0;
  for (const core::ManifestChunk& chunk : v2_.manifest.chunks) stored_v2 += chunk.stored;

  // No install folder: every chunk of the target. No build id: the channel's own build.
  auto estimate = qa_switch_estimate(*launcher_, "mirandel", std::string("  "));
  ASSERT_TRUE(estimate) << estimate.error();
  EXPECT_EQ(*estimate, (SwitchEstimate{stored_v2, v2_.manifest.total_size, false}));
  EXPECT_EQ(core::json::to_compact(*estimate),
            fmt::format(R"({{"downloadBytes":{},"installBytes":{},"installed":false}})", stored_v2,
                        v2_.manifest.total_size));

  // The install changes between estimates of the cached b2; b1 and b2 share a chunk.
  install(v1_, kFilesV1);
  estimate = qa_switch_estimate(*launcher_, "mirandel", std::string("b2"));
  ASSERT_TRUE(estimate) << estimate.error();
  EXPECT_EQ(estimate->download_bytes, core::estimate_update(&v1_.manifest, v2_.manifest).download_bytes);
  EXPECT_LT(estimate->download_bytes, stored_v2);
  EXPECT_FALSE(estimate->installed);
  // Once b2 is installed, the build ids match and qa_switch_estimate answers zero bytes with
  // installed set, without running estimate_update.
  install(v2_, kFilesV2);
  estimate = qa_switch_estimate(*launcher_, "mirandel", std::string("b2"));
  ASSERT_TRUE(estimate) << estimate.error();
  EXPECT_EQ(*estimate, (SwitchEstimate{0, v2_.manifest.total_size, true}));
  // The first estimate fetched b2 and cached it under its build id; the next two estimates took it
  // from the cache.
  EXPECT_EQ(requests(v2_.path), 1u) << "three estimates of b2, one manifest fetch";
}

TEST_F(Channels, TheEstimateCacheHoldsAtMostEightManifestsAndIsEmptiedWhole) {
  std::vector<pack::ManifestRef> refs;
  std::vector<Listed> listed;
  // Nine builds: one more than the cache holds.
  for (int i = 1; i <= 9; ++i) {
    const std::string id = fmt::format("c{}", i);
    refs.push_back(build(id, {{"bin/game", "game " + id}}));
    listed.push_back({id});
  }
  publish("qa", "c1", 1);
  publish_history("qa", listed);
  ASSERT_TRUE(start());
  follow_qa();

  // The cache is emptied only when it already holds eight when a manifest is added, so eight
  // estimates fill it exactly.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(qa_switch_estimate(*launcher_, "mirandel", listed[i].build_id));
  EXPECT_EQ(estimates_cached(), 8u);
  ASSERT_TRUE(qa_switch_estimate(*launcher_, "mirandel", std::string("c1")));
  EXPECT_EQ(requests(refs[0].path), 1u) << "a cached manifest is not fetched again";

  // The ninth build finds eight: the cache is emptied, then holds the ninth alone.
  ASSERT_TRUE(qa_switch_estimate(*launcher_, "mirandel", std::string("c9")));
  EXPECT_EQ(estimates_cached(), 1u);
  ASSERT_TRUE(qa_switch_estimate(*launcher_, "mirandel", std::string("c9")));
  EXPECT_EQ(requests(refs[8].path), 1u);
  // c1 was lost in the emptying, so it is fetched again and the cache grows to two.
  ASSERT_TRUE(qa_switch_estimate(*launcher_, "mirandel", std::string("c1")));
  EXPECT_EQ(requests(refs[0].path), 2u) << "emptied whole";
  EXPECT_EQ(estimates_cached(), 2u);
}

// Both games publish a build with the id b2; the cache is keyed by build id alone.
TEST_F(Channels, AnotherGamesBuildOfTheSameIdIsNotTakenFromTheCache) {
  const pack::ManifestRef other = build("b2", {{"bin/game", "the other game"}}, "solace");
  publish("qa", "b2", 1);
  publish("qa", "b2", 1, "solace");
  ASSERT_TRUE(start());
  launcher_->change_settings([](Settings& s) {
    s.games["mirandel"].channel = "qa";
    s.games["solace"].channel = "qa";
  });

  // Mirandel's b2 manifest is cached first under the key "b2".
  ASSERT_TRUE(qa_switch_estimate(*launcher_, "mirandel", std::nullopt));
  auto estimate = qa_switch_estimate(*launcher_, "solace", std::nullopt);
  ASSERT_TRUE(estimate) << estimate.error();
  // The cached entry describes mirandel, so for solace it counts as a miss: solace's own manifest
  // is fetched once and its total size is reported.
  EXPECT_EQ(estimate->install_bytes, other.manifest.total_size);
  EXPECT_EQ(requests(other.path), 1u);
}

}  // namespace
}  // namespace tarvo::launcher
