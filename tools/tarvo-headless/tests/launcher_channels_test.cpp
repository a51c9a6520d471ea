// `tarvo-headless launcher` driving channels, builds and news over a signed server folder, with
// the launcher clock's UTC reading fixed by --now.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game_builds.hpp"
#include "signed_server.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/platform/system.hpp"
#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// The fixture packs builds b1 and b2 and signs a live channel on b1 and a qa channel on b2. It
// also signs a qa history listing b2 then b1, and news with two items. By the news test below, the
// ninth NewsItem field is when "new" starts showing and the tenth is when "old" stops, and both
// are the same instant.
class LauncherChannels : public ::testing::Test {
 protected:
  LauncherChannels() {
    const std::string platform(platform::platform_word());
    for (const std::string id : {"b1", "b2"}) {
      pack::BuildSpec spec = test::build_spec(id, {{"game.bin", "game " + id}});
      // refs_[0] holds b1's manifest and refs_[1] holds b2's, in packing order.
      refs_.push_back(test::build_with(server_.root(), spec));
    }
    for (const std::string channel : {"live", "qa"}) {
      auto build = pack::channel_build_from_server(server_.root(), "mirandel", platform, channel == "qa" ? "b2" : "b1");
      EXPECT_TRUE(build);
      core::ChannelDoc doc{core::kChannelSchema, "mirandel", channel, 1, "2026-01-01T00:00:00Z", *build, false, {}, {}};
      EXPECT_TRUE(pack::write_channel_doc(server_.root(), platform, server_.key(), doc));
    }
    core::HistoryDoc history{1, "mirandel", "qa", {}};
    // History order is kept in the answers: qa_builds lists b2 first and marks it as the newest.
    for (const std::string id : {"b2", "b1"}) {
      auto build = pack::channel_build_from_server(server_.root(), "mirandel", platform, id);
      EXPECT_TRUE(build);
      history.entries.push_back(core::HistoryEntry{id, id, "Build " + id, "2026-01-01", false, "", build->manifest});
    }
    EXPECT_TRUE(pack::write_history_doc(server_.root(), platform, server_.key(), history));
    core::NewsDoc news{1, "mirandel", "2026-05-01T00:00:00Z", {}};
    news.items.push_back(core::NewsItem{"old", "", "Old", "", "April", "a.png", std::nullopt, false, std::nullopt,
                                        std::string("2026-05-01T12:00:00Z")});
    news.items.push_back(core::NewsItem{"new", "", "New", "", "May", "b.png", std::nullopt, false,
                                        std::string("2026-05-01T12:00:00Z"), std::nullopt});
    EXPECT_TRUE(pack::write_news_doc(server_.root(), server_.key(), news));

    const core::TrustedKey key = server_.key().trusted_key();
    // The root path is quoted with to_compact so that any quote or backslash in it stays valid
    // JSON. Doubled braces are fmt's escape for literal braces.
    test::write_file(config_file(), fmt::format(R"({{"cdn":[{}],"trustedKeys":[{{"kid":"{}","public":"{}"}}],)"
                                                R"("games":[{{"id":"mirandel","name":"Mirandel","folderName":"M"}}]}})",
                                                core::json::to_compact(server_.root().string()), key.kid,
                                                key.public_key));
    fs::create_directories(data());
  }

  fs::path config_file() const { return dir_ / "launcher.json"; }
  fs::path data() const { return dir_ / "data"; }

  // `input` is fed to the tool's standard input as operation lines; `extra` adds options after
  // --data.
  test::ToolResult run(std::string_view input, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"launcher", "--config", config_file().string(), "--data", data().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run_tool_with_input(TARVO_HEADLESS_EXE, args, input);
  }

  // The answer lines, handle calls left out.
  static std::vector<std::string> answers(const std::string& out) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // A last line without a newline is still checked before the loop stops at npos.
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      const std::string line = out.substr(start, end - start);
      if (line.starts_with(R"({"op":)")) result.push_back(line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return result;
  }

  test::TempDir dir_;
  test::SignedServer server_;
  std::vector<pack::ManifestRef> refs_;
};

