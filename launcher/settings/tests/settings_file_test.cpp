// settings.json: defaults, the strict reading rules with their one fallback, the written
// layout and the compact copy for the front-end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/settings/damaged_file.hpp"
#include "tarvo/launcher/settings/settings.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using test::TempDir;

// The defaults in compact form, with every key in declaration order and no spaces, as
// Settings{}.serialize() must give them.
constexpr std::string_view kDefaultCompact =
    R"({"setupDone":false,"games":{},"downloadLimitKbps":0,"connections":8,"onGameStart":"tray",)"
    R"("closeToTray":true,"startWithWindows":false,"language":"en","seenSeq":{}})";

// Builds a default Settings with one edit applied, so each expected value below names only the
// fields that differ from the defaults.
Settings with(const std::function<void(Settings&)>& edit) {
  Settings s;
  edit(s);
  return s;
}

// A missing path and a folder both count as a first run: damaged_file_there is false for each, so
// nothing is logged and loading creates no file.
TEST(SettingsLoading, MissingOrUnreadableFileGivesTheDefaultsSilently) {
  TempDir dir;
  Capture capture;
  EXPECT_EQ(load_settings(dir / "settings.json"), Settings{});
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
  fs::create_directory(dir / "folder.json");
  EXPECT_EQ(load_settings(dir / "folder.json"), Settings{});
  EXPECT_TRUE(capture.lines().empty());
}

TEST(SettingsLoading, ValuesAreKeptAsWrittenAndAbsentKeysTakeDefaults) {
  struct Case {
    std::string text;
    Settings want;
  };
  // Reading keeps values outside the ranges the settings page allows (connections 0 or 1000,
  // onGameStart "sometimes"), since clamping and the tray/keep/close check happen only in
  // apply_settings_patch. Unknown keys are skipped. Inside the games and seenSeq maps a repeated
  // key keeps its last value: "g/live" 3 then 7 gives 7, and the second "g" object replaces the
  // first, so its installDir is back to the default.
  const Case cases[] = {
      {"{}", Settings{}},
      {" \r\n\t{ }\n", Settings{}},
      {R"({"language":"de"})", with([](Settings& s) { s.language = "de"; })},
      {R"({"future":{"a":[1,null]},"setupDone":true})", with([](Settings& s) { s.setup_done = true; })},
      {R"({"connections":0})", with([](Settings& s) { s.connections = 0; })},
      {R"({"connections":1000})", with([](Settings& s) { s.connections = 1000; })},
      {R"({"onGameStart":"sometimes"})", with([](Settings& s) { s.on_game_start = "sometimes"; })},
      {R"({"downloadLimitKbps":18446744073709551615})",
       with([](Settings& s) { s.download_limit_kbps = 18446744073709551615u; })},
      {R"({"games":{"g":{"installDir":"/games/g"}}})",
       with([](Settings& s) { s.games["g"].install_dir = "/games/g"; })},
      {R"({"games":{"g":{"installDir":"/a","channel":null,"x":[]},"g":{"channel":"beta"}}})",
       with([](Settings& s) { s.games["g"].channel = "beta"; })},
      {R"({"games":{"g":["/a","beta"]}})", with([](Settings& s) {
         // An array stands for a GameSettings by field order: installDir, then channel.
         s.games["g"].install_dir = "/a";
         s.games["g"].channel = "beta";
       })},
      {R"({"seenSeq":{"g/live":3,"g/live":7,"a/beta":1}})",
       with([](Settings& s) { s.seen_seq = {{"a/beta", 1}, {"g/live", 7}}; })},
      {R"([true,{},5,2,"keep",false,true,"fr",{}])", with([](Settings& s) {
         // A top-level array fills Settings in the file's key order: true is setupDone, {} is
         // games, 5 is the limit and 2 is connections, followed by onGameStart, closeToTray,
         // startWithWindows, language and seenSeq.
         s.setup_done = true;
         s.download_limit_kbps = 5;
         s.connections = 2;
         s.on_game_start = "keep";
         s.close_to_tray = false;
         s.start_with_windows = true;
         s.language = "fr";
       })},
  };
  // One folder serves all cases, since each write_file replaces the previous text; a fresh Capture
  // per case checks that a clean read logs nothing.
  TempDir dir;
  for (const Case& c : cases) {
    Capture capture;
    test::write_file(dir / "settings.json", c.text);
    EXPECT_EQ(load_settings(dir / "settings.json"), c.want) << c.text;
    EXPECT_TRUE(capture.lines().empty()) << c.text;
  }
}

