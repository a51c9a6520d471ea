// Reading build manifests (zstd + strict JSON) and the validation rules, in their order.
#include <gtest/gtest.h>

#include <functional>

#include "tarvo/core/manifest.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

// Digest of a short text, used below for chunk and file hashes.
Digest digest_of(std::string_view s) { return blake3(s); }

// A small valid build: two files sharing a chunk, one folder.
Manifest sample_manifest() {
  Manifest m;
  m.schema = 1;
  m.game_id = "mirandel";
  m.build_id = "B-2";
  m.version = "1.2.0";
  m.platform = "linux-x86_64";
  m.created_at = "2026-01-01T00:00:00Z";
  m.launch = {"bin/Game", {"-windowed"}};
  m.chunking = {"fastcdc2020", 16384, 65536, 262144};
  // Chunk 0 is 10 bytes (8 stored) and chunk 1 is 5. bin/Game uses chunks 0 and 1 for 15 bytes,
  // and data/a.pak uses chunk 0 twice for 20, so 15 + 20 gives total_size 35.
  m.chunks = {{digest_of("a"), 10, 8}, {digest_of("b"), 5, 5}};
  m.files = {{"bin/Game", 15, digest_of("ab"), {0, 1}, true}, {"data/a.pak", 20, digest_of("aa"), {0, 0}, false}};
  m.total_size = 35;
  m.dirs = {"saves"};
  return m;
}

// Compresses the text first, so it goes through load_manifest's whole path of decoding, reading
// and validation.
Result<Manifest> load_json(std::string_view json) { return load_manifest(test::zstd_compress(json)); }

// display() puts the kind first, as "invalid data: ", and reader errors then add "JSON: ".
std::string load_error(std::string_view json) {
  const auto r = load_json(json);
  EXPECT_FALSE(r.has_value()) << json;
  return r ? std::string() : r.error().display();
}

TEST(ManifestReader, ObjectFormRoundTripsThroughTheWriter) {
  const Manifest m = sample_manifest();
  // The pretty object form from the writer reads back to an equal manifest.
  const auto loaded = load_json(json::to_pretty(m));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(*loaded, m);
}

TEST(ManifestReader, ArrayFormReadsLikeTheObjectForm) {
  const Manifest m = sample_manifest();
  const std::string a = hex_display(digest_of("a")), b = hex_display(digest_of("b"));
  const std::string ab = hex_display(digest_of("ab")), aa = hex_display(digest_of("aa"));
  // Twelve elements in Record order: schema, gameId, buildId, version, platform, createdAt,
  // launch, chunking, totalSize, files, dirs, chunks. The second file leaves off its last element
  // and so takes the default false.
  const std::string text = R"([1,"mirandel","B-2","1.2.0","linux-x86_64","2026-01-01T00:00:00Z",["bin/Game",["-windowed"]],)"
                           R"(["fastcdc2020",16384,65536,262144],35,)"
                           R"([["bin/Game",15,")" + ab + R"(",[0,1],true],["data/a.pak",20,")" + aa + R"(",[0,0]]],)"
                           R"(["saves"],[[")" + a + R"(",10,8],[")" + b + R"(",5,5]]])";
  const auto loaded = load_json(text);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(*loaded, m);
}

TEST(ManifestReader, DefaultsAndUnknownKeys) {
  const std::string id = hex_display(digest_of("a"));
  // 4294967296 is one past the 32-bit range, so file and total sizes take wider integers. launch
  // has no args, there is no dirs key, and the unknown keys hold nested values.
  const std::string text = R"({"schema":1,"gameId":"g","buildId":"b","version":"v","platform":"p","createdAt":"c",)"
                           R"("launch":{"exe":"","future":{"a":[1,null]}},"chunking":{"algo":"fastcdc2020","min":64,"avg":256,"max":1024},)"
                           R"("totalSize":4294967296,"files":[{"path":"big","size":4294967296,"hash":")" + id +
                           R"(","chunks":[]}],"chunks":[],"extra":null})";
  // The sizes don't add up, so read without validating.
  const auto m = json::parse<Manifest>(text);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_TRUE(m->dirs.empty());
  EXPECT_TRUE(m->launch.args.empty());
  EXPECT_FALSE(m->files[0].x);
  EXPECT_EQ(m->files[0].size, 4294967296u);
}

