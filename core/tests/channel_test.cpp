// The channel document: its loader's checks in their order, the sequence guard, the FileRef
// hash reader, clone_doc, and binding a build's manifest to the signed reference.
#include <gtest/gtest.h>

#include "signed_server.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/layout.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

using test::kTestPlatform;

// The path where the fixture stores the B-1 manifest. A channel document's manifest reference must
// name exactly this path, letter case included.
constexpr std::string_view kManifestPath = "games/mirandel/linux-x86_64/builds/B-1/manifest.json.zst";

// Each TEST_P here runs once per ServedBy value, a local folder and HTTP, as instantiated at the
// end of the file.
class ChannelTest : public ::testing::TestWithParam<test::ServedBy> {
 protected:
  ChannelTest() {
    // The manifest bytes go on the server first, because channel_build_from_server reads them from
    // the server root to fill the build's reference.
    manifest_bytes = test::manifest_file(test::sample_manifest("mirandel", kTestPlatform, "B-1"));
    server.put(kManifestPath, manifest_bytes);
    doc.schema = 1;
    doc.game_id = "mirandel";
    doc.channel = "live";
    // SequenceNumbersNeverGoBack compares seq 7 against the min_seq it passes.
    doc.seq = 7;
    doc.updated_at = "2026-03-01T10:00:00Z";
    // .value() throws in the fixture if the server cannot produce the build reference.
    doc.build = pack::channel_build_from_server(server.root(), "mirandel", kTestPlatform, "B-1").value();
    doc.required = true;
  }

  void publish(const ChannelDoc& d, std::string_view channel = "live") {
    // Each document is signed and stored at channel_doc_path for the given channel. A document
    // whose own channel differs from the path therefore reaches the loader's game/channel check.
    server.put_signed(channel_doc_path("mirandel", kTestPlatform, channel), json::to_compact(d));
  }
  // Publishes raw text, so tests can send JSON that to_compact would never write.
  void publish_text(std::string_view payload) {
    server.put_signed(channel_doc_path("mirandel", kTestPlatform, "live"), payload);
  }
  Result<ChannelDoc> load(std::uint64_t min_seq = 0, std::string_view game = "mirandel",
                          std::string_view channel = "live") {
    // min_seq defaults to 0, which accepts any sequence number.
    return load_channel_doc(context, game, channel, min_seq, control);
  }

  test::SignedServer server;
  // This initializer uses server, which works only because server is declared above it and members
  // initialize in declaration order.
  RemoteContext context = server.context(GetParam());
  TransferControl control;
  std::vector<std::uint8_t> manifest_bytes;
  ChannelDoc doc;
};

// Turns a result into one comparable string: "(loaded)" on success, else the error's display text.
std::string text_of(const Result<ChannelDoc>& r) { return r ? "(loaded)" : r.error().display(); }

TEST_P(ChannelTest, LoadsTheSignedDocument) {
  doc.maintenance = Maintenance{"Back soon", "2026-03-02T00:00:00Z"};
  doc.notice = Notice{"info", "New season", std::nullopt};
  publish(doc);
  const auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  // A round trip: the loaded document equals the published one, including the optional maintenance
  // and notice.
  EXPECT_EQ(*loaded, doc);
  EXPECT_EQ(loaded->build.manifest.path, kManifestPath);
  EXPECT_EQ(loaded->build.manifest.size, manifest_bytes.size());
}

