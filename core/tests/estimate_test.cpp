// Download estimates from two manifests.
#include "tarvo/core/estimate.hpp"

#include <gtest/gtest.h>

namespace tarvo::core {
namespace {

// A manifest in memory: files as (path, content name), chunks as (content name, stored size).
// A file's hash and its one chunk's id both derive from its content name.
Manifest manifest_of(std::vector<std::pair<std::string, std::string>> files,
                     std::vector<std::pair<std::string, std::uint32_t>> chunks) {
  // Each chunk is built from its content name's hash, 100 and its stored size, and each file from
  // its path, 100 and the same hash. total_size therefore comes to 100 per file, and only stored
  // sizes feed download_bytes.
  Manifest m;
  for (const auto& [content, stored] : chunks) m.chunks.push_back({blake3(content), 100, stored});
  for (const auto& [path, content] : files) {
    m.files.push_back({path, 100, blake3(content), {}, false});
    m.total_size += 100;
  }
  return m;
}

TEST(EstimateUpdate, Table) {
  // base needs 40 + 70 = 110 stored bytes for its two files, the figure a full download gives.
  const Manifest base = manifest_of({{"bin/game", "g1"}, {"data/a.pak", "a1"}}, {{"g1", 40}, {"a1", 70}});
  // want holds download_bytes, total_size and changed_files in that order. In the changed-file
  // case only a2's 9 bytes are missing from the installed chunks, and one file's hash differs. In
  // the new-file case n and o give 5 + 6 = 11 bytes and two changed files, while the dropped a.pak
  // adds nothing and total_size follows the target's three files.
  const struct {
    const char* name;
    std::optional<Manifest> installed;
    Manifest target;
    UpdateEstimate want;
  } cases[] = {
      {"the same build downloads nothing", base, base, {0, 200, 0}},
      {"without an installed build everything downloads", std::nullopt, base, {110, 200, 2}},
      {"a path differing only in case with the same content is unchanged",
       base,
       manifest_of({{"BIN/Game", "g1"}, {"data/A.PAK", "a1"}}, {{"g1", 40}, {"a1", 70}}),
       {0, 200, 0}},
      {"a changed file counts once and only its new chunks download",
       base,
       manifest_of({{"bin/game", "g1"}, {"data/a.pak", "a2"}}, {{"g1", 40}, {"a1", 70}, {"a2", 9}}),
       {9, 200, 1}},
      {"new files count, files the target drops do not",
       base,
       manifest_of({{"bin/game", "g1"}, {"extra/new.txt", "n"}, {"extra/other.txt", "o"}}, {{"g1", 40}, {"n", 5}, {"o", 6}}),
       {11, 300, 2}},
      {"an installed manifest without chunks makes every chunk count",
       manifest_of({{"bin/game", "g1"}, {"data/a.pak", "a1"}}, {}),
       base,
       {110, 200, 0}},
      {"every entry of the target's chunk list counts",
       std::nullopt,
       manifest_of({{"x", "d"}}, {{"d", 3}, {"d", 3}}),
       {6, 100, 1}},
      {"of two installed paths with one lower case, the later wins",
       manifest_of({{"Readme.txt", "r1"}, {"readme.txt", "r2"}}, {}),
       manifest_of({{"README.TXT", "r2"}}, {}),
       {0, 100, 0}},
      {"of two installed paths with one lower case, the earlier is not used",
       manifest_of({{"Readme.txt", "r1"}, {"readme.txt", "r2"}}, {}),
       manifest_of({{"README.TXT", "r1"}}, {}),
       {0, 100, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer stands for no installed build.
    const UpdateEstimate got = estimate_update(c.installed ? &*c.installed : nullptr, c.target);
    EXPECT_EQ(got.download_bytes, c.want.download_bytes);
    EXPECT_EQ(got.total_size, c.want.total_size);
    EXPECT_EQ(got.changed_files, c.want.changed_files);
  }
}

}  // namespace
}  // namespace tarvo::core