TEST(ManifestReader, ErrorTexts) {
  const std::string good = json::to_compact(sample_manifest());
  const std::string id = hex_display(digest_of("a"));
  // Remove the "chunks" key of the first file.
  std::string no_chunks = good;
  // `,"chunks":[0,1]` is 15 bytes long and is removed from the first file only.
  no_chunks.replace(no_chunks.find(",\"chunks\":[0,1]"), 15, "");
  // find gives the start of `"x":true}`, nine bytes long, so adding 8 gives the 0-based index of
  // the brace that closes the first file. The 1-based column is one more.
  const std::size_t file_end = no_chunks.find("\"x\":true}") + 8;

  std::string bad_hash = good;
  const std::size_t hash_at = bad_hash.find(id);
  // Three bytes replace the 64 hex digits. The error lands on the closing quote, whose 0-based
  // index is hash_at + 3, so its column is hash_at + 4.
  bad_hash.replace(hash_at, 64, "xyz");

  std::string big_chunk = good;
  // Only the first chunk has size 10, so this widens a chunk size, which must fit in a u32, unlike
  // file sizes.
  big_chunk.replace(big_chunk.find("\"size\":10"), 9, "\"size\":4294967296");

  EXPECT_EQ(load_error(no_chunks),
            "invalid data: JSON: missing field `chunks` at line 1 column " + std::to_string(file_end + 1));
  EXPECT_EQ(load_error(bad_hash), "invalid data: JSON: invalid data: bad hash 'xyz' at line 1 column " +
                                      std::to_string(hash_at + 4));
  EXPECT_TRUE(load_error(big_chunk).starts_with("invalid data: JSON: invalid value: integer `4294967296`, expected u32 at"));
  // The array ends at byte 7 after two of twelve elements.
  EXPECT_EQ(load_error(R"([1,"g"])"),
            "invalid data: JSON: invalid length 2, expected struct Manifest with 12 elements at line 1 column 7");
  EXPECT_EQ(load_error(R"({"schema":1,"schema":1})"), "invalid data: JSON: duplicate field `schema` at line 1 column 20");
  EXPECT_EQ(load_error(R"({"schema":"1"})"),
            "invalid data: JSON: invalid type: string \"1\", expected u32 at line 1 column 13");
  // The blank is at byte size + 1 and the x at byte size + 2.
  EXPECT_EQ(load_error(good + " x"), "invalid data: JSON: trailing characters at line 1 column " +
                                         std::to_string(good.size() + 2));
  // Whitespace around the document is allowed.
  EXPECT_EQ(load_manifest(test::zstd_compress(std::string(" \n") + good + "\n ")).has_value(), true);
}

TEST(ManifestReader, ZstdLimitAndDamage) {
  // 256 frames of 1 MiB of blanks decode to exactly the limit; one more byte is too much.
  const auto one_mib = test::zstd_compress(std::string(1 << 20, ' '), 1);
  std::vector<std::uint8_t> exact;
  for (int i = 0; i < 256; ++i) exact.insert(exact.end(), one_mib.begin(), one_mib.end());
  const auto at_limit = read_zstd_limited(exact, kManifestDecodeLimit);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().display();
  EXPECT_EQ(at_limit->size(), kManifestDecodeLimit);

  // One more byte in a further frame goes over the limit, and load_manifest reports it as invalid
  // data.
  std::vector<std::uint8_t> over = exact;
  const auto one_byte = test::zstd_compress(std::string(" "));
  over.insert(over.end(), one_byte.begin(), one_byte.end());
  const auto too_big = load_manifest(over);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().display(), "invalid data: document larger than 268435456 bytes");

  // Bytes that are not a zstd stream give an Integrity error whose detail begins "zstd: ".
  const auto noise = load_manifest(test::bytes_of("this is not a zstd stream at all"));
  ASSERT_FALSE(noise.has_value());
  EXPECT_EQ(noise.error().kind(), ErrorKind::Integrity);
  EXPECT_TRUE(noise.error().detail().starts_with("zstd: ")) << noise.error().detail();

  auto frame = test::zstd_compress(json::to_compact(sample_manifest()));
  // Dropping the last four bytes cuts the frame short, which is also an Integrity error.
  frame.resize(frame.size() - 4);
  const auto cut = load_manifest(frame);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), ErrorKind::Integrity);
}

