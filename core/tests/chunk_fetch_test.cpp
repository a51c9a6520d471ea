// Fetching one chunk: download, decode to the promised size, check the id, and download again
// (three downloads in all) when the object is wrong, with rejected bytes given back.
#include <gtest/gtest.h>

#include "apply_support.hpp"
#include "fake_clock.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::random_text;

constexpr std::string_view kGame = "mirandel";

// 5000 bytes of test text, the exact decoded size the chunk promises.
const std::string kData = random_text(5000, 7);
// The compressed form that counts as the right object; its size also sets the chunk's stored size.
const std::vector<std::uint8_t> kRightObject = test::zstd_compress(kData);
// Stored a little larger than the right object, so that a wrong object of about the same size
// reaches the decoder; one longer than `stored` never does.
const ManifestChunk kChunk{blake3(kData), 5000, static_cast<std::uint32_t>(kRightObject.size() + 16)};

// What the server holds when a download of the object starts.
enum class Object { Right, OtherBytes, OneByteShort, OneByteLong, NotZstd, Missing, CancelJob, LongerThanStored };

// One fetch against a server folder whose object changes from download to download.
struct Fetch {
  // The folder the hooked source reads objects from; the before-hook rewrites the chunk's file in
  // it before each download.
  test::TempDir server;
  test::HookedSource source{server.path()};
  TransferControl control;
  test::FakeClock clock;
  ProgressState progress{nullptr, JobKind::Install, clock};
  // The chunk's object file in the server folder, at the path chunk_object_path gives for the
  // chunk id.
  const fs::path file = join_relative_path(server.path(), chunk_object_path(kGame, kChunk.id));

  explicit Fetch(std::vector<Object> objects) {
    // The call number starts at 1, so the first download uses objects[0]. .at throws if the
    // fetcher downloads more often than the case lists.
    source.before = [this, objects](std::size_t call, std::string_view) -> std::optional<CoreError> {
      // The old file is removed first, so Missing and CancelJob leave no object at all.
      fs::remove(file);
      switch (objects.at(call - 1)) {
        case Object::Right: test::write_file(file, test::text_of(kRightObject)); break;
        case Object::OtherBytes: test::write_file(file, test::text_of(test::zstd_compress(random_text(5000, 8)))); break;
        case Object::OneByteShort: test::write_file(file, test::text_of(test::zstd_compress(kData.substr(1)))); break;
        case Object::OneByteLong: test::write_file(file, test::text_of(test::zstd_compress(kData + "!"))); break;
        case Object::NotZstd: test::write_file(file, "not a zstd frame"); break;
        // The right object plus 17 bytes is one byte over the stored size (right size + 16), so
        // the object is refused by size before it is decoded.
        case Object::LongerThanStored: test::write_file(file, test::text_of(kRightObject) + std::string(17, '!')); break;
        case Object::Missing: break;
        // Cancels the job's control during the download; with the file removed, the fetch sees the
        // cancel.
        case Object::CancelJob: control.cancel(); break;
      }
      return std::nullopt;
    };
  }
  std::int64_t download_done() const {
    // Bytes counted as downloaded. Rejected objects are taken back out of this counter, so only
    // the accepted object remains.
    return static_cast<std::int64_t>(progress_value(progress, ProgressCounter::DownloadDone));
  }
};

