// Planning installs, updates and repairs against real game folders and builds made by the
// packer: what is read, what is rebuilt, where each chunk comes from, and what it costs.
#include "tarvo/core/planner.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "fake_clock.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/pack/build.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Builds of one game on a server folder, cut small so that files have many chunks.
class Server {
 public:
  pack::ManifestRef build(const std::string& build_id, const Files& files, const std::string& game = "mirandel") {
    pack::BuildSpec spec;
    spec.game = game;
    spec.build_id = build_id;
    spec.version = build_id;
    spec.chunking = {"fastcdc2020", 1024, 4096, 16384};
    spec.files = files;
    auto ref = pack::build_server(dir_.path(), spec);
    EXPECT_TRUE(ref) << ref.error().display();
    return std::move(*ref);
  }

 private:
  test::TempDir dir_;
};

// Puts a build's files into `folder` and records it as installed there, with a stamp per file.
void install(const fs::path& folder, const pack::ManifestRef& ref, const Files& files) {
  for (const auto& [path, content] : files) test::write_file(join_relative_path(folder, path), content);
  InstallState state{kInstallStateSchema, ref.manifest.game_id, ref.manifest.build_id, ref.manifest.version,
                     "live", "2026-01-01T00:00:00Z", {}};
  for (const ManifestFile& f : ref.manifest.files) {
    state.stamps[f.path] = read_file_stamp(join_relative_path(folder, f.path)).value();
  }
  ASSERT_TRUE(write_install_state(folder, ref.bytes, state));
}

