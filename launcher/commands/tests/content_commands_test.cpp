// The game content, channel, build, move and play commands through a real Launcher over a
// signed download folder: what the page gets back, and that ids from the page never shape a
// server path or a file read outside the download source.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <filesystem>

#include "launcher_state.hpp"
#include "command_layer.hpp"
#include "session_env.hpp"
#include "signed_server.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/digest.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/news.hpp"
#include "tarvo/core/rfc3339.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/pack/sign.hpp"
#include "test_support.hpp"

namespace tarvo::launcher::commands {
namespace {

namespace fs = std::filesystem;
using test::err;
using test::ok;

// Builds a news item whose title and date come from its id: id "b" gives "Title b" and "May b", as
// the expected answer in the news test spells out. A nullopt start or end leaves that side of the
// item's window open.
core::NewsItem item(std::string id, std::optional<std::string> starts, std::optional<std::string> ends, bool pinned) {
  core::NewsItem news;
  news.id = id;
  news.title = "Title " + id;
  news.date = "May " + id;
  news.pinned = pinned;
  news.starts_at = std::move(starts);
  news.ends_at = std::move(ends);
  return news;
}

class ContentCommands : public ::testing::Test {
 protected:
  // Points the download source at the signed server's folder and trusts its key, so documents
  // written there with server_.key() verify. The game's default channel is "live".
  ContentCommands() {
    fixture_.config.cdn = {server_.root().string()};
    fixture_.config.trusted_keys = {server_.key().trusted_key()};
    fixture_.config.games[0].default_channel = "live";
    const auto now = core::parse_rfc3339_instant("2026-05-01T12:00:00Z");
    // The clock is fixed at the instant the news windows below start or end at, so which items are
    // current does not depend on the real time.
    fixture_.clock.set_utc(platform::SystemTime{now->seconds, now->nanoseconds});
    // Starts the launcher only after config and clock are set, then registers every command
    // against it and the fixture's data folder.
    launcher_ = fixture_.start();
    layer_.register_all(launcher_, fixture_.data());
  }

  test::Answer call(const std::string& name, const std::string& args) { return layer_.call(name, args); }

  // A qa channel on the server, so that the game may follow it.
  void publish_qa() {
    const std::string platform(platform::platform_word());
    const core::Manifest manifest = test::sample_manifest("mirandel", platform, "q1");
    const std::vector<std::uint8_t> bytes = test::manifest_file(manifest);
    const std::string manifest_path = core::manifest_path("mirandel", platform, "q1");
    server_.put(manifest_path, bytes);
    core::ChannelDoc doc;
    doc.schema = core::kChannelSchema;
    doc.game_id = "mirandel";
    doc.channel = "qa";
    doc.seq = 1;
    doc.updated_at = "2026-01-01T00:00:00Z";
    doc.build.build_id = "q1";
    doc.build.version = "q1";
    // The channel document refers to the manifest by its path, its size and the BLAKE3 digest of
    // the bytes actually put on the server.
    doc.build.manifest = core::FileRef{manifest_path, bytes.size(), core::blake3(std::span<const std::uint8_t>(bytes))};
    ASSERT_TRUE(pack::write_channel_doc(server_.root(), platform, server_.key(), doc));
  }

