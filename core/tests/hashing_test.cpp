// Looking at local files before planning: verify by digest, scan into chunks, absorb what
// cannot be read, and stop when told to.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "fake_clock.hpp"
#include "tarvo/core/hash.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/pack/build.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

// Tests the pass that compares files in a game folder with a target build before an update is
// planned. Each test packs a build with build_of, so the manifest's chunk ids come from the real
// chunker. It then writes files into a fresh Pass folder and calls hash_file_chunks for one file,
// or hash_files over a WorkPool for all of them. A Pass bundles the folder, a fake clock, the stop
// control and a progress state whose CheckDone counter records the bytes read. random_text gives
// seeded bytes, so the same seed yields the same content and the same chunk boundaries on every
// run.
std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Small sizes split a 200000-byte file into many chunks, so a one-byte edit leaves most of them
// untouched.
const Chunking kSmallChunks{"fastcdc2020", 1024, 4096, 16384};

// A target build made by the packer, so its chunk ids are the chunker's own.
Manifest build_of(const std::map<std::string, std::string>& files, Chunking chunking = kSmallChunks) {
  // Only the returned manifest is used; the packed server files are never read by these tests.
  test::TempDir server;
  pack::BuildSpec spec;
  spec.game = "mirandel";
  spec.build_id = "B1";
  spec.version = "1";
  spec.chunking = chunking;
  spec.files = files;
  auto ref = pack::build_server(server.path(), spec);
  // EXPECT_TRUE is used here because gtest's ASSERT macros only work in functions that return
  // void.
  EXPECT_TRUE(ref) << ref.error().display();
  return ref->manifest;
}

// Linear search by path that throws when nothing matches, so a mistyped path in a table case fails
// loudly instead of checking the wrong file.
const ManifestFile& file_named(const Manifest& m, std::string_view path) {
  for (const ManifestFile& f : m.files) {
    if (f.path == path) return f;
  }
  throw std::runtime_error("no such file");
}

// Each check builds its own Pass, so folders, counters and the stop flag never carry over between
// cases.
struct Pass {
  test::TempDir folder;
  test::FakeClock clock;
  TransferControl stop;
  // Optional hook run on every progress notification; when it is empty, notifications do nothing.
  std::function<void()> on_progress;
  // progress is declared after clock and on_progress, so both exist when it is built. Its lambda
  // captures this, so a copied Pass would still call the original's hook.
  ProgressState progress{[this](const ProgressSnapshot&) {
                           if (on_progress) on_progress();
                         },
                         JobKind::Update, clock};

  // Every HashPassInputs made here shares this Pass's folder, stop flag and progress.
  HashPassInputs inputs(const Manifest& m) { return HashPassInputs{m, folder.path(), stop, progress}; }
  // Bytes counted so far under CheckDone, the figure each test compares with the bytes it expects
  // to be read.
  std::uint64_t check_done() const { return progress_value(progress, ProgressCounter::CheckDone); }
};

TEST(HashFileChunks, ScanFindsTheUnchangedChunksOfAnEditedFile) {
  const std::string content = random_text(200000, 1);
  const Manifest m = build_of({{"data/a.pak", content}});
  const ManifestFile& f = m.files[0];

  Pass same;
  test::write_file(same.folder / "data/a.pak", content);
  // An exact copy reports intact with no found chunks.
  EXPECT_EQ(hash_file_chunks(f, FileCheck::Scan, same.inputs(m)).value(), (FileHashResult{true, {}}));
  // Scanning reads each byte once, so CheckDone ends equal to the file size.
  EXPECT_EQ(same.check_done(), content.size());

  Pass edited;
  std::string changed = content;
  // One byte in the middle changes. Content-defined boundaries should disturb only the chunk
  // holding it and at most one neighbour.
  changed[100000] ^= 0x5A;
  test::write_file(edited.folder / "data/a.pak", changed);
  const FileHashResult r = hash_file_chunks(f, FileCheck::Scan, edited.inputs(m)).value();
  EXPECT_FALSE(r.intact);
  // Every chunk of the build but the one or two around the changed byte is found, in place.
  std::map<Digest, std::uint64_t> build_offsets;
  // Chunk start offsets are summed in file order; chunks of 3000 and 5000 bytes start at 0 and
  // 3000.
  std::uint64_t offset = 0;
  for (const std::uint32_t c : f.chunks) {
    build_offsets.emplace(m.chunks[c].id, offset);
    offset += m.chunks[c].size;
  }
  std::size_t matched = 0;
  // Found chunks must start at 0 and rise strictly, so they run through the file from front to
  // back.
  for (std::size_t k = 0; k < r.found.size(); ++k) {
    const FoundChunk& found = r.found[k];
    if (k == 0) EXPECT_EQ(found.offset, 0u);
    else EXPECT_GT(found.offset, r.found[k - 1].offset);
    const auto it = build_offsets.find(found.id);
    // An id the build does not know is an altered chunk. A known id must sit at the offset it has
    // in the build.
    if (it != build_offsets.end()) {
      ++matched;
      EXPECT_EQ(it->second, found.offset);
    }
  }
  // At most two chunks may be lost to the edit. At least one must be, because the changed bytes
  // cannot keep their old id.
  EXPECT_GE(matched + 2, f.chunks.size());
  EXPECT_LT(matched, f.chunks.size());
}