TEST_P(ChannelTest, OptionalMembersAndTheirDefaults) {
  const std::string hash = hex_display(doc.build.manifest.hash);
  // The JSON is written by hand so members can be left out. "title" is never present, which is why
  // every case expects it empty.
  const std::string build = R"({"buildId":"B-1","version":"1.0","manifest":{"path":")" + std::string(kManifestPath) +
                            R"(","size":1,"hash":")" + hash + R"("},"totalSize":0,"storedSize":0,"releasedAt":""})";
  // head has no closing brace, so each case can append optional members before closing the object.
  const std::string head = R"({"schema":1,"gameId":"mirandel","channel":"live","seq":1,"updatedAt":"","build":)" + build +
                           R"(,"required":false)";
  struct Case {
    std::string payload;
    std::optional<Maintenance> maintenance;
    std::optional<Notice> notice;
  };
  // The cases are: members absent, members null, objects without their own optional fields, and
  // the array form in field order.
  const Case cases[] = {
      {head + "}", std::nullopt, std::nullopt},
      {head + R"(,"maintenance":null,"notice":null})", std::nullopt, std::nullopt},
      {head + R"(,"maintenance":{"message":"m"},"notice":{"level":"warn","message":"n"}})", Maintenance{"m", {}},
       Notice{"warn", "n", {}}},
      {head + R"(,"maintenance":{"message":"m","endsAt":null},"notice":{"level":"x","message":"n","url":"https://a"}})",
       Maintenance{"m", {}}, Notice{"x", "n", "https://a"}},
      // The array form, with the defaulted members left off the end.
      {R"([1,"mirandel","live",1,"",)" + build + ",false]", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    publish_text(c.payload);
    const auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << c.payload << "\n" << loaded.error().display();
    EXPECT_EQ(loaded->build.title, "");
    EXPECT_EQ(loaded->maintenance, c.maintenance) << c.payload;
    EXPECT_EQ(loaded->notice, c.notice) << c.payload;
  }
}

TEST_P(ChannelTest, SequenceNumbersNeverGoBack) {
  publish(doc);
  // min_seq 0 and 7 both accept seq 7. Only a min_seq above the document's seq is refused, and the
  // refusal is Unverified rather than invalid data.
  EXPECT_EQ(text_of(load(0)), "(loaded)");
  EXPECT_EQ(text_of(load(7)), "(loaded)");
  const auto older = load(8);
  ASSERT_FALSE(older.has_value());
  EXPECT_TRUE(older.error().is(ErrorKind::Unverified));
  EXPECT_EQ(older.error().detail(), "received an older channel document (seq 7 < 8); try again in a minute");
}

TEST_P(ChannelTest, ChecksInTheirOrder) {
  // Copies the fixture document and applies one change, so each case differs from a valid document
  // only by that change.
  const auto with = [&](auto change) {
    ChannelDoc d = doc;
    change(d);
    return d;
  };
  struct Case {
    std::string name;
    ChannelDoc doc;
    std::string error;
  };
  // The first case changes both schema and channel, so its message proves the schema is checked
  // before the game/channel match.
  const Case cases[] = {
      {"schema 2, checked before the game and channel",
       with([](ChannelDoc& d) { d.schema = 2, d.channel = "beta"; }),
       "invalid data: channel schema 2 is not supported; update the launcher"},
      {"published under another channel's path", with([](ChannelDoc& d) { d.channel = "beta"; }),
       "update information could not be verified: document is for mirandel/beta but mirandel/live was requested"},
      {"another game", with([](ChannelDoc& d) { d.game_id = "Mirandel"; }),
       "update information could not be verified: document is for Mirandel/live but mirandel/live was requested"},
      {"bad build id", with([](ChannelDoc& d) { d.build.build_id = "-B"; }),
       "invalid data: build id '-B' must be 1-64 chars of A-Z, a-z, 0-9, '.', '_' or '-'"},
      {"manifest path in other letter case",
       with([](ChannelDoc& d) { d.build.manifest.path = "games/mirandel/linux-x86_64/builds/b-1/manifest.json.zst"; }),
       "invalid data: channel points at an unexpected manifest path"},
      {"manifest path with a leading slash", with([](ChannelDoc& d) { d.build.manifest.path.insert(0, "/"); }),
       "invalid data: channel points at an unexpected manifest path"},
      {"another build's manifest", with([](ChannelDoc& d) { d.build.build_id = "B-2"; }),
       "invalid data: channel points at an unexpected manifest path"},
  };
  // Every case republishes to the same path, replacing the previous document.
  for (const auto& c : cases) {
    publish(c.doc);
    EXPECT_EQ(text_of(load()), c.error) << c.name;
  }
}