TEST(SettingsLoading, ADamagedFileGivesAllDefaultsAndOneWarning) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Any type or value error fails the whole file rather than one key, so the valid "language":"de"
  // beside it is dropped too. A repeated field inside a struct is refused, unlike a repeated map
  // key. 18446744073709551616 is one past the u64 maximum, so it is read as a floating point
  // number.
  const Case cases[] = {
      {R"({"language":"de","closeToTray":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 36"},
      {R"({"language":"de","downloadLimitKbps":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 39"},
      {R"({"downloadLimitKbps":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 24"},
      {R"({"connections":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 35"},
      {R"({"language":"de","language":"fr"})", "duplicate field `language` at line 1 column 27"},
      {R"({"language":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"games":{"g":null}})", "invalid type: null, expected struct GameSettings at line 1 column 18"},
      {R"({"games":{"g":{"channel":"a","channel":"b"}}})", "duplicate field `channel` at line 1 column 38"},
      {R"({"seenSeq":{"g/live":-3}})", "invalid value: integer `-3`, expected u64 at line 1 column 23"},
      {R"({"games":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Capture capture;
    test::write_file(dir / "settings.json", c.text);
    EXPECT_EQ(load_settings(dir / "settings.json"), Settings{}) << c.text;
    const auto lines = capture.lines();
    // Exactly one warning per damaged file, with the parser's reason wrapped in the message
    // read_settings_file builds.
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_EQ(lines[0].target, "tarvo_launcher::settings");
    EXPECT_EQ(lines[0].level, Level::Warn);
    EXPECT_EQ(lines[0].message, "settings file damaged (" + c.reason + "); starting with defaults");
    // Reading never repairs: the damaged file stays until the next write replaces it.
    EXPECT_EQ(test::read_file(dir / "settings.json"), c.text);
  }
}

// These files are refused even when their content would be fine: a FIFO, a symbolic link (even one
// pointing to a good settings file, since the read refuses links) and a file one byte over
// kRecordFileLimit ("{}" plus limit minus one spaces). Each gives defaults with refused set,
// because damaged_file_there sees something that is not a folder.
TEST(SettingsLoading, ASpecialOrOversizedFileIsRefusedAtOnceAsDamaged) {
  TempDir dir;
  const std::string good = R"({"games":{"g":{"installDir":"/games/g"}}})";
  test::write_file(dir / "good.json", good);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string reason;  // after "could not read {path}: "
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       "a link, not a regular file"},
      {"a link to a good file", [&](const fs::path& f) { fs::create_symlink(dir / "good.json", f); },
       "a link, not a regular file"},
      {"larger than the limit",
       [](const fs::path& f) { test::write_file(f, "{}" + std::string(core::kRecordFileLimit - 1, ' ')); },
       "larger than " + std::to_string(core::kRecordFileLimit) + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "settings.json";
    // Removing the path first means the previous case's FIFO or link is not left in the way.
    fs::remove(file);
    c.make(file);
    Capture capture;
    // A FIFO without a writer would block an open that waits for one; this one must not.
    auto loading = std::async(std::launch::async, [&] { return read_settings_file(file); });
    if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "reading blocked";
      // Opening the FIFO for writing gives a reader stuck waiting for a writer its partner, so
      // loading.get() below can return.
      const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    const LoadedSettings loaded = loading.get();
    EXPECT_EQ(loaded.settings, Settings{});
    // refused is what later makes the store move this file aside before its first save.
    EXPECT_TRUE(loaded.refused);
    EXPECT_EQ(capture.messages(Level::Warn),
              std::vector<std::string>{"settings file damaged (could not read " + file.string() + ": " + c.reason +
                                       "); starting with defaults"});
  }
}

// The pretty layout uses a two-space indent and declaration order, with no newline after the
// closing brace.
TEST(SettingsWriting, DefaultsGiveTheDocumentedFile) {
  TempDir dir;
  write_settings(Settings{}, dir / "settings.json");
  EXPECT_EQ(test::read_file(dir / "settings.json"),
            "{\n"
            "  \"setupDone\": false,\n"
            "  \"games\": {},\n"
            "  \"downloadLimitKbps\": 0,\n"
            "  \"connections\": 8,\n"
            "  \"onGameStart\": \"tray\",\n"
            "  \"closeToTray\": true,\n"
            "  \"startWithWindows\": false,\n"
            "  \"language\": \"en\",\n"
            "  \"seenSeq\": {}\n"
            "}");
}

