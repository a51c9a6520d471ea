// The state folder of a game folder: state.json, the installed manifest, file stamps and the
// quick check for damaged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <string>

#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Tests the state folder kept inside a game folder: its layout, the state.json text and its
// reading rules, the stored manifest, file stamps and the quick check for damaged files.
// write_install_state stores the text and the manifest bytes, and read_install_state gives a
// successful result holding either a state or none. A missing file reads as none with no log line.
// A damaged or unsuitable one reads as none with one warning, and read_local_manifest follows the
// same rules. stamp_mtime and read_file_stamp turn last-write times into nanoseconds since 1970,
// clamped at both ends. sample_state holds edge-case stamps for round trips.
InstallState sample_state() {
  InstallState s;
  s.game_id = "mirandel";
  s.build_id = "B-2024.07";
  s.version = "1.4 \"Harvest\"";
  s.channel = "live";
  s.updated_at = "2024-07-01T12:00:00Z";
  // Byte order: digits, then upper case, then lower case, then non-ASCII.
  s.stamps["zeta/ä.pak"] = {3, 1719835200123456789};
  // A negative mtime and an all-zero stamp; keys that differ only in case stay separate entries.
  s.stamps["data/a.pak"] = {10, -5};
  s.stamps["Data/a.pak"] = {0, 0};
  // The largest unsigned size and the largest signed mtime must survive a round trip through the
  // text.
  s.stamps["9lives.txt"] = {18446744073709551615u, 9223372036854775807};
  return s;
}

// The exact written text: two-space indent, stamps sorted by key bytes, and each stamp as a size
// then an mtime.
constexpr std::string_view kSampleText = R"({
  "schema": 1,
  "gameId": "mirandel",
  "buildId": "B-2024.07",
  "version": "1.4 \"Harvest\"",
  "channel": "live",
  "updatedAt": "2024-07-01T12:00:00Z",
  "stamps": {
    "9lives.txt": {
      "size": 18446744073709551615,
      "mtime": 9223372036854775807
    },
    "Data/a.pak": {
      "size": 0,
      "mtime": 0
    },
    "data/a.pak": {
      "size": 10,
      "mtime": -5
    },
    "zeta/ä.pak": {
      "size": 3,
      "mtime": 1719835200123456789
    }
  }
})";

TEST(InstallFolders, StateFolderLayout) {
  // The state folder is .tarvo under the game folder, with staging inside it and one staging
  // folder per build id.
  EXPECT_EQ(state_dir("/games/m"), std::filesystem::path("/games/m/.tarvo"));
  EXPECT_EQ(staging_dir("/games/m"), std::filesystem::path("/games/m/.tarvo/staging"));
  EXPECT_EQ(build_staging_dir("/games/m", "B-2"), std::filesystem::path("/games/m/.tarvo/staging/B-2"));
}

TEST(InstallState, WrittenByteExactAndReadBack) {
  TempDir dir;
  // Opaque manifest bytes that are stored exactly as given, not decoded.
  const std::string manifest_bytes("\x28\xb5\x2f\xfd not really zstd", 20);
  const InstallState state = sample_state();
  ASSERT_TRUE(write_install_state(dir.path(), test::bytes_of(manifest_bytes), state));
  // The check is byte-exact, so key order, indentation and the escaped quotes in the version are
  // all part of the format.
  EXPECT_EQ(read_file(dir / ".tarvo/state.json"), kSampleText);
  EXPECT_EQ(read_file(dir / ".tarvo/manifest.json.zst"), manifest_bytes);
  const auto back = read_install_state(dir.path());
  ASSERT_TRUE(back.has_value()) << back.error().display();
  // The outer has_value means the read succeeded; the inner one means a state is present.
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, state);
}

TEST(InstallState, EmptyStampsCloseOnTheKeyLine) {
  InstallState state = sample_state();
  state.stamps.clear();
  // An empty stamps map closes on the same line as its key.
  EXPECT_EQ(install_state_text(state), R"({
  "schema": 1,
  "gameId": "mirandel",
  "buildId": "B-2024.07",
  "version": "1.4 \"Harvest\"",
  "channel": "live",
  "updatedAt": "2024-07-01T12:00:00Z",
  "stamps": {}
})");
}