// A new last-write time, same content.
void touch(const fs::path& file) {
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct Planning {
  test::FakeClock clock;
  TransferControlPtr stop = std::make_shared<TransferControl>();
  std::function<void()> on_progress;
  ProgressState progress{[this](const ProgressSnapshot&) {
                           if (on_progress) on_progress();
                         },
                         JobKind::Update, clock};

  Result<UpdatePlan> plan(const fs::path& folder, const pack::ManifestRef& ref, bool repair = false,
                          std::vector<ReuseFolder> reuse = {}) {
    return plan_update(folder, std::make_shared<const Manifest>(ref.manifest),
                       std::make_shared<const std::vector<std::uint8_t>>(ref.bytes),
                       PlanContext{stop, progress, std::move(reuse), 2, repair});
  }
  std::uint64_t check_done() const { return progress_value(progress, ProgressCounter::CheckDone); }
  std::uint64_t check_total() const { return progress_value(progress, ProgressCounter::CheckTotal); }
  ProgressPhase phase() { return progress_snapshot(progress).phase; }
};

std::vector<std::string> rebuilt(const UpdatePlan& plan) {
  std::vector<std::string> out;
  for (const std::uint32_t i : plan.rebuild) out.push_back(plan.manifest->files[i].path);
  return out;
}

// Where each planned chunk comes from: "download", "path@offset" in the game folder, or
// "<folder name>:path@offset" in a reuse folder.
std::string source_of(const PlannedChunk& p) {
  if (!p.location) return "download";
  const std::string at = fmt::format("{}@{}", p.location->path, p.location->offset);
  return p.location->folder ? p.location->folder->path.filename().string() + ":" + at : at;
}

// The chunks of one target file, each with its source, in file order.
std::vector<std::string> sources_of_file(const UpdatePlan& plan, std::string_view path) {
  const Manifest& m = *plan.manifest;
  std::map<Digest, const PlannedChunk*> by_id;
  for (const PlannedChunk& p : plan.planned) by_id[m.chunks[p.chunk].id] = &p;
  std::vector<std::string> out;
  for (const ManifestFile& f : m.files) {
    if (f.path != path) continue;
    for (const std::uint32_t c : f.chunks) out.push_back(source_of(*by_id.at(m.chunks[c].id)));
  }
  return out;
}

// Each chunk of `file` in `m`, as "path@offset" at the place it has in that file.
std::vector<std::string> places_in(const Manifest& m, std::string_view path, std::string_view shown_as = {}) {
  std::vector<std::string> out;
  for (const ManifestFile& f : m.files) {
    if (f.path != path) continue;
    std::uint64_t offset = 0;
    for (const std::uint32_t c : f.chunks) {
      out.push_back(fmt::format("{}@{}", shown_as.empty() ? path : shown_as, offset));
      offset += m.chunks[c].size;
    }
  }
  return out;
}

std::uint64_t stored_sum(const Manifest& m, const std::set<Digest>& skip = {}) {
  std::set<Digest> seen = skip;
  std::uint64_t sum = 0;
  for (const ManifestChunk& c : m.chunks) {
    if (seen.insert(c.id).second) sum += c.stored;
  }
  return sum;
}

std::set<Digest> ids_of(const Manifest& m) {
  std::set<Digest> ids;
  for (const ManifestChunk& c : m.chunks) ids.insert(c.id);
  return ids;
}

class PlanUpdate : public ::testing::Test {
 protected:
  Server server;
  test::TempDir game;
  Files v1{{"bin/game", random_text(30000, 1)},
           {"data/a.pak", random_text(120000, 2)},
           {"data/b.pak", random_text(60000, 3)},
           {"readme.txt", "hello"}};
  Files v2 = [this] {
    Files f = v1;
    f["data/a.pak"][60000] ^= 0x55;  // an edit in place
    f["data/c.pak"] = random_text(40000, 4);
    f["data/moved/b.pak"] = f["data/b.pak"];  // renamed, same content
    f.erase("data/b.pak");
    f.erase("readme.txt");
    return f;
  }();
  pack::ManifestRef build1 = server.build("B1", v1);
  pack::ManifestRef build2 = server.build("B2", v2);
};

TEST_F(PlanUpdate, AFreshInstallDownloadsEverythingWithoutReading) {
  Planning p;
  auto plan = p.plan(game / "not-yet", build1);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(rebuilt(*plan), (std::vector<std::string>{"bin/game", "data/a.pak", "data/b.pak", "readme.txt"}));
  for (const PlannedChunk& c : plan->planned) EXPECT_EQ(source_of(c), "download");
  EXPECT_EQ(plan->planned.size(), ids_of(build1.manifest).size());
  EXPECT_EQ(plan->download_bytes, stored_sum(build1.manifest));
  EXPECT_EQ(plan->download_decoded_bytes, build1.manifest.total_size);
  EXPECT_EQ(plan->reuse_bytes, 0u);
  EXPECT_EQ(plan->rebuild_bytes, build1.manifest.total_size);
  EXPECT_EQ(plan->intact_files, 0u);
  EXPECT_TRUE(plan->obsolete.empty());
  EXPECT_EQ(p.check_done(), 0u);
  EXPECT_EQ(p.phase(), ProgressPhase::Preparing);
  EXPECT_EQ(plan->manifest->build_id, "B1");
  EXPECT_EQ(*plan->manifest_bytes, build1.bytes);
}

TEST_F(PlanUpdate, MatchingStampsAreTrustedOutsideARepair) {
  install(game.path(), build1, v1);
  test::write_file(game / "user/notes.txt", "not part of any build");
  struct Case {
    const char* name;
    std::function<void()> change;
    bool repair;
    std::uint64_t read;
  };
  const std::uint64_t a_size = v1["data/a.pak"].size();
  const Case cases[] = {
      {"every stamp matches: no file is opened", [] {}, false, 0},
      {"a touched file is verified and found intact", [&] { touch(game / "data/a.pak"); }, false, a_size},
      {"a repair verifies every file", [] {}, true, build1.manifest.total_size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    Planning p;
    auto plan = p.plan(game.path(), build1, c.repair);
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(plan->intact_files, 4u);
    EXPECT_TRUE(plan->rebuild.empty());
    EXPECT_TRUE(plan->planned.empty());
    EXPECT_TRUE(plan->obsolete.empty()) << "a file no build lists is left alone";
    EXPECT_EQ(plan->download_bytes + plan->reuse_bytes + plan->rebuild_bytes, 0u);
    EXPECT_EQ(p.check_done(), c.read);
    EXPECT_EQ(p.check_total(), c.read);
    EXPECT_EQ(p.phase(), c.read == 0 ? ProgressPhase::Preparing : ProgressPhase::Verifying);
  }
}

TEST_F(PlanUpdate, AnUpdateReusesInstalledChunksAndDownloadsOnlyNewOnes) {
  install(game.path(), build1, v1);
  Planning p;
  auto plan = p.plan(game.path(), build2);
  ASSERT_TRUE(plan) << plan.error().display();
  // The changed file is known to hold the older content and is not read; nothing is.
  EXPECT_EQ(p.check_done(), 0u);
  EXPECT_EQ(rebuilt(*plan), (std::vector<std::string>{"data/a.pak", "data/c.pak", "data/moved/b.pak"}));
  EXPECT_EQ(plan->intact_files, 1u);
  EXPECT_EQ(plan->obsolete, (std::vector<std::string>{"data/b.pak", "readme.txt"}));

  // The renamed file comes whole from its installed copy.
  EXPECT_EQ(sources_of_file(*plan, "data/moved/b.pak"), places_in(build1.manifest, "data/b.pak"));
  // The edited file: its unchanged chunks from the installed copy, the rest downloaded.
  const auto a = sources_of_file(*plan, "data/a.pak");
  const auto old_places = places_in(build1.manifest, "data/a.pak");
  std::size_t downloads = 0;
  for (const std::string& s : a) {
    if (s == "download") ++downloads;
    else EXPECT_TRUE(std::find(old_places.begin(), old_places.end(), s) != old_places.end()) << s;
  }
  EXPECT_GE(downloads, 1u);
  EXPECT_LE(downloads, 3u);
  EXPECT_EQ(plan->download_bytes, stored_sum(build2.manifest, ids_of(build1.manifest)));
  EXPECT_EQ(plan->rebuild_bytes, v2["data/a.pak"].size() + v2["data/c.pak"].size() + v2["data/moved/b.pak"].size());
}

TEST_F(PlanUpdate, ScanningFindsTheUnchangedChunksOfFilesAlreadyThere) {
  // A folder copied from elsewhere, no state: the older a.pak and the newer c.pak lie there.
  test::write_file(game / "data/a.pak", v1["data/a.pak"]);
  test::write_file(game / "data/c.pak", v2["data/c.pak"]);
  Planning p;
  auto plan = p.plan(game.path(), build2);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(p.check_done(), v1["data/a.pak"].size() + v2["data/c.pak"].size());
  EXPECT_EQ(p.phase(), ProgressPhase::Verifying);
  EXPECT_EQ(plan->intact_files, 1u) << "c.pak already holds the target content";
  EXPECT_EQ(rebuilt(*plan), (std::vector<std::string>{"bin/game", "data/a.pak", "data/moved/b.pak"}));
  const auto sources = sources_of_file(*plan, "data/a.pak");
  const auto places = places_in(build2.manifest, "data/a.pak");
  std::size_t found = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] == "download") continue;
    ++found;
    EXPECT_EQ(sources[i], places[i]) << "an in-place edit leaves the other chunks where they were";
  }
  EXPECT_GE(found + 2, sources.size());
  EXPECT_LT(found, sources.size());
}