TEST(HashFileChunks, Table) {
  const std::string short_text = "shorter than the smallest chunk";
  // The targets are an empty file, a file shorter than the smallest chunk, and a file whose
  // content the short text is scanned against.
  const Manifest m = build_of({{"empty", ""}, {"short", short_text}, {"other", "other content"}});
  const struct {
    const char* name;
    const char* path;                  // target file of the build
    std::optional<std::string> disk;   // what lies in the game folder under that path
    bool folder_instead;               // a folder lies there
    FileCheck check;
    // The expected intact flag and the chunks found.
    FileHashResult want;
    std::uint64_t read;                // bytes added to checkDone
    // Whether exactly one Warn line about the unreadable path is expected.
    bool warned;
  } cases[] = {
      {"unchanged is not opened", "short", std::nullopt, false, FileCheck::Unchanged, {true, {}}, 0, false},
      {"rebuild is not opened", "short", short_text, false, FileCheck::Rebuild, {false, {}}, 0, false},
      {"verify of an empty file compares the empty digest", "empty", "", false, FileCheck::Verify, {true, {}}, 0, false},
      {"scan of an empty file finds no chunk", "empty", "", false, FileCheck::Scan, {true, {}}, 0, false},
      {"verify of other content", "short", "not it", false, FileCheck::Verify, {false, {}}, 6, false},
      {"scan of an empty file that should not be empty", "short", "", false, FileCheck::Scan, {false, {}}, 0, false},
      {"a file shorter than min is one chunk",
       "other",
       short_text,
       false,
       FileCheck::Scan,
       {false, {FoundChunk{blake3(short_text), 0}}},
       short_text.size(),
       false},
      {"a missing file is rebuilt, with a warning", "short", std::nullopt, false, FileCheck::Verify, {false, {}}, 0, true},
      {"a folder in the file's place is rebuilt, with a warning", "short", std::nullopt, true, FileCheck::Scan,
       {false, {}}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Pass per case keeps CheckDone at zero to start.
    Pass pass;
    // nullopt leaves the path absent, and folder_instead puts a directory there, so opening the
    // file fails.
    if (c.disk) test::write_file(pass.folder / c.path, *c.disk);
    if (c.folder_instead) std::filesystem::create_directories(pass.folder / c.path);
    log::Capture logs;
    auto r = hash_file_chunks(file_named(m, c.path), c.check, pass.inputs(m));
    // A file that cannot be read does not fail the call. It comes back as not intact, with a
    // warning.
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.want);
    // Unchanged and Rebuild never open the file and add 0; verifying "not it" adds its 6 bytes.
    EXPECT_EQ(pass.check_done(), c.read);
    const auto warnings = logs.messages(log::Level::Warn);
    if (c.warned) {
      ASSERT_EQ(warnings.size(), 1u);
      // The message gives the path, then a reason starting with "could not ", then the rebuild
      // note.
      EXPECT_TRUE(warnings[0].starts_with(std::string("could not read ") + c.path + ": could not ")) << warnings[0];
      EXPECT_TRUE(warnings[0].ends_with("; it will be rebuilt"));
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(HashFiles, ResultsComeInManifestOrderAndCountEveryByteRead) {
  std::map<std::string, std::string> files;
  // Twelve files of 5000 to 38000 bytes, each seeded by its own index.
  for (int i = 0; i < 12; ++i) files[fmt::format("f{:02}", i)] = random_text(5000 + 3000 * i, i);
  const Manifest m = build_of(files);
  Pass pass;
  std::vector<FileCheck> checks;
  std::vector<FileHashResult> want;
  std::uint64_t read = 0;
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    // Content is looked up by path, because manifest order need not match map order.
    const std::string& content = files[m.files[i].path];
    // The checks cycle with the index: 0 Unchanged, 1 Rebuild, 2 Verify, 3 Scan, 4 Unchanged
    // again.
    const FileCheck check = std::array{FileCheck::Unchanged, FileCheck::Rebuild, FileCheck::Verify, FileCheck::Scan}[i % 4];
    // Every third file gets one extra byte; index 3 is a damaged Scan and index 6 a damaged
    // Verify.
    const bool damaged = i % 3 == 0;
    test::write_file(pass.folder / m.files[i].path, damaged ? content + "!" : content);
    checks.push_back(check);
    // Only Verify and Scan read, and they read a damaged file in full, one byte longer.
    if (check == FileCheck::Verify || check == FileCheck::Scan) read += content.size() + (damaged ? 1 : 0);
    // Unchanged counts as intact without reading, so damaged index 0 is still intact. Rebuild is
    // never intact.
    want.push_back(FileHashResult{check == FileCheck::Unchanged || ((check == FileCheck::Verify || check == FileCheck::Scan) && !damaged), {}});
  }
  // With three workers files can finish out of order, yet results must still line up with manifest
  // indices.
  auto pool = WorkPool::create(3);
  ASSERT_TRUE(pool);
  auto results = hash_files(checks, pass.inputs(m), **pool);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(m.files[i].path);
    EXPECT_EQ((*results)[i].intact, want[i].intact);
    // Chunks are reported only for a Scan that came out not intact.
    EXPECT_EQ((*results)[i].found.empty(), !(checks[i] == FileCheck::Scan && !want[i].intact));
  }
  EXPECT_EQ(pass.check_done(), read);
}

TEST(HashFiles, UnsupportedChunkingMakesEveryScannedFileNotIntact) {
  Manifest m = build_of({{"a", "aaaa"}, {"b", "bbbb"}, {"c", "cccc"}});
  // Two settings the hasher rejects: an unknown algorithm, and fastcdc2020 with 63 as its first
  // size.
  for (const auto& bad : {Chunking{"rabin", 1024, 4096, 16384}, Chunking{"fastcdc2020", 63, 4096, 16384}}) {
    SCOPED_TRACE(bad.algo);
    m.chunking = bad;
    Pass pass;
    // Each file gets its name four times, e.g. "aaaa", which matches the build exactly.
    for (const auto& f : m.files) test::write_file(pass.folder / f.path, f.path + f.path + f.path + f.path);
    log::Capture logs;
    auto pool = WorkPool::create(2);
    // Both Scan files need the chunker, while the Verify file does not.
    auto results = hash_files(std::vector{FileCheck::Scan, FileCheck::Scan, FileCheck::Verify}, pass.inputs(m), **pool);
    ASSERT_TRUE(results);
    EXPECT_EQ((*results)[0], (FileHashResult{false, {}}));
    EXPECT_EQ((*results)[1], (FileHashResult{false, {}}));
    EXPECT_TRUE((*results)[2].intact) << "verifying does not depend on the chunking settings";
    auto warnings = logs.messages(log::Level::Warn);
    std::sort(warnings.begin(), warnings.end());  // files run concurrently
    // Only the two Scan files warn; the intact Verify file logs nothing.
    const std::string text = ": invalid data: unsupported chunking settings " + chunking_debug_text(bad);
    EXPECT_EQ(warnings, (std::vector<std::string>{"could not read a" + text + "; it will be rebuilt",
                                                  "could not read b" + text + "; it will be rebuilt"}));
  }
}

TEST(HashFiles, TheStopFlagEndsThePassAtTheNextRead) {
  // The observer hears of the first bytes read (the first notification is never held back)
  // and sets the stop flag; nothing more is read after that.
  const std::string big = random_text(3 * 1048576 + 17, 9);
  // big.pak is the larger file and is hashed first.
  const Manifest m = build_of({{"big.pak", big}, {"small.pak", "small"}}, Chunking{"fastcdc2020", 16384, 65536, 262144});
  for (const FileCheck check : {FileCheck::Verify, FileCheck::Scan}) {
    SCOPED_TRACE(static_cast<int>(check));
    Pass pass;
    test::write_file(pass.folder / "big.pak", big);
    test::write_file(pass.folder / "small.pak", "small");
    // Cancels from inside the first progress notification.
    pass.on_progress = [&] { pass.stop.cancel(); };
    // A single worker runs the files one at a time, so the small file waits behind big.pak.
    auto pool = WorkPool::create(1);
    auto results = hash_files(std::vector{check, check}, pass.inputs(m), **pool);
    // Cancelling fails the whole call with a Cancelled error; no partial results are returned.
    ASSERT_FALSE(results);
    EXPECT_TRUE(results.error().is(ErrorKind::Cancelled));
    // One 1 MiB read, or one chunk, of the largest file, which runs first; the small file never starts.
    const std::uint64_t first = check == FileCheck::Verify ? 1048576 : m.chunks[m.files[0].chunks[0]].size;
    EXPECT_EQ(pass.check_done(), first);
  }
}

}  // namespace
}  // namespace tarvo::core