TEST(ManifestValidation, RulesAndTheirTexts) {
  struct Case {
    std::string name;
    std::function<void(Manifest&)> change;
    std::string text;  // empty: still valid
  };
  const std::string id_a = hex_display(digest_of("a"));
  // Each change is applied to a fresh sample and validated alone. Where two rules break, the first
  // in validation order is reported. For chunking, min 64 and max 1024 pass, while min 63, avg
  // 4194305 and max 16777217 fail, and min may not exceed avg. Paths in clash texts appear in
  // lower case even when given as 'Data/A.pak'.
  const Case cases[] = {
      {"schema 2", [](Manifest& m) { m.schema = 2; },
       "manifest schema 2 is not supported (this launcher understands 1); update the launcher"},
      {"schema 0", [](Manifest& m) { m.schema = 0; },
       "manifest schema 0 is not supported (this launcher understands 1); update the launcher"},
      {"bad game id wins over bad chunking",
       [](Manifest& m) {
         // Both fields break rules, but only the game id is reported.
         m.game_id = "Mirandel";
         m.chunking.algo = "x";
       },
       "game id 'Mirandel' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'"},
      {"bad build id", [](Manifest& m) { m.build_id = "-x"; },
       "build id '-x' must be 1-64 chars of A-Z, a-z, 0-9, '.', '_' or '-'"},
      {"smallest chunking", [](Manifest& m) { m.chunking = {"fastcdc2020", 64, 256, 1024}; }, ""},
      {"algo", [](Manifest& m) { m.chunking.algo = "fastcdc"; },
       R"(unsupported chunking settings Chunking { algo: "fastcdc", min: 16384, avg: 65536, max: 262144 })"},
      {"algo case", [](Manifest& m) { m.chunking.algo = "FastCDC2020"; },
       R"(unsupported chunking settings Chunking { algo: "FastCDC2020", min: 16384, avg: 65536, max: 262144 })"},
      {"min 63", [](Manifest& m) { m.chunking.min = 63; },
       R"(unsupported chunking settings Chunking { algo: "fastcdc2020", min: 63, avg: 65536, max: 262144 })"},
      {"avg too big", [](Manifest& m) { m.chunking = {"fastcdc2020", 16384, 4194305, 16777216}; },
       R"(unsupported chunking settings Chunking { algo: "fastcdc2020", min: 16384, avg: 4194305, max: 16777216 })"},
      {"max too big", [](Manifest& m) { m.chunking.max = 16777217; },
       R"(unsupported chunking settings Chunking { algo: "fastcdc2020", min: 16384, avg: 65536, max: 16777217 })"},
      {"min above avg", [](Manifest& m) { m.chunking.min = 65537; },
       R"(unsupported chunking settings Chunking { algo: "fastcdc2020", min: 65537, avg: 65536, max: 262144 })"},
      {"chunk of max size", [](Manifest& m) {
         // 10 + 262144 = 262154 for bin/Game and 262154 + 20 = 262174 in all, so the sizes still
         // add up and only the chunk size is in question.
         m.chunks[1].size = 262144;
         m.files[0].size = 262154;
         m.total_size = 262174;
       }, ""},
      {"chunk size 0", [](Manifest& m) { m.chunks[0].size = 0; }, "chunk " + id_a + " has an invalid size"},
      {"chunk over max", [](Manifest& m) { m.chunks[0].size = 262145; }, "chunk " + id_a + " has an invalid size"},
      {"stored 0", [](Manifest& m) { m.chunks[0].stored = 0; }, "chunk " + id_a + " has an invalid size"},
      {"unsafe path", [](Manifest& m) { m.files[1].path = "data/com1.dat"; },
       "unsafe path 'data/com1.dat': reserved Windows device name"},
      {"duplicate ignoring case", [](Manifest& m) { m.files[0].path = "Data/A.pak"; m.files[1].path = "data/a.pak"; },
       "duplicate path 'data/a.pak'"},
      {"missing chunk", [](Manifest& m) { m.files[0].chunks = {0, 2}; }, "'bin/Game' references a missing chunk"},
      {"sizes do not add up", [](Manifest& m) { m.files[0].chunks = {0}; },
       "'bin/Game' chunk sizes do not add up to the file size"},
      {"empty file", [](Manifest& m) { m.files.push_back({"empty", 0, digest_of(""), {}, false}); }, ""},
      {"total size", [](Manifest& m) { m.total_size += 1; }, "totalSize does not match the files"},
      {"bad folder", [](Manifest& m) { m.dirs = {".tarvo/x"}; }, "unsafe path '.tarvo/x': the launcher's own state folder"},
      {"launch exe in other case", [](Manifest& m) { m.launch.exe = "Bin/GAME"; }, ""},
      {"launch exe missing", [](Manifest& m) { m.launch.exe = "bin/Other"; }, "launch exe 'bin/Other' is not part of the build"},
      {"launch exe is a folder", [](Manifest& m) { m.launch.exe = "saves"; }, "launch exe 'saves' is not part of the build"},
      {"no launch exe", [](Manifest& m) { m.launch.exe = ""; }, ""},
      {"file that is also a folder", [](Manifest& m) { m.dirs = {"Data/A.pak"}; },
       "path 'data/a.pak' is both a file and a folder"},
      {"file that holds another file", [](Manifest& m) {
         // "bin/Game/x" makes bin/Game the folder of another file while it is also a file.
         m.files[1].path = "bin/Game/x";
       }, "path 'bin/Game' is both a file and a folder"},
  };
  for (const Case& c : cases) {
    Manifest m = sample_manifest();
    c.change(m);
    const auto r = validate_manifest(m);
    // An empty expected text means the change must still validate, and the message then shows the
    // unexpected error.
    if (c.text.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().display(), "invalid data: " + c.text) << c.name;
    }
  }
}

TEST(ManifestValidation, LaunchFileIsFoundIgnoringCase) {
  const Manifest m = sample_manifest();
  // find_launch_file compares paths ignoring case and returns the manifest's own entry with its
  // stored spelling.
  const ManifestFile* f = find_launch_file(m, "BIN/game");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->path, "bin/Game");
  // "bin" is only a folder, so no file is found.
  EXPECT_EQ(find_launch_file(m, "bin"), nullptr);
}

}  // namespace
}  // namespace tarvo::core