TEST_F(PlanUpdate, AFileWhoseSizeDiffersFromTheInstalledOneIsScanned) {
  install(game.path(), build1, v1);
  Files v3 = v1;
  v3["data/a.pak"] += "a longer tail";
  const pack::ManifestRef build3 = server.build("B3", v3);
  const struct {
    const char* name;
    std::string on_disk;
    bool intact;
  } cases[] = {
      {"it already holds the target content", v3["data/a.pak"], true},
      {"it holds something else", v1["data/a.pak"] + "junk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(game / "data/a.pak", c.on_disk);
    Planning p;
    auto plan = p.plan(game.path(), build3);
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(p.check_done(), c.on_disk.size());
    EXPECT_EQ(plan->intact_files, c.intact ? 4u : 3u);
    if (c.intact) continue;
    // The installed record of the file no longer fits it, so only scanning can find its
    // chunks; all but the last (cut short by the junk) are where the target has them.
    auto want = places_in(build3.manifest, "data/a.pak");
    auto got = sources_of_file(*plan, "data/a.pak");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.back(), "download");
    got.pop_back();
    want.pop_back();
    EXPECT_EQ(got, want);
  }
}

TEST_F(PlanUpdate, APathDifferingOnlyInCaseMatchesTheInstalledFile) {
  install(game.path(), build1, v1);
  Files renamed = v1;
  renamed["Data/A.PAK"] = renamed["data/a.pak"];
  renamed.erase("data/a.pak");
  const pack::ManifestRef build = server.build("B3", renamed);
  Planning p;
  auto plan = p.plan(game.path(), build);
  ASSERT_TRUE(plan) << plan.error().display();
  // The old spelling is listed; the commit deletes it only where it is a second file.
  EXPECT_EQ(plan->obsolete, (std::vector<std::string>{"data/a.pak"}));
  // This file system keeps case, so the new spelling is written from the installed file.
  EXPECT_EQ(rebuilt(*plan), (std::vector<std::string>{"Data/A.PAK"}));
  EXPECT_EQ(sources_of_file(*plan, "Data/A.PAK"), places_in(build1.manifest, "data/a.pak"));
  EXPECT_EQ(plan->download_bytes, 0u);
}