// Round trip of a file with escaped quotes, non-ASCII text, the u64 maximum and optional fields
// both set and null. Loading and then writing must reproduce the golden text exactly, so the
// writer is deterministic.
TEST(SettingsWriting, AWrittenFileReadsBackAndRewritesByteForByte) {
  // Game ids and seenSeq keys come out sorted; a none value is written as null.
  const std::string golden =
      "{\n"
      "  \"setupDone\": true,\n"
      "  \"games\": {\n"
      "    \"alpha\": {\n"
      "      \"installDir\": \"/home/p/Tarvo \\\"Games\\\"/Alpha\",\n"
      "      \"channel\": null,\n"
      "      \"pinnedBuild\": null,\n"
      "      \"movingFrom\": null\n"
      "    },\n"
      "    \"mirandel\": {\n"
      "      \"installDir\": \"/games/Mirandel\",\n"
      "      \"channel\": \"beta\",\n"
      "      \"pinnedBuild\": \"2026.03.1\",\n"
      "      \"movingFrom\": \"/old/Mirandel\"\n"
      "    }\n"
      "  },\n"
      "  \"downloadLimitKbps\": 2048,\n"
      "  \"connections\": 0,\n"
      "  \"onGameStart\": \"sometimes\",\n"
      "  \"closeToTray\": false,\n"
      "  \"startWithWindows\": true,\n"
      "  \"language\": \"ünï\",\n"
      "  \"seenSeq\": {\n"
      "    \"alpha/live\": 18446744073709551615,\n"
      "    \"mirandel/beta\": 12\n"
      "  }\n"
      "}";
  TempDir dir;
  test::write_file(dir / "settings.json", golden);
  const Settings loaded = load_settings(dir / "settings.json");
  EXPECT_EQ(loaded.games.at("alpha").install_dir, "/home/p/Tarvo \"Games\"/Alpha");
  // Written to a second file so the golden input stays untouched for the comparison.
  write_settings(loaded, dir / "again.json");
  EXPECT_EQ(test::read_file(dir / "again.json"), golden);
  EXPECT_EQ(load_settings(dir / "again.json"), loaded);
}

// Loading and then writing drops unknown keys such as "old" and writes every known key, giving
// absent ones their defaults or null.
TEST(SettingsWriting, APartialFileIsWrittenBackWithEveryKey) {
  TempDir dir;
  test::write_file(dir / "settings.json", R"({"language":"de","games":{"g":{"installDir":"/g"}},"old":true})");
  // Written back over the very file it was read from.
  write_settings(load_settings(dir / "settings.json"), dir / "settings.json");
  Settings want;
  want.language = "de";
  want.games["g"].install_dir = "/g";
  EXPECT_EQ(test::read_file(dir / "settings.json"), core::json::to_pretty(want));
  const std::string text = test::read_file(dir / "settings.json");
  EXPECT_EQ(text.find("old"), std::string::npos);
  EXPECT_NE(text.find("\"movingFrom\": null"), std::string::npos);
}

// The next start must read what a save wrote: text that is not UTF-8 cannot make the file
// refused (and every setting reset), and a file beyond the read limit is not written at all.
TEST(SettingsWriting, NeverWritesAFileTheNextStartRefuses) {
  TempDir dir;
  const auto file = dir / "settings.json";
  Settings odd;
  // These bytes are not valid UTF-8, yet the writer still produces text the reader accepts;
  // reading back shows the byte 0xFC as U+FFFD (EF BF BD) and refused stays false.
  odd.games["mirandel"].install_dir = "/home/M\xFCller/Games";
  odd.language = "\xFF";
  write_settings(odd, file);
  const LoadedSettings back = read_settings_file(file);
  EXPECT_FALSE(back.refused);
  EXPECT_EQ(back.settings.games.at("mirandel").install_dir, "/home/M\xEF\xBF\xBDller/Games");

  Settings before;
  before.games["mirandel"].install_dir = "/games/Mirandel";
  write_settings(before, file);
  const std::string kept = test::read_file(file);
  Settings huge = before;
  // A channel of kRecordFileLimit bytes alone makes the text larger than the read limit, so
  // write_settings refuses it before the file is touched.
  huge.games["mirandel"].channel = std::string(core::kRecordFileLimit, 'c');
  Capture capture;
  write_settings(huge, file);
  // The earlier file stays byte for byte; since the read-back compare in write_settings then
  // differs, exactly one error line is logged.
  EXPECT_EQ(test::read_file(file), kept);
  const auto errors = capture.messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "could not save settings: " +
                           core::CoreError::io(core::io_op::write, file,
                                               platform::OsError::without_code(
                                                   "larger than 4194304 bytes, the most it is read back with"))
                               .display());
  // The next start still gets the last settings that were saved.
  EXPECT_EQ(load_settings(file), before);
}

