// The workers of the apply pass: chunks copied from local files (the game folder or another
// folder), the fall-back to downloading when a local file changed since planning, failing
// downloads, and a real HTTP mirror with faults.
#include <gtest/gtest.h>

#include <algorithm>

#include "apply_support.hpp"
#include "http_server.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;
using test::random_text;
using Phases = std::vector<ProgressPhase>;
using enum ProgressPhase;

// Takes the vector by value and sorts the copy, so lists of fetched objects can be compared
// without caring which worker finished first.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class ApplyPipeline : public ::testing::Test {
 protected:
  // Each test starts with build1 installed in the game folder, so every plan below is made against
  // v1's content already on disk.
  void SetUp() override { test::install_build(game.path(), build1, v1); }

  test::BuildServer server;
  test::TempDir game;
  Files v1{{"bin/game", random_text(30000, 1)}, {"data/a.pak", random_text(60000, 2)}, {"data/b.pak", random_text(40000, 3)}};
  // An update: one byte edited, one file added.
  Files v2 = [this] {
    Files f = v1;
    // Flipping the byte at offset 30000 dirties only the chunks that cover it; the rest of a.pak
    // can still be copied from the installed file.
    f["data/a.pak"][30000] ^= 0x55;
    f["data/c.pak"] = random_text(20000, 4);
    return f;
  }();
  // Every file renamed: all content lies in the game folder already.
  Files v3{{"bin/game2", v1["bin/game"]}, {"data/x.pak", v1["data/a.pak"]}, {"data/y.pak", v1["data/b.pak"]}};
  // Members initialize in declaration order, so server, v1, v2 and v3 all exist before these
  // builds are published from them.
  pack::ManifestRef build1 = server.build("B1", v1);
  pack::ManifestRef build2 = server.build("B2", v2);
  pack::ManifestRef build3 = server.build("B3", v3);

  // Every file the plan rebuilds is staged with its content.
  static void expect_staged(const fs::path& folder, const UpdatePlan& plan, const pack::ManifestRef& ref,
                            const Files& files) {
    // A plan that rebuilds nothing would let the loop below pass without checking anything; the
    // ASSERT returns only from this helper.
    ASSERT_FALSE(plan.rebuild.empty());
    for (const std::uint32_t index : plan.rebuild) {
      const std::string& path = plan.manifest->files[index].path;
      // files.at throws when a rebuilt path has no expected content, so an unexpected file fails
      // the test instead of being skipped.
      EXPECT_EQ(test::read_file(test::staged_path(folder, ref, path)), files.at(path)) << path;
    }
  }
  // The planned chunks read from `path` in the game folder whose bytes meet [from, to).
  static std::vector<const PlannedChunk*> located_in(const UpdatePlan& plan, std::string_view path,
                                                     std::uint64_t from = 0, std::uint64_t to = UINT64_MAX) {
    std::vector<const PlannedChunk*> out;
    for (const PlannedChunk& p : plan.planned) {
      // Chunks without a location are downloaded rather than copied, so they never count as read
      // from a local file.
      if (!p.location || p.location->path != path) continue;
      const std::uint64_t size = plan.manifest->chunks[p.chunk].size;
      // Half-open overlap test: with from=100 and to=101, a chunk at offset 0 of size 65536
      // matches because 0 < 101 and 65536 > 100. The default range matches every chunk read from
      // the file.
      if (p.location->offset < to && p.location->offset + size > from) out.push_back(&p);
    }
    return out;
  }
};