TEST(InstallState, ReadsTheFormsItAccepts) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t stamps;
  };
  // Readers accept unknown keys at both levels, keys in any order, another game id and schema 7.
  // They also accept an array form whose stamps are objects or two-element arrays.
  const Case cases[] = {
      {"without stamps", R"({"schema":1,"gameId":"g","buildId":"b","version":"v","channel":"c","updatedAt":"t"})", 0},
      {"keys of its own, any order, another game",
       R"( {"extra":[1,{"x":null}],"updatedAt":"t","stamps":{"a":{"mtime":1,"size":2,"note":"x"}},"schema":7,
           "gameId":"another-game","buildId":"b","version":"v","channel":"c"} )",
       1},
      {"array form with a stamp pair", R"([1,"g","b","v","c","t",{"a":[2,1],"b":{"size":0,"mtime":-1}}])", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / ".tarvo/state.json", c.text);
    log::Capture capture;
    const auto state = read_install_state(dir.path());
    ASSERT_TRUE(state.has_value()) << state.error().display();
    ASSERT_TRUE(state->has_value());
    EXPECT_EQ((*state)->stamps.size(), c.stamps);
    // None of these forms logs anything.
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST(InstallState, DamagedFileWarnsOnceAndReadsAsNone) {
  const std::string valid_head = R"({"schema":1,"gameId":"g","buildId":"b","version":"v","channel":"c","updatedAt":"t")";
  struct Case {
    const char* name;
    std::string text;
    std::string_view reason;  // empty: only the prefix is checked
  };
  // Each case breaks one rule: empty or cut-off text, a repeated key at either level, a missing or
  // out-of-range member, a null stamps map, or text after the object.
  const Case cases[] = {
      {"zero bytes", "", "EOF while parsing a value at line 1 column 0"},
      {"cut in the middle", valid_head.substr(0, 40), ""},
      {"key given twice", valid_head + R"(,"channel":"d"})", "duplicate field `channel` at line 1 column 92"},
      {"stamp key given twice", valid_head + R"(,"stamps":{"a":{"size":1,"size":1,"mtime":0}}})", ""},
      {"stamp without mtime", valid_head + R"(,"stamps":{"a":{"size":1}}})", ""},
      {"missing buildId", R"({"schema":1,"gameId":"g","version":"v","channel":"c","updatedAt":"t"})", ""},
      {"negative size", valid_head + R"(,"stamps":{"a":{"size":-1,"mtime":0}}})", ""},
      {"mtime beyond 64 bits", valid_head + R"(,"stamps":{"a":{"size":1,"mtime":9223372036854775808}}})", ""},
      {"schema beyond 32 bits", R"({"schema":4294967296,"gameId":"g","buildId":"b","version":"v","channel":"c","updatedAt":"t"})", ""},
      {"null stamps", valid_head + R"(,"stamps":null})", ""},
      {"trailing characters", valid_head + "}x", "trailing characters at line 1 column 84"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / ".tarvo/state.json";
    write_file(file, c.text);
    log::Capture capture;
    const auto state = read_install_state(dir.path());
    ASSERT_TRUE(state.has_value()) << state.error().display();
    // Damage is not an error: the read succeeds and holds no state.
    EXPECT_FALSE(state->has_value());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Exactly one Warn line per read, from the install target.
    EXPECT_EQ(lines[0].target, "tarvo_core::install");
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    const std::string prefix = "ignoring damaged " + path_display(file) + ": ";
    EXPECT_EQ(lines[0].message.substr(0, prefix.size()), prefix);
    // Where a reason is given it is checked in full, including the line and column for that exact
    // text.
    if (!c.reason.empty()) {
      EXPECT_EQ(lines[0].message, prefix + std::string(c.reason));
    }
  }
}

TEST(InstallState, MissingIsNoneSilently) {
  TempDir dir;
  log::Capture capture;
  // The folder was never created, so there is no state and no manifest, and no warning.
  const auto none = read_install_state(dir / "never-installed");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  const auto no_manifest = read_local_manifest(dir / "never-installed");
  ASSERT_TRUE(no_manifest.has_value());
  EXPECT_FALSE(no_manifest->has_value());
  // A plain file where the state folder belongs also reads as missing, not as damage.
  test::write_file(dir / ".tarvo", "a file where the state folder belongs");
  const auto under_a_file = read_install_state(dir.path());
  ASSERT_TRUE(under_a_file.has_value());
  EXPECT_FALSE(under_a_file->has_value());
  EXPECT_TRUE(capture.lines().empty());
}

// Something at state.json that cannot be a state is damaged like a garbled one: it reads as no
// build (so the next run verifies every file), and the next state written replaces it.
TEST(InstallState, WhatCannotBeAStateIsDamagedAndTheNextStateReplacesIt) {
  struct Case {
    const char* name;
    // make receives the state.json path and a path outside the state folder to use as a link
    // target.
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& elsewhere)> make;
    std::string_view reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const auto& file, const auto&) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
       "not a regular file"},
      {"a link to /dev/zero", [](const auto& file, const auto&) { std::filesystem::create_symlink("/dev/zero", file); },
       "a link, not a regular file"},
      {"a link to a valid state",
       [](const auto& file, const auto& elsewhere) {
         write_file(elsewhere, install_state_text(sample_state()));
         std::filesystem::create_symlink(elsewhere, file);
       },
       "a link, not a regular file"},
      {"300 MiB",
       [](const auto& file, const auto&) {
         write_file(file, "{");
         std::filesystem::resize_file(file, 300ull * 1024 * 1024);  // sparse: no disk used
       },
       "larger than 67108864 bytes"},
      {"a folder", [](const auto& file, const auto&) { write_file(file / "inside", "x"); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / ".tarvo/state.json";
    // The state folder must exist before make places something at state.json.
    std::filesystem::create_directories(file.parent_path());
    c.make(file, dir / "elsewhere.json");
    {
      log::Capture capture;
      const auto state = read_install_state(dir.path());
      ASSERT_TRUE(state.has_value()) << state.error().display();
      EXPECT_FALSE(state->has_value());
      const auto lines = capture.lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, log::Level::Warn);
      EXPECT_EQ(lines[0].message, "ignoring damaged " + path_display(file) + ": " + std::string(c.reason));
    }
    // The next write replaces whatever sits at state.json, including a FIFO, a link or a folder.
    ASSERT_TRUE(write_install_state(dir.path(), test::bytes_of("manifest"), sample_state()));
    const auto back = read_install_state(dir.path());
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, sample_state());
    // Only the valid-link case creates elsewhere.json. Its unchanged text shows the write replaced
    // the link rather than writing through it.
    if (std::filesystem::exists(dir / "elsewhere.json")) {
      EXPECT_EQ(read_file(dir / "elsewhere.json"), install_state_text(sample_state())) << "a link is not followed";
    }
  }
}