TEST_P(ChannelTest, HashTexts) {
  const std::string good = hex_display(doc.build.manifest.hash);
  std::string upper = good;
  // Upper-casing the hash proves hash text is accepted in either case and stored as the same
  // digest.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string payload = json::to_compact(doc);
  const auto with_hash = [&](const std::string& hash) {
    std::string p = payload;
    // Replaces the first occurrence of the hash hex in the compact JSON, which is the manifest
    // hash.
    p.replace(p.find(good), good.size(), hash);
    return p;
  };
  publish_text(with_hash(upper));
  const auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->build.manifest.hash, doc.build.manifest.hash);

  // Too short, too long (65 digits), and a non-hex first digit. Each must fail as InvalidData,
  // with the parser's position after the quoted text.
  for (const std::string& bad : {good.substr(1), good + "0", "g" + good.substr(1)}) {
    publish_text(with_hash(bad));
    const auto r = load();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(ErrorKind::InvalidData));
    EXPECT_TRUE(r.error().detail().starts_with("signed document payload: invalid data: bad hash '" + bad + "' at line 1"))
        << r.error().detail();
  }

  std::string no_stored = payload;
  // Erases from the "storedSize" key up to "releasedAt". That removes the key, its value and its
  // comma and leaves valid JSON with the member missing.
  no_stored.erase(no_stored.find(R"("storedSize")"), no_stored.find(R"("releasedAt")") - no_stored.find(R"("storedSize")"));
  publish_text(no_stored);
  EXPECT_TRUE(text_of(load()).starts_with("invalid data: signed document payload: missing field `storedSize` at line 1"))
      << text_of(load());
}

TEST_P(ChannelTest, IdsAreCheckedBeforeAnyFetchAndFetchErrorsPassThrough) {
  // The game id and channel are rejected by name before any fetch: "Mirandel" for its capital
  // letter, "../live" for its dot-dot and slash.
  EXPECT_EQ(text_of(load(0, "Mirandel")),
            "invalid data: game id 'Mirandel' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'");
  EXPECT_EQ(text_of(load(0, "mirandel", "../live")),
            "invalid data: channel '../live' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'");
  // A missing channel document is not special: the source's 404 comes back unchanged.
  const auto missing = load();
  // Nothing has been published yet in this test, so the fetch fails and the source's 404 comes
  // back as the error.
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorKind::HttpStatus));
  EXPECT_EQ(missing.error().status(), 404);

  publish(doc);
  // Cancelling before the load makes it fail as Cancelled, even though the document is now
  // present.
  control.cancel();
  const auto cancelled = load();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled));
}

TEST(CloneDoc, OnlyEntriesWithAManifestBecomeBuilds) {
  HistoryEntry entry{"B-0", "0.9", "Winter", "2025-12-01", true, "notes", std::nullopt};
  // A history entry without a manifest reference yields no build.
  EXPECT_FALSE(clone_doc(entry).has_value());
  entry.manifest = FileRef{"games/g/p/builds/B-0/manifest.json.zst", 123, blake3(std::string_view("m"))};
  const auto build = clone_doc(entry);
  ASSERT_TRUE(build.has_value());
  // clone_doc copies the id, version, title, manifest reference and date, and sets both sizes to 0
  // because a history entry holds neither.
  EXPECT_EQ(*build, (ChannelBuild{"B-0", "0.9", "Winter", *entry.manifest, 0, 0, "2025-12-01"}));
}

// ---- the manifest against its signed reference ---------------------------------------------

TEST_P(ChannelTest, ManifestMatchingItsReferenceIsReturnedWithItsBytes) {
  // On success both the decoded manifest and the exact bytes it came from are returned.
  const auto pair = check_manifest_against_channel(context, "mirandel", doc.build, control);
  ASSERT_TRUE(pair.has_value()) << pair.error().display();
  EXPECT_EQ(*pair->manifest, test::sample_manifest("mirandel", kTestPlatform, "B-1"));
  EXPECT_EQ(*pair->bytes, manifest_bytes);

  // A build from the history (sizes unknown) goes through the same steps.
  const HistoryEntry entry{"B-1", "1.0.0", "", "", false, "", doc.build.manifest};
  // The cloned build has total and stored sizes 0 but the fixture's manifest reference, and it is
  // accepted the same way.
  EXPECT_TRUE(check_manifest_against_channel(context, "mirandel", clone_doc(entry).value(), control).has_value());
}