TEST_F(ApplyPipeline, CopiesLocalChunksAndDownloadsTheRest) {
  test::TempDir moved_to;
  struct Case {
    const char* name;
    fs::path folder;
    const pack::ManifestRef* build;
    const Files* files;
    std::vector<ReuseFolder> reuse;
    Phases phases;
    std::uint64_t download_workers, threads;
  };
  const Case cases[] = {
      {"an update: unchanged chunks copied, the rest downloaded", game.path(), &build2, &v2, {}, {Downloading}, 0, 0},
      {"renamed files: everything copied, nothing downloaded", game.path(), &build3, &v3, {}, {Applying}, 2, 3},
      {"a move: everything copied from the old folder", moved_to.path(), &build1, &v1, {ReuseFolder{game.path()}},
       {Applying}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdatePlan plan = test::plan_for(c.folder, *c.build, c.reuse);
    // Every case must copy something, or the local counters checked below would pass trivially at
    // zero.
    ASSERT_GT(plan.reuse_bytes, 0u);
    test::Applying pass;
    test::HookedSource source(server.root());
    log::Capture capture;
    auto applied = pass.run(c.folder, plan, source, c.download_workers, c.threads);
    ASSERT_TRUE(applied) << applied.error().display();
    expect_staged(c.folder, plan, *c.build, *c.files);
    // Comparing the sorted lists fails if a copied chunk was fetched or an object was downloaded
    // twice.
    EXPECT_EQ(sorted(source.fetched()), sorted(test::download_paths(plan)));
    EXPECT_EQ(pass.phases(), c.phases);
    // Both local counters must reach the planned reuse bytes, and both download counters the
    // planned download bytes, so nothing is counted twice or left out.
    EXPECT_EQ(pass.value(ProgressCounter::LocalDone), plan.reuse_bytes);
    EXPECT_EQ(pass.value(ProgressCounter::LocalTotal), plan.reuse_bytes);
    EXPECT_EQ(pass.value(ProgressCounter::DownloadDone), plan.download_bytes);
    EXPECT_EQ(pass.value(ProgressCounter::DownloadTotal), plan.download_bytes);
    // Nothing changed since planning, so no copy should fall back to downloading with a warning.
    EXPECT_TRUE(capture.messages(log::Level::Warn).empty());
  }
}

TEST_F(ApplyPipeline, DownloadsWhatALocalFileNoLongerHolds) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string_view path;  // the changed source file, and the bytes that changed
    std::uint64_t from, to;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"a source file deleted since planning", [&] { fs::remove(game / "data/a.pak"); }, "data/a.pak", 0, UINT64_MAX,
       {"cannot reuse " + (game / "data/a.pak").string() + ": No such file or directory (os error 2)"}},
      {"a source chunk whose bytes changed",
       [&] {
         // Flipping byte 100 of b.pak leaves the file present, so only the chunks covering [100,
         // 101) fall back to downloading. This case expects no warning.
         std::string b = v1["data/b.pak"];
         b[100] ^= 1;
         test::write_file(game / "data/b.pak", b);
       },
       "data/b.pak", 100, 101, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case deleted or altered a source file and staged output, so the staging folder
    // is cleared and v1 is reinstalled before planning again.
    fs::remove_all(staging_dir(game.path()));
    test::install_build(game.path(), build1, v1);
    const UpdatePlan plan = test::plan_for(game.path(), build3);
    // build3 only renames files, so the plan copies everything; any fetch seen below comes from
    // the fallback.
    ASSERT_EQ(plan.download_bytes, 0u);
    const auto fallen = located_in(plan, c.path, c.from, c.to);
    ASSERT_FALSE(fallen.empty());
    std::vector<std::string> fallen_objects;
    std::uint64_t fallen_size = 0, fallen_stored = 0;
    for (const PlannedChunk* p : fallen) {
      const ManifestChunk& chunk = plan.manifest->chunks[p->chunk];
      // The objects the fallback must fetch, built the same way the server lays out chunk objects.
      fallen_objects.push_back(chunk_object_path("mirandel", chunk.id));
      fallen_size += chunk.size;
      fallen_stored += chunk.stored;
    }
    // The change comes after planning, so the plan still points at locations that no longer hold
    // the planned bytes.
    c.change();

    test::Applying pass;
    test::HookedSource source(server.root());
    log::Capture capture;
    auto applied = pass.run(game.path(), plan, source);
    ASSERT_TRUE(applied) << applied.error().display();
    expect_staged(game.path(), plan, build3, v3);
    EXPECT_EQ(sorted(source.fetched()), sorted(fallen_objects));
    EXPECT_EQ(capture.messages(log::Level::Warn), c.warnings);
    EXPECT_EQ(pass.phases(), (Phases{Applying})) << "the phase stays as planned";
    // Fallen chunks leave the local totals at their raw size and join the download totals at their
    // stored size.
    EXPECT_EQ(pass.value(ProgressCounter::LocalTotal), plan.reuse_bytes - fallen_size);
    EXPECT_EQ(pass.value(ProgressCounter::LocalDone), plan.reuse_bytes - fallen_size);
    EXPECT_EQ(pass.value(ProgressCounter::DownloadTotal), fallen_stored);
    EXPECT_EQ(pass.value(ProgressCounter::DownloadDone), fallen_stored);
  }
}

TEST_F(ApplyPipeline, AFailedDownloadStopsThePassAndIsReported) {
  const UpdatePlan plan = test::plan_for(game.path(), build2);
  const std::vector<std::string> downloads = test::download_paths(plan);
  ASSERT_GE(downloads.size(), 2u);
  // Deleting the second object from the mirror makes its fetch answer 404 while the other objects
  // stay available.
  const fs::path missing = join_relative_path(server.root(), downloads[1]);
  fs::remove(missing);
  test::Applying pass;
  test::HookedSource source(server.root());
  auto applied = pass.run(game.path(), plan, source, 4, 2);
  ASSERT_FALSE(applied);
  // The error names the exact path of the object that could not be fetched.
  EXPECT_EQ(applied.error().display(), "download server answered HTTP 404 for " + missing.string());
}

TEST_F(ApplyPipeline, StagesThroughAFaultyHttpMirror) {
  test::TempDir fresh;
  const UpdatePlan plan = test::plan_for(fresh.path(), build1);
  const std::vector<std::string> downloads = test::download_paths(plan);
  ASSERT_GE(downloads.size(), 3u);
  test::HttpServer http(server.root());
  // Each of the first three objects faults once in a different way: a 503 status, a shortened body
  // and a connection reset after a few bytes.
  http.script("/" + downloads[0], {test::Reply::status(503)});
  http.script("/" + downloads[1], {test::Reply::short_body(10)});
  http.script("/" + downloads[2], {test::Reply::reset_after(5)});
  test::FakeClock clock;
  MirrorOptions options;
  options.clock = &clock;
  // The fake clock and zero jitter keep retry waits instant and the same on every run.
  options.jitter = [] { return 0u; };
  auto mirror = build_http_client({http.url()}, nullptr, 3, options);
  ASSERT_TRUE(mirror) << mirror.error().display();

  test::Applying pass;
  log::Capture capture;
  auto applied = pass.run(fresh.path(), plan, **mirror, 3, 1);
  ASSERT_TRUE(applied) << applied.error().display();
  expect_staged(fresh.path(), plan, build1, v1);
  // Two requests per object means one faulted attempt and one successful retry.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(http.count("/" + downloads[k]), 2u) << downloads[k];
  // Bytes received during a failed attempt are taken back off the counter, so it ends at exactly
  // the planned download size.
  EXPECT_EQ(pass.value(ProgressCounter::DownloadDone), plan.download_bytes) << "failed attempts give their bytes back";
  EXPECT_EQ(pass.value(ProgressCounter::DownloadTotal), plan.download_bytes);
}

}  // namespace
}  // namespace tarvo::core