  // Members are built in this order, so the session, server and fixture exist before the
  // constructor body runs, and layer_ is built from fixture_.app after fixture_.
  test::TempSession session_;
  test::SignedServer server_;
  test::LauncherFixture fixture_;
  LauncherPtr launcher_;
  test::CommandLayer layer_{fixture_.app};
};

TEST_F(ContentCommands, NewsComesCurrentAndPinnedFirst) {
  core::NewsDoc doc;
  doc.schema = 1;
  doc.game_id = "mirandel";
  doc.updated_at = "2026-05-01T00:00:00Z";
  // Traced against the fixed clock: "a" has no window and stays; "gone" ends at the clock's
  // instant and is dropped; "b" starts at that instant and stays; "later" starts after it and is
  // dropped. Pinned "b" then comes before unpinned "a".
  doc.items = {item("a", std::nullopt, std::nullopt, false), item("gone", std::nullopt, "2026-05-01T12:00:00Z", true),
               item("b", "2026-05-01T12:00:00Z", std::nullopt, true), item("later", "2026-05-02T00:00:00Z", {}, true)};
  ASSERT_TRUE(pack::write_news_doc(server_.root(), server_.key(), doc));
  EXPECT_EQ(call("get_news", R"({"gameId":"mirandel"})"),
            ok(R"([{"id":"b","tag":"","title":"Title b","summary":"","date":"May b","imageUrl":null,"url":null,)"
               R"("pinned":true},{"id":"a","tag":"","title":"Title a","summary":"","date":"May a","imageUrl":null,)"
               R"("url":null,"pinned":false}])"));
}

TEST_F(ContentCommands, IdsFromThePageAreCheckedBeforeAnyServerPath) {
  // The refusal repeats the id exactly as the page sent it.
  const std::string refused = "game id '../x' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'";
  for (const char* command : {"get_news", "get_history"}) {
    const test::Answer answer = call(command, R"({"gameId":"../x"})");
    EXPECT_FALSE(answer.resolved) << command;
    EXPECT_NE(answer.text.find(refused), std::string::npos) << command << ": " << answer.text;
  }
  // A channel is not followed before its document is read, and a bad name is never read.
  const test::Answer channel = call("set_channel", R"({"gameId":"mirandel","channel":"../X"})");
  EXPECT_FALSE(channel.resolved) << channel.text;
  // The channel is lowercased before it is checked, so "../X" is echoed as "../x". The unchanged
  // setting below shows that nothing was followed.
  EXPECT_NE(channel.text.find("channel '../x' must be 1-64 chars"), std::string::npos) << channel.text;
  EXPECT_EQ(launcher_->settings().games["mirandel"].channel, std::nullopt);
}

TEST_F(ContentCommands, ChannelsAreNormalisedAndTheQaCommandsWaitForAQaChannel) {
  struct Case {
    const char* sent;
    std::optional<std::string> stored;
    const char* effective;
  };
  publish_qa();
  // " QA " is trimmed and lowercased to "qa" and stored. "Live" equals the default and stores
  // nothing. Blank text and null clear the choice, and the effective channel falls back to "live".
  for (const Case& c : {Case{R"(" QA ")", "qa", "qa"}, Case{R"("Live")", std::nullopt, "live"},
                        Case{R"("  ")", std::nullopt, "live"}, Case{"null", std::nullopt, "live"}}) {
    const test::Answer view = call("set_channel", fmt::format(R"({{"gameId":"mirandel","channel":{}}})", c.sent));
    ASSERT_TRUE(view.resolved) << view.text;
    EXPECT_NE(view.text.find(fmt::format(R"("channel":"{}",)", c.effective)), std::string::npos) << view.text;
    EXPECT_EQ(launcher_->settings().games.at("mirandel").channel, c.stored) << c.sent;
  }
  // On the default channel: no rows, and neither pin nor estimate.
  EXPECT_EQ(call("qa_builds", R"({"gameId":"mirandel"})"), ok("[]"));
  // The loop ended with null, so the game is back on the default channel and the QA-only commands
  // refuse.
  EXPECT_EQ(call("qa_switch_estimate", R"({"gameId":"mirandel","buildId":"b2"})"), err("Switch to Build: QA first."));
  EXPECT_EQ(call("set_pinned_build", R"({"gameId":"mirandel","buildId":"b2"})"),
            err("Pick the QA build first (Build: QA)."));
  EXPECT_EQ(call("qa_builds", R"({"gameId":"nope"})"), err("unknown game 'nope'"));
  // Without a buildId the call clears the pin, which is accepted even off the QA channel.
  const test::Answer unpinned = call("set_pinned_build", R"({"gameId":"mirandel"})");
  EXPECT_TRUE(unpinned.resolved) << unpinned.text;
}

TEST_F(ContentCommands, PlayWhileAJobRunsIsBusyAndMovesNeedAnIdleInstalledGame) {
  // An install folder is set, but nothing is installed in it.
  launcher_->change_settings([&](Settings& s) { s.games["mirandel"].install_dir = (fixture_.data() / "g").string(); });
  // A running update job makes play answer busy and makes moving or uninstalling refuse, whatever
  // is on disk.
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"].job = JobKind::Update; });
  EXPECT_EQ(call("play", R"({"gameId":"mirandel"})"), ok(R"({"kind":"busy"})"));
  const std::string target = (fixture_.data() / "h").string();
  EXPECT_EQ(call("move_install", fmt::format(R"({{"gameId":"mirandel","path":"{}"}})", target)),
            err("Close the game and let downloads finish before moving it."));
  EXPECT_EQ(call("uninstall_game", R"({"gameId":"mirandel"})"),
            err("Close the game and stop downloads before uninstalling."));
  // With the job cleared, the refusals now come from the empty install folder.
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"].job.reset(); });
  EXPECT_EQ(call("move_install", fmt::format(R"({{"gameId":"mirandel","path":"{}"}})", target)),
            err("The game is not installed."));
  EXPECT_EQ(call("move_size", R"({"gameId":"mirandel"})"), err("The game is not installed."));
  // A game without an install folder is refused before anything starts.
  for (const char* command : {"play_another", "end_stuck_game"}) {
    EXPECT_EQ(call(command, R"({"gameId":"nope"})"), err("not installed")) << command;
  }
  // Uninstalling needs no installed files here. The answer reports the install folder cleared.
  const test::Answer removed = call("uninstall_game", R"({"gameId":"mirandel"})");
  ASSERT_TRUE(removed.resolved) << removed.text;
  EXPECT_NE(removed.text.find(R"("installDir":null,)"), std::string::npos) << removed.text;
}

}  // namespace
}  // namespace tarvo::launcher::commands