TEST_P(ChannelTest, ManifestIsProvenBeforeItIsDecoded) {
  const auto check = [&](const ChannelBuild& build) {
    const auto r = check_manifest_against_channel(context, "mirandel", build, control);
    return r ? std::string("(accepted)") : r.error().display();
  };
  // The error expected for any size or hash mismatch. It names the manifest's path, not a decoding
  // problem.
  const std::string integrity = "downloaded data failed its integrity check (" + std::string(kManifestPath) + ")";
  const auto put = [&](const std::vector<std::uint8_t>& bytes) { server.put(kManifestPath, bytes); };

  // Bytes that are not even zstd: a size or hash mismatch is reported, not a decoding failure.
  std::vector<std::uint8_t> garbage(manifest_bytes.size(), 0x5a);
  // The garbage first has the real length, so only the hash can fail. Pushing one byte makes the
  // size fail too.
  put(garbage);
  EXPECT_EQ(check(doc.build), integrity);
  garbage.push_back(0);
  put(garbage);
  EXPECT_EQ(check(doc.build), integrity);

  // One byte longer, one byte shorter, and one flipped bit in the middle. All must fail with the
  // integrity message.
  auto longer = manifest_bytes;
  longer.push_back(0);
  put(longer);
  EXPECT_EQ(check(doc.build), integrity);
  put(std::vector<std::uint8_t>(manifest_bytes.begin(), manifest_bytes.end() - 1));
  EXPECT_EQ(check(doc.build), integrity);
  auto changed = manifest_bytes;
  changed[changed.size() / 2] ^= 1;
  put(changed);
  EXPECT_EQ(check(doc.build), integrity);

  // A body that never ends is cut off just past the signed size, not at the source's limit.
  if (test::HttpServer* http = server.http()) {
    // Only the HTTP source exposes a server object, so the local-folder run skips this block.
    const std::string path = "/" + std::string(kManifestPath);
    // The body never ends. The check must stop once it passes the signed size, and the request
    // count shows a single request, so it did not retry.
    http->always(path, test::Reply::endless());
    const std::size_t before = http->count(path);
    EXPECT_EQ(check(doc.build), integrity);
    EXPECT_EQ(http->count(path), before + 1) << "not retried";
  }
}

TEST_P(ChannelTest, IntactManifestOfAnotherBuildOrPlatformIsRefused) {
  const auto publish_manifest = [&](const Manifest& m) {
    // Sets the reference's size and hash to the new bytes, so the integrity check passes and only
    // the manifest's content can be refused.
    const auto bytes = test::manifest_file(m);
    server.put(kManifestPath, bytes);
    ChannelBuild build = doc.build;
    build.manifest.size = bytes.size();
    build.manifest.hash = blake3(bytes);
    const auto r = check_manifest_against_channel(context, "mirandel", build, control);
    return r ? std::string("(accepted)") : r.error().display();
  };
  const std::string mismatch = "downloaded data failed its integrity check (manifest does not match the channel)";
  // Intact manifests for another build id, another platform or another game are all refused with
  // the same mismatch text.
  EXPECT_EQ(publish_manifest(test::sample_manifest("mirandel", kTestPlatform, "B-2")), mismatch);
  EXPECT_EQ(publish_manifest(test::sample_manifest("mirandel", "linux-arm64", "B-1")), mismatch);
  EXPECT_EQ(publish_manifest(test::sample_manifest("other", kTestPlatform, "B-1")), mismatch);

  // Bytes that match their reference but break a manifest rule fail with that rule.
  Manifest broken = test::sample_manifest("mirandel", kTestPlatform, "B-1");
  // Build, platform and game match, but a file path climbs out of the folder, so the manifest's
  // own path rule fails.
  broken.files[0].path = "../escape";
  const std::string text = publish_manifest(broken);
  EXPECT_TRUE(text.starts_with("invalid data: unsafe path '../escape'")) << text;

  // A fetch failure comes back unchanged.
  ChannelBuild elsewhere = doc.build;
  // Nothing is stored under B-9, so the fetch fails with 404 and that error is returned unchanged.
  elsewhere.manifest.path = "games/mirandel/linux-x86_64/builds/B-9/manifest.json.zst";
  const auto missing = check_manifest_against_channel(context, "mirandel", elsewhere, control);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().status(), 404);
}

// Runs every ChannelTest case against both a local folder and an HTTP server, with names from
// served_by_param_name.
INSTANTIATE_TEST_SUITE_P(Sources, ChannelTest, ::testing::Values(test::ServedBy::LocalFolder, test::ServedBy::Http),
                         test::served_by_param_name);

}  // namespace
}  // namespace tarvo::core