// The nine operations run in order against the same settings. qa_builds is empty while on live. "
// QA " is trimmed and lowercased to qa, which pins b2 first. The pinned build "b1 " is not trimmed
// and is refused. Going back to live with null clears the pin, so the last estimate is refused.
TEST_F(LauncherChannels, ChannelAndBuildOperationsAnswerTheirRecords) {
  const test::ToolResult result = run(
      "[\"qa_builds\",\"mirandel\"]\n"
      "[\"set_channel\",\"mirandel\",\" QA \"]\n"
      "[\"qa_builds\",\"mirandel\"]\n"
      "[\"set_pinned_build\",\"mirandel\",\"b1 \"]\n"
      "[\"set_pinned_build\",\"mirandel\",\"b1\"]\n"
      "[\"qa_switch_estimate\",\"mirandel\",null]\n"
      "[\"get_history\",\"mirandel\"]\n"
      "[\"set_channel\",\"mirandel\",null]\n"
      "[\"qa_switch_estimate\",\"mirandel\",\"b1\"]\n");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> out = answers(result.out);
  ASSERT_EQ(out.size(), 9u) << result.out;
  EXPECT_EQ(out[0], R"({"op":"qa_builds","ok":[]})");
  EXPECT_NE(out[1].find(R"("channel":"qa","pinnedBuild":"b2")"), std::string::npos) << out[1];
  EXPECT_EQ(out[2], R"({"op":"qa_builds","ok":[)"
                    R"({"buildId":"b2","version":"b2","title":"Build b2","date":"2026-01-01","markdown":"",)"
                    R"("newest":true,"installed":false},)"
                    R"({"buildId":"b1","version":"b1","title":"Build b1","date":"2026-01-01","markdown":"",)"
                    R"("newest":false,"installed":false}]})");
  EXPECT_EQ(out[3], R"({"op":"set_pinned_build","error":"That build is no longer available. Pick another one."})");
  EXPECT_NE(out[4].find(R"("channel":"qa","pinnedBuild":"b1")"), std::string::npos) << out[4];
  // downloadBytes is the sum of b2's stored chunk sizes and installBytes is its manifest
  // total_size. These are b2's figures (refs_[1]) even though b1 is pinned at that point.
  std::uint64_t stored = 0;
  for (const auto& chunk : refs_[1].manifest.chunks) stored += chunk.stored;
  EXPECT_EQ(out[5], fmt::format(R"({{"op":"qa_switch_estimate","ok":{{"downloadBytes":{},"installBytes":{},)"
                                R"("installed":false}}}})",
                                stored, refs_[1].manifest.total_size));
  EXPECT_TRUE(out[6].starts_with(R"({"op":"get_history","ok":{"schema":1,"gameId":"mirandel","channel":"qa",)"
                                 R"("entries":[{"buildId":"b2",)"))
      << out[6];
  EXPECT_NE(out[7].find(R"("channel":"live","pinnedBuild":null)"), std::string::npos) << out[7];
  EXPECT_EQ(out[8], R"({"op":"qa_switch_estimate","error":"Switch to Build: QA first."})");
}

TEST_F(LauncherChannels, NowFixesTheDateTheNewsIsReadAt) {
  const std::string input = "[\"get_news\",\"mirandel\"]\n";
  const std::string old_item = R"({"id":"old","tag":"","title":"Old","summary":"","date":"April","imageUrl":null,)"
                               R"("url":null,"pinned":false})";
  const std::string new_item = R"({"id":"new","tag":"","title":"New","summary":"","date":"May","imageUrl":null,)"
                               R"("url":null,"pinned":false})";
  // The first time is one millisecond before the switch instant, so only "old" shows. The second
  // is that exact instant written with a +02:00 offset, converted to UTC, so "new" shows and "old"
  // is already gone.
  for (const auto& [now, shown] : std::vector<std::pair<std::string, std::string>>{
           {"2026-05-01T11:59:59.999Z", old_item},
           {"2026-05-01 14:00:00+02:00", new_item},
       }) {
    const test::ToolResult result = run(input, {"--now", now});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(answers(result.out), std::vector<std::string>{R"({"op":"get_news","ok":[)" + shown + "]}"}) << now;
  }

  // A date with no time is a usage error, status 2.
  const test::ToolResult bad = run(input, {"--now", "2026-05-01"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--now takes an RFC 3339 date-time, not '2026-05-01'"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace tarvo::launcher