TEST(FetchChunk, DownloadsUpToThreeTimesAndCountsOnlyTheAcceptedObject) {
  using O = Object;
  const std::string hex = hex_display(kChunk.id);
  struct Case {
    const char* name;
    std::vector<Object> objects;
    std::optional<CoreError> error;  // none: the chunk's bytes come back
    std::size_t fetches;
  };
  // The error returned is the last download's. For example, OtherBytes, NotZstd, OneByteLong ends
  // with OneByteLong's overflow error.
  const Case cases[] = {
      {"the first object is right", {O::Right}, std::nullopt, 1},
      {"a wrong object, then the right one", {O::OtherBytes, O::Right}, std::nullopt, 2},
      {"two undecodable objects, then the right one", {O::NotZstd, O::OneByteLong, O::Right}, std::nullopt, 3},
      {"three wrong objects", {O::OtherBytes, O::OtherBytes, O::OtherBytes}, CoreError::integrity("chunk " + hex), 3},
      {"three objects one byte short", {O::OneByteShort, O::OneByteShort, O::OneByteShort},
       CoreError::integrity("chunk decoded to 4999 bytes, expected 5000"), 3},
      {"the last of three decodes to more than the chunk's size", {O::OtherBytes, O::NotZstd, O::OneByteLong},
       CoreError::integrity("zstd: Destination buffer is too small"), 3},
      {"three objects that are not zstd", {O::NotZstd, O::NotZstd, O::NotZstd},
       CoreError::integrity("zstd: Unknown frame descriptor"), 3},
      {"an object longer than its stored size, then the right one", {O::LongerThanStored, O::Right}, std::nullopt, 2},
      {"three objects longer than their stored size", {O::LongerThanStored, O::OtherBytes, O::LongerThanStored},
       CoreError::integrity("{file} is larger than the expected " + std::to_string(kChunk.stored) + " bytes"), 3},
      {"a missing object fails at once", {O::Missing}, CoreError::http_status(404, "<the object's file>"), 1},
      {"a cancel in the second download fails at once", {O::OtherBytes, O::CancelJob}, CoreError::cancelled(), 2},
  };
  // A missing object and a cancel end the fetch at once with no further download, hence 1 and 2
  // fetches.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fetch f(c.objects);
    log::Capture capture;
    auto fetched = fetch_chunk_verified(f.source, kGame, kChunk, f.control, f.progress);
    if (c.error) {
      ASSERT_FALSE(fetched);
      // The local source names the missing object by its file.
      CoreError expected = c.error->is(ErrorKind::HttpStatus) ? CoreError::http_status(404, path_display(f.file)) : *c.error;
      // The 404 above carries the object's full temporary path. An expected detail starting with
      // "{file}" gets that path in place of its first six characters.
      if (std::string d = expected.detail(); d.starts_with("{file}")) {
        expected = CoreError::integrity(path_display(f.file) + d.substr(6));
      }
      EXPECT_EQ(fetched.error().kind(), expected.kind());
      EXPECT_EQ(fetched.error().display(), expected.display());
      // Every rejected object's bytes are given back, so a failed fetch leaves the counter at 0.
      EXPECT_EQ(f.download_done(), 0) << "every rejected object is given back";
    } else {
      ASSERT_TRUE(fetched) << fetched.error().display();
      EXPECT_EQ(test::text_of(*fetched), kData);
      // Success counts the compressed size of the one accepted object, not the 5000 decoded bytes.
      EXPECT_EQ(f.download_done(), static_cast<std::int64_t>(kRightObject.size()));
    }
    // The source records one fetch of the same object path per download.
    EXPECT_EQ(f.source.fetched(), std::vector<std::string>(c.fetches, chunk_object_path(kGame, kChunk.id)));
    // A warning before each download that follows a rejected object, none after the last.
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>(c.fetches - 1, "chunk " + hex + " failed verification, downloading again"));
    // Every captured log line, warnings included, must come from the applier's target.
    for (const auto& line : capture.lines()) EXPECT_EQ(line.target, "tarvo_core::applier");
  }
}

TEST(DecodeChunk, DecodesToExactlyTheExpectedSize) {
  // Two zstd frames back to back (the first 2000 bytes, then the other 3000) must decode as one
  // 5000-byte chunk.
  const std::vector<std::uint8_t> two_frames = [] {
    auto first = test::zstd_compress(kData.substr(0, 2000));
    const auto second = test::zstd_compress(kData.substr(2000));
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> object;
    std::uint64_t expected;
    std::optional<std::string> error;
  };
  // A cut frame is checked only for the "zstd: " prefix. A short result is caught after decoding,
  // with both counts in the text. Expecting 4999 overflows the output buffer during decoding.
  const Case cases[] = {
      {"one frame", kRightObject, 5000, std::nullopt},
      {"two frames in a row", two_frames, 5000, std::nullopt},
      {"an empty chunk", test::zstd_compress(""), 0, std::nullopt},
      {"a frame cut short", std::vector<std::uint8_t>(kRightObject.begin(), kRightObject.end() - 4), 5000,
       "zstd: "},
      {"fewer bytes than expected", kRightObject, 5001, "chunk decoded to 5000 bytes, expected 5001"},
      {"more bytes than expected", kRightObject, 4999, "zstd: Destination buffer is too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_chunk(c.object, c.expected);
    if (!c.error) {
      ASSERT_TRUE(decoded) << decoded.error().display();
      // substr(0, expected) is all of kData for 5000 bytes and empty for the empty chunk.
      EXPECT_EQ(test::text_of(*decoded), kData.substr(0, c.expected));
      continue;
    }
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().is(ErrorKind::Integrity));
    // Only the start of the detail is compared, so the decoder's wording after the prefix is not
    // fixed.
    EXPECT_TRUE(decoded.error().detail().starts_with(*c.error)) << decoded.error().detail();
  }
}

}  // namespace
}  // namespace tarvo::core
