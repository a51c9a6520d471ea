// Reading the launcher configuration: defaults of optional keys, the reader's strict rules
// and texts, the array forms, and the built-in configuration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/launcher/app/config.hpp"
#include "tarvo/launcher/app/startup_config.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

// The one trusted key, in object form, spliced into every generated configuration. Parsing accepts
// its short public text as it stands, as the minimal test shows.
constexpr std::string_view kKey = R"({"kid":"k1","public":"AAAA"})";

// The game text goes verbatim into the games array. The extra text goes after that array and
// before the closing brace, so it must begin with a comma. Expected columns in the failure cases
// count from this fixed prefix, so changing the prefix shifts them all.
std::string config_with_game(std::string_view game, std::string_view extra = "") {
  return std::string(R"({"cdn":["https://a.example/x"],"trustedKeys":[)") + std::string(kKey) + R"(],"games":[)" +
         std::string(game) + "]" + std::string(extra) + "}";
}

// Returns the reader's error text. If the text parses after all, it records a test failure and
// returns an empty string.
std::string error_of(std::string_view text) {
  const auto r = parse_launcher_config(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

TEST(LauncherConfigReading, MinimalConfigurationTakesTheDefaults) {
  const auto config = parse_launcher_config(config_with_game(R"({"id":"g","name":"G","folderName":"GF"})"));
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->cdn, std::vector<std::string>{"https://a.example/x"});
  EXPECT_EQ(config->trusted_keys, (std::vector<TrustedKey>{{"k1", "AAAA"}}));
  ASSERT_EQ(config->games.size(), 1u);
  const GameConfig& game = config->games[0];
  // Fields in declared order: id, name, tagline, default channel, folder name, links, player log.
  // A missing tagline becomes empty, and a missing channel becomes live.
  EXPECT_EQ(game, (GameConfig{"g", "G", "", "live", "GF", {}, std::nullopt}));
  EXPECT_TRUE(config->links.empty());
  EXPECT_FALSE(config->report_api.has_value());
}

TEST(LauncherConfigReading, EveryKeyIsRead) {
  const auto config = parse_launcher_config(
      R"({"cdn":["/srv/cdn"],"trustedKeys":[{"kid":"a","public":"P"},{"kid":"b","public":"Q"}],
          "games":[{"id":"g","name":"G","tagline":"T","defaultChannel":"beta","folderName":"F",
                    "links":{"web":"https://w"},"playerLog":{"company":"C","product":"P"}}],
          "links":{"terms":"https://t"},
          "reportApi":{"upload":"https://r/u","status":"https://r/s","answer":"https://r/a"}})");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->trusted_keys.size(), 2u);
  EXPECT_EQ(config->games[0], (GameConfig{"g", "G", "T", "beta", "F", {{"web", "https://w"}}, PlayerLog{"C", "P"}}));
  EXPECT_EQ(config->links, (std::map<std::string, std::string>{{"terms", "https://t"}}));
  EXPECT_EQ(config->report_api, (ReportApi{"https://r/u", "https://r/s", "https://r/a"}));
}

// An explicit null and an absent key both leave reportApi and playerLog empty. The failure cases
// show that null is refused for plain string fields such as tagline.
TEST(LauncherConfigReading, NullIsNoneOnlyWhereAllowed) {
  const std::string game = R"({"id":"g","name":"G","folderName":"F","playerLog":null})";
  for (const std::string& text : {config_with_game(game, R"(,"reportApi":null)"), config_with_game(game)}) {
    const auto config = parse_launcher_config(text);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_FALSE(config->report_api.has_value());
    EXPECT_FALSE(config->games[0].player_log.has_value());
  }
}

// A repeated key inside a links map keeps its last value, while a repeated struct field is an
// error, as the failure cases show.
TEST(LauncherConfigReading, UnknownKeysAreSkippedAtAnyDepthAndRepeatedLinksKeepTheLastValue) {
  const auto config = parse_launcher_config(
      R"({"extra":{"deep":[1,{"x":null}]},"cdn":["c"],"trustedKeys":[{"kid":"k","public":"p","note":[true]}],
          "games":[{"id":"g","name":"G","folderName":"F","future":{"a":[]},"links":{"web":"one","web":"two"},
                    "playerLog":{"company":"C","product":"P","path":"x"}}],
          "reportApi":{"upload":"u","status":"s","answer":"a","v":3},"more":[]})");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->games[0].links, (std::map<std::string, std::string>{{"web", "two"}}));
  EXPECT_EQ(config->games[0].player_log, (PlayerLog{"C", "P"}));
}