TEST_F(PlanUpdate, AnInstallStateOfAnotherGameIsNotTrusted) {
  install(game.path(), build1, v1);
  auto state = read_install_state(game.path()).value().value();
  state.game_id = "othergame";
  ASSERT_TRUE(write_install_state(game.path(), build1.bytes, state));
  Planning p;
  auto plan = p.plan(game.path(), build1);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->intact_files, 4u);
  EXPECT_EQ(p.check_done(), build1.manifest.total_size) << "every file is verified";
}

TEST_F(PlanUpdate, ReuseFoldersOfTheSameGameSupplyChunks) {
  test::TempDir parent;
  const fs::path old_folder = parent / "old", other_game = parent / "other", bare = parent / "bare";
  // Another game with the very same files comes first, and must not be used.
  install(other_game, server.build("X1", v1, "othergame"), v1);
  test::write_file(bare / "data/a.pak", v1["data/a.pak"]);  // files but no state folder
  install(old_folder, build1, v1);

  log::Capture logs;
  Planning p;
  auto plan = p.plan(game / "new", build1, false, {{other_game}, {bare}, {old_folder}});
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(plan->download_bytes, 0u);
  EXPECT_EQ(plan->reuse_bytes, build1.manifest.total_size);
  for (const auto& [path, content] : v1) {
    auto want = places_in(build1.manifest, path);
    for (std::string& w : want) w = "old:" + w;
    EXPECT_EQ(sources_of_file(*plan, path), want) << path;
  }
}

TEST_F(PlanUpdate, EachDistinctChunkIsPlannedAndCountedOnce) {
  // Zeros never match a mask, so each of these files is whole chunks of 16384 zero bytes.
  const std::string zeros(16384, '\0');
  const pack::ManifestRef build = server.build("Z1", {{"z1", zeros + zeros + zeros}, {"z2", zeros}, {"z3", zeros}});
  ASSERT_EQ(build.manifest.chunks.size(), 1u);
  Planning p;
  auto plan = p.plan(game.path(), build);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->planned.size(), 1u);
  EXPECT_EQ(plan->planned[0].targets,
            (std::vector<ChunkTarget>{{0, 0}, {16384, 0}, {32768, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(plan->download_bytes, build.manifest.chunks[0].stored);
  EXPECT_EQ(plan->download_decoded_bytes, 16384u);
  EXPECT_EQ(plan->rebuild_bytes, 5u * 16384);
}

TEST_F(PlanUpdate, AChunkOfAnIntactFileIsTakenFromThatFile) {
  const std::string zeros(16384, '\0');
  const pack::ManifestRef build = server.build("I1", {{"a", zeros}, {"b", zeros + random_text(5000, 7)}});
  test::write_file(game / "a", zeros);
  test::write_file(game / "b", zeros + random_text(5000, 8));  // scanned, not intact, holds the zeros too
  Planning p;
  auto plan = p.plan(game.path(), build);
  ASSERT_TRUE(plan);
  EXPECT_EQ(rebuilt(*plan), (std::vector<std::string>{"b"}));
  EXPECT_EQ(sources_of_file(*plan, "b").front(), "a@0");
}

TEST_F(PlanUpdate, StoppingDuringHashingCancelsAndChangesNothing) {
  install(game.path(), build1, v1);
  const std::string state_before = test::read_file(game / ".tarvo/state.json");
  Planning p;
  p.on_progress = [&] { p.stop->cancel(); };
  auto plan = p.plan(game.path(), build1, /*repair=*/true);
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().is(ErrorKind::Cancelled));
  EXPECT_EQ(test::read_file(game / ".tarvo/state.json"), state_before);
  for (const auto& [path, content] : v1) EXPECT_TRUE(test::read_file(game / path) == content);
}

// Like a garbled one, a state that cannot be read at all (here a folder at its name) gives no
// stamps to trust: the plan goes on and verifies every file.
TEST_F(PlanUpdate, AStateFileThatCannotBeReadIsNotTrusted) {
  install(game.path(), build1, v1);
  fs::remove(game / ".tarvo/state.json");
  fs::create_directories(game / ".tarvo/state.json");
  Planning p;
  auto plan = p.plan(game.path(), build1);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->intact_files, 4u);
  EXPECT_EQ(p.check_done(), build1.manifest.total_size) << "every file is verified";
}

}  // namespace
}  // namespace tarvo::core