// The writer creates missing parent folders, two levels deep here.
TEST(SettingsWriting, TheFolderIsCreatedWhenMissing) {
  TempDir dir;
  write_settings(Settings{}, dir / "data" / "nested" / "settings.json");
  EXPECT_EQ(load_settings(dir / "data" / "nested" / "settings.json"), Settings{});
}

// Every file kept aside stays: a second damaged settings.json (or a FIFO put there) takes the
// next free number instead of replacing the copy kept before it.
TEST(DamagedFiles, EachKeptCopyStaysAndTheNextTakesTheNextFreeNumber) {
  // A copy kept by hand at .damaged.3 sits in the sequence. The first two files take .damaged and
  // .damaged.2. The third (a FIFO) finds .3 taken, so rename_no_replace answers EEXIST and the
  // loop moves on to .4. The fourth takes .5.
  TempDir dir;
  const fs::path file = dir / "settings.json";
  const std::string base = file.string() + ".damaged";
  test::write_file(base + ".3", "kept by hand");
  // The empty text is never written, because at k == 2 a FIFO takes its place.
  const std::string texts[] = {"first", "second", "", "fifth"};
  const std::string kept_as[] = {base, base + ".2", base + ".4", base + ".5"};
  for (std::size_t k = 0; k < std::size(texts); ++k) {
    SCOPED_TRACE(kept_as[k]);
    if (k == 2) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      test::write_file(file, texts[k]);
    }
    Capture capture;
    keep_damaged_file(file, "test");
    // symlink_status makes even a FIFO or link left at the path count; the original name must be
    // gone after each keep.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_EQ(capture.messages(Level::Warn),
              (std::vector<std::string>{"kept the unreadable " + file.string() + " as " + kept_as[k]}));
  }
  EXPECT_EQ(test::read_file(base), "first");
  EXPECT_EQ(test::read_file(base + ".2"), "second");
  EXPECT_EQ(test::read_file(base + ".3"), "kept by hand");
  EXPECT_TRUE(fs::is_fifo(base + ".4"));
  EXPECT_EQ(test::read_file(base + ".5"), "fifth");
}

// Game ids and seenSeq keys come out sorted whatever the insertion order (zeta before alpha here),
// and backslashes and quotes in values are escaped.
TEST(SettingsSerialize, CompactFormHasEveryKeyInFileOrderWithNulls) {
  EXPECT_EQ(Settings{}.serialize(), kDefaultCompact);
  Settings s;
  s.games["zeta"].install_dir = "C:\\Games\\\"Z\"";
  s.games["alpha"].pinned_build = "B-1";
  s.seen_seq = {{"zeta/live", 4}, {"alpha/beta", 2}};
  s.language = "pt-BR";
  EXPECT_EQ(s.serialize(),
            R"({"setupDone":false,"games":{"alpha":{"installDir":null,"channel":null,"pinnedBuild":"B-1",)"
            R"("movingFrom":null},"zeta":{"installDir":"C:\\Games\\\"Z\"","channel":null,"pinnedBuild":null,)"
            R"("movingFrom":null}},"downloadLimitKbps":0,"connections":8,"onGameStart":"tray","closeToTray":true,)"
            R"("startWithWindows":false,"language":"pt-BR","seenSeq":{"alpha/beta":2,"zeta/live":4}})");
}

// Worked numbers: 500 kbps gives 500 * 1024 = 512000 bytes; from 18014398509481984 upward the
// product would pass UINT64_MAX, so the result saturates.
TEST(DownloadRate, IsKibibytesTimes1024AndSaturates) {
  EXPECT_EQ(download_rate(0), 0u);
  EXPECT_EQ(download_rate(1), 1024u);
  EXPECT_EQ(download_rate(500), 512000u);
  // 18014398509481983 is UINT64_MAX / 1024 rounded down, the largest limit download_rate still
  // multiplies.
  EXPECT_EQ(download_rate(18014398509481983u), 18014398509481983u * 1024);  // largest that fits
  EXPECT_EQ(download_rate(18014398509481984u), UINT64_MAX);
  EXPECT_EQ(download_rate(UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace tarvo::launcher