// A game given as an array fills fields in declared order. Five elements leave links and playerLog
// at their defaults, while the failure cases show two elements are refused.
TEST(LauncherConfigReading, ArrayFormsFollowTheDeclaredFieldOrder) {
  const auto game_array = parse_launcher_config(config_with_game(R"(["g","G","T","beta","F"])"));
  ASSERT_TRUE(game_array.has_value()) << game_array.error();
  EXPECT_EQ(game_array->games[0], (GameConfig{"g", "G", "T", "beta", "F", {}, std::nullopt}));

  // The top level as an array runs cdn, trustedKeys, games, links, reportApi, and each nested
  // struct is in array form as well. Links stays a map in both forms.
  const auto all_arrays = parse_launcher_config(
      R"([["c1","c2"],[["k","p"]],[["g","G","","live","F",{"w":"u"},["C","P"]]],{"l":"u"},["u","s","a"]])");
  ASSERT_TRUE(all_arrays.has_value()) << all_arrays.error();
  EXPECT_EQ(all_arrays->cdn, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(all_arrays->trusted_keys, (std::vector<TrustedKey>{{"k", "p"}}));
  EXPECT_EQ(all_arrays->games[0].player_log, (PlayerLog{"C", "P"}));
  EXPECT_EQ(all_arrays->report_api, (ReportApi{"u", "s", "a"}));
}

// Each failure text names the broken rule, then the line and column where reading stopped. Line
// and column are appended only to syntax and type errors, not to the rule on empty lists.
TEST(LauncherConfigReading, FailuresNameTheRuleAndThePosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An empty cdn, trustedKeys or games list gets this one text, with no position.
  const std::string needs = "launcher config needs cdn, trustedKeys and games";
  const Case cases[] = {
      {R"({"cdn":[],"trustedKeys":[{"kid":"k","public":"p"}],"games":[{"id":"g","name":"G","folderName":"F"}]})", needs},
      {R"({"cdn":["c"],"trustedKeys":[],"games":[{"id":"g","name":"G","folderName":"F"}]})", needs},
      {config_with_game(""), needs},
      {config_with_game(R"({"id":"g","name":"G"})"), "missing field `folderName` at line 1 column 106"},
      {config_with_game(R"({"id":"g","name":"G","folderName":"F"})", R"(,"reportApi":{"upload":"u","status":"s"})"),
       "missing field `answer` at line 1 column 164"},
      {config_with_game(R"({"id":"g","name":"G","folderName":"F","tagline":null})"),
       "invalid type: null, expected a string at line 1 column 137"},
      {config_with_game(R"({"id":"g","name":"G","folderName":"F","name":"H"})"),
       "duplicate field `name` at line 1 column 129"},
      {config_with_game(R"(["g","G"])"), "invalid length 2, expected struct GameConfig with 7 elements at line 1 column 94"},
      {config_with_game(R"({"id":"g","name":"G","folderName":"F","links":{"w":1}})"),
       "invalid type: integer `1`, expected a string at line 1 column 137"},
      {config_with_game(R"({"id":"g","name":"G","folderName":"F"})", R"(,"links":[])"),
       "invalid type: sequence, expected a map at line 1 column 133"},
      {R"({"cdn":"c","trustedKeys":[],"games":[]})", "invalid type: string \"c\", expected a sequence at line 1 column 10"},
      {R"({"cdn":["c"],"trustedKeys":[{"kid":"k","public":"p"}],"games":[1]})",
       "invalid type: integer `1`, expected struct GameConfig at line 1 column 64"},
      {"{\"cdn\":[\"c\"],\r\n \"games\":[{\"id\":\"g\",\r\n \"name\":\"G\",\"folderName\":\"F\"}]\r\n}",
       "missing field `trustedKeys` at line 4 column 1"},
      {R"({"cdn":["c"])", "EOF while parsing an object at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {config_with_game(R"({"id":"g","name":"G","folderName":"F"})") + " x", "trailing characters at line 1 column 127"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// A FIFO, a link to /dev/zero and a file one byte over kRecordFileLimit must each be refused by
// type or size, not read.
TEST(LauncherConfigFile, ASpecialOrOversizedFileIsRefusedAtOnce) {
  test::TempDir dir;
  const std::string fifo = (dir / "fifo.json").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (dir / "zero.json").string();
  // The link points at a character device, so the type check follows the link and judges the
  // target.
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string large = (dir / "large.json").string();
  // One byte past the limit is the smallest size that must be refused.
  test::write_file(large, std::string(core::kRecordFileLimit + 1, ' '));
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "reading " + fifo + ": not a regular file"},
      {zero, "reading " + zero + ": not a regular file"},
      {large, "reading " + large + ": larger than " + std::to_string(core::kRecordFileLimit) + " bytes"},
  };
  for (const auto& [path, error] : cases) {
    // A FIFO without a writer would block an open that waits for one; this one must not.
    auto reading = std::async(std::launch::async, [&] { return read_launcher_config(path); });
    // Twenty seconds bounds the wait, so a read that blocks fails the test instead of hanging it.
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "reading blocked";
      // Opening the FIFO for writing without blocking gives a stuck reader its writer, and closing
      // it gives an end of file. The get below can then return.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    const auto config = reading.get();
    ASSERT_FALSE(config.has_value()) << path;
    EXPECT_EQ(config.error(), error);
  }
}

// Pins the built-in configuration's contents, so any edit to kDefaultLauncherConfig must update
// these expectations.
TEST(DefaultLauncherConfig, IsReadableAndNamesTheShippedGame) {
  const auto config = parse_launcher_config(kDefaultLauncherConfig);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->cdn, (std::vector<std::string>{"https://cdn.tarvo.example/tarvo-launcher",
                                                   "https://files.tarvo.example/tarvo-launcher"}));
  ASSERT_EQ(config->trusted_keys.size(), 1u);
  EXPECT_EQ(config->trusted_keys[0].kid, "tarvo-2026");
  ASSERT_EQ(config->games.size(), 1u);
  const GameConfig& game = config->games[0];
  EXPECT_EQ(game.id, "mirandel");
  EXPECT_EQ(game.name, "Tarvo: Mirandel");
  EXPECT_FALSE(game.tagline.empty());
  EXPECT_EQ(game.default_channel, "live");
  EXPECT_EQ(game.folder_name, "Mirandel");
  EXPECT_EQ(game.player_log, (PlayerLog{"Palvenstra Games", "Palvenstra"}));
  // Links with empty addresses are still present as keys, not dropped.
  EXPECT_EQ(game.links, (std::map<std::string, std::string>{
                            {"website", ""}, {"discord", ""}, {"facebook", ""}, {"instagram", ""}, {"tiktok", ""}}));
  EXPECT_EQ(config->report_api, (ReportApi{"https://reports.tarvo.example/v2/problemreports/upload.cfm",
                                           "https://reports.tarvo.example/v2/problemreports/status.cfm",
                                           "https://reports.tarvo.example/v2/problemreports/answer.cfm"}));
  EXPECT_EQ(config->links, (std::map<std::string, std::string>{
                               {"terms", ""}, {"privacy", ""}, {"support", ""}, {"qaBoard", "http://qa.local:5050/qa"}}));
}

// Every line feed must follow a carriage return, every carriage return must precede a line feed,
// and no tab may appear anywhere.
TEST(DefaultLauncherConfig, HasCrLfLinesTwoSpaceIndentAndTheTopLevelKeyOrder) {
  const std::string_view text = kDefaultLauncherConfig;
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
    } else if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare carriage return at byte " << i;
    } else {
      ASSERT_NE(text[i], '\t') << "tab at byte " << i;
    }
  }
  // Each top-level key must start a line with a two-space indent and come after the key before it.
  // Each position is compared with the last one found, which starts at 0.
  for (const char* key : {"\r\n  \"cdn\": [", "\r\n  \"trustedKeys\": [", "\r\n  \"games\": [", "\r\n  \"reportApi\": {",
                          "\r\n  \"links\": {"}) {
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string_view::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_TRUE(text.starts_with("{\r\n  \"cdn\""));
}

// Decodes the one trusted key and checks that its bytes are a valid point on the Ed25519 curve.
// The sodium_init check must pass before any sodium call.
TEST(DefaultLauncherConfig, TrustsOneValidEd25519PublicKey) {
  ASSERT_GE(sodium_init(), 0);
  const auto config = parse_launcher_config(kDefaultLauncherConfig);
  ASSERT_TRUE(config.has_value());
  const std::string& encoded = config->trusted_keys.at(0).public_key;
  // Padded base64 of 32 bytes takes 44 characters: eleven groups of four. 32 bytes is the size of
  // an Ed25519 public key.
  ASSERT_EQ(encoded.size(), 44u);
  unsigned char key[32];
  std::size_t length = 0;
  // The original alphabet with padding, no characters to ignore, and no end pointer: the whole
  // text must decode.
  ASSERT_EQ(sodium_base642bin(key, sizeof key, encoded.data(), encoded.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(length, 32u);
  // A result of 1 means the bytes are on the curve, not merely 32 long.
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(key), 1);
}

}  // namespace
}  // namespace tarvo::launcher