// The smallest manifest used here: one 5-byte executable made of chunk 0, so a total_size of 5
// matches the files.
Manifest small_manifest() {
  Manifest m;
  m.schema = 1;
  m.game_id = "mirandel";
  m.build_id = "B1";
  m.version = "1.0";
  m.platform = "linux-x86_64";
  m.created_at = "2024-07-01T12:00:00Z";
  m.chunking = Chunking{"fastcdc2020", 16384, 65536, 262144};
  m.chunks = {ManifestChunk{Digest{}, 5, 9}};
  m.files = {ManifestFile{"bin/game", 5, Digest{}, {0}, true}};
  m.total_size = 5;
  m.launch.exe = "bin/game";
  return m;
}

TEST(LocalManifest, ReadsAValidOneAndIgnoresDamagedOnes) {
  const Manifest valid = small_manifest();
  Manifest invalid = valid;
  // Only the total is off by one, so decoding succeeds and validation rejects it.
  invalid.total_size = 6;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string_view warning;  // empty: read as valid
  };
  // Two damaged forms: valid zstd holding an invalid manifest, and bytes that are not zstd. Both
  // read as none with one warning.
  const Case cases[] = {
      {"valid", test::zstd_compress(json::to_compact(valid)), ""},
      {"decodes but fails validation", test::zstd_compress(json::to_compact(invalid)),
       "invalid data: totalSize does not match the files"},
      {"not zstd at all", test::bytes_of("{}"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / ".tarvo/manifest.json.zst", test::text_of(c.bytes));
    log::Capture capture;
    const auto read = read_local_manifest(dir.path());
    ASSERT_TRUE(read.has_value()) << read.error().display();
    // The valid case must equal the original exactly and log nothing.
    if (std::string_view(c.name) == "valid") {
      ASSERT_TRUE(read->has_value());
      EXPECT_EQ(**read, valid);
      EXPECT_TRUE(capture.lines().empty());
      continue;
    }
    EXPECT_FALSE(read->has_value());
    const auto warnings = capture.messages(log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    const std::string prefix = "ignoring damaged " + path_display(dir / ".tarvo/manifest.json.zst") + ": ";
    EXPECT_EQ(warnings[0].substr(0, prefix.size()), prefix);
    if (!c.warning.empty()) {
      EXPECT_EQ(warnings[0], prefix + std::string(c.warning));
    }
  }
}

TEST(FindDamagedFiles, ListsMissingWrongKindAndWrongSizeInManifestOrder) {
  TempDir dir;
  Manifest m;
  // Only path and size matter to this check, so the digest and chunk lists stay empty.
  const auto add = [&](std::string path, std::uint64_t size) { m.files.push_back(ManifestFile{std::move(path), size, {}, {}, false}); };
  add("ok.bin", 4);
  add("short.bin", 4);
  add("is/a/folder", 4);
  add("missing.bin", 4);
  add("right-size-wrong-bytes.bin", 4);
  add("link-to-ok", 4);
  add("dangling-link", 4);
  add("empty.bin", 0);
  write_file(dir / "ok.bin", "abcd");
  write_file(dir / "short.bin", "abc");
  std::filesystem::create_directories(dir / "is/a/folder");
  write_file(dir / "right-size-wrong-bytes.bin", "zzzz");
  std::filesystem::create_symlink(dir / "ok.bin", dir / "link-to-ok");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling-link");
  write_file(dir / "empty.bin", "");
  // Results follow manifest order. Content is never compared, so the right-size file with wrong
  // bytes passes. A link to a 4-byte file passes and a dangling link is listed; an empty file
  // expected empty passes.
  EXPECT_EQ(find_damaged_files(dir.path(), m),
            (std::vector<std::string>{"short.bin", "is/a/folder", "missing.bin", "dangling-link"}));
}

TEST(FileStamps, LastWriteTimeInNanosecondsSince1970) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::int64_t stamp;
  };
  // Any time before 1970 gives 0, and any time past the int64 range gives kMax. kMax /
  // 1'000'000'000 is 9223372036 seconds, and adding 854775807 ns reaches kMax exactly; one more
  // nanosecond would overflow.
  const Case cases[] = {
      {0, 0, 0},
      {1, 5, 1'000'000'005},
      {1719835200, 123456789, 1719835200123456789},
      {-1, 999'999'999, 0},  // a nanosecond before 1970
      {-86400, 0, 0},
      {kMax / 1'000'000'000, 854'775'807, kMax},
      {kMax / 1'000'000'000, 854'775'808, kMax},
      {kMax / 1'000'000'000 + 1, 0, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stamp_mtime(c.seconds, c.nanoseconds), c.stamp) << c.seconds << "s " << c.nanoseconds << "ns";
  }

  TempDir dir;
  write_file(dir / "f", "12345");
  // UTIME_OMIT leaves the access time alone, so only the modification time is set, to the
  // nanosecond.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1719835200, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  const auto stamp = read_file_stamp(dir / "f");
  ASSERT_TRUE(stamp.has_value()) << stamp.error().display();
  EXPECT_EQ(*stamp, (FileStamp{5, 1719835200123456789}));

  const struct timespec before_1970[2] = {{0, UTIME_OMIT}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), before_1970, 0), 0);
  // A time before 1970 on disk also reads as 0.
  EXPECT_EQ(read_file_stamp(dir / "f")->mtime, 0);

  // A missing name fails, and so does an empty name, which names the folder itself. Both report
  // the inspect operation.
  for (const char* bad : {"missing", ""}) {
    const auto failed = read_file_stamp(dir / bad);
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_EQ(failed.error().op(), io_op::inspect);
  }
}

}  // namespace
}  // namespace tarvo::core
