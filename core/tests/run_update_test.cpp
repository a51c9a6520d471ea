// The update driver in-process, over real builds on a local folder: what each kind of job
// reports, the disk-space check, the running-game check, and runs paused at many points that
// the next run finishes.
#include "tarvo/core/update.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "game_builds.hpp"
#include "http_server.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/estimate.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"

extern char** environ;

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;

const Files kV1 = {{"bin/game", test::random_text(30000, 1)},
                   {"data/world.pak", test::random_text(120000, 2)},
                   {"data/levels/intro.lvl", test::random_text(40000, 3)},
                   {"data/levels/old.lvl", test::random_text(20000, 4)},
                   {"readme.txt", "version 1"}};

Files v2_files() {
  Files v2 = kV1;
  v2["data/world.pak"].insert(60000, test::random_text(9000, 5));  // new bytes inside a big file
  v2.erase("data/levels/old.lvl");
  v2["data/levels/new.lvl"] = test::random_text(50000, 6);
  v2["readme.txt"] = "version 2";
  v2["docs/intro.lvl.bak"] = kV1.at("data/levels/intro.lvl");  // a copy: all its chunks are local
  return v2;
}
const Files kV2 = v2_files();

struct Engine {
  test::BuildServer server;
  std::shared_ptr<test::HookedSource> source = std::make_shared<test::HookedSource>(server.root());
  pack::ManifestRef v1 = server.build("v1", kV1);
  pack::ManifestRef v2 = server.build("v2", kV2);
  test::TempDir dir;
  fs::path game = dir / "games/mirandel";

  static UpdateOptions options(JobKind kind) {
    UpdateOptions o;
    o.channel = "live";
    o.download_workers = 3;
    o.threads = 2;
    o.kind = kind;
    return o;
  }

  Result<UpdateReport> run(const pack::ManifestRef& ref, const UpdateOptions& o,
                           TransferControlPtr stop = std::make_shared<TransferControl>(),
                           ProgressObserver observer = {}) {
    return run_update(game, *source, std::make_shared<const Manifest>(ref.manifest),
                      std::make_shared<const std::vector<std::uint8_t>>(ref.bytes), o, stop, std::move(observer));
  }
  Result<UpdateReport> run(const pack::ManifestRef& ref, JobKind kind) { return run(ref, options(kind)); }

  // The folder holds exactly `files` (and `extra`), the state names the build, and nothing is
  // left staged unless `staged` says so.
  void expect_installed(const pack::ManifestRef& ref, const Files& files, const Files& extra = {},
                        bool staged = false) const {
    auto tree = test::tree_of_build(files);
    for (const auto& [path, content] : extra) tree[path] = content;
    EXPECT_EQ(test::tree_of(game), tree);
    auto state = read_install_state(game);
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->build_id, ref.manifest.build_id);
    if (!staged) {
      std::error_code ec;
      EXPECT_TRUE(!fs::exists(staging_dir(game)) || fs::is_empty(staging_dir(game), ec));
    }
  }
};

std::uint64_t stored_size(const Manifest& m) {
  std::uint64_t sum = 0;
  for (const ManifestChunk& c : m.chunks) sum += c.stored;
  return sum;
}

TEST(RunUpdate, InstallUpdateAndRepairReportWhatTheyDid) {
  Engine e;
  std::vector<ProgressSnapshot> seen;
  std::mutex seen_lock;
  const ProgressObserver observer = [&](const ProgressSnapshot& s) {
    std::lock_guard lock(seen_lock);
    seen.push_back(s);
  };

  // A first install into a folder that does not exist yet.
  auto installed = e.run(e.v1, Engine::options(JobKind::Install), std::make_shared<TransferControl>(), observer);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(installed->build_id, "v1");
  EXPECT_EQ(installed->files_rebuilt, kV1.size());
  EXPECT_EQ(installed->files_intact, 0u);
  EXPECT_EQ(installed->files_deleted, 0u);
  EXPECT_EQ(installed->planned_download_bytes, stored_size(e.v1.manifest));
  EXPECT_EQ(installed->downloaded_bytes, installed->planned_download_bytes);
  EXPECT_GE(installed->seconds, 0.0);
  e.expect_installed(e.v1, kV1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().phase, ProgressPhase::Preparing);
  EXPECT_EQ(seen.back().phase, ProgressPhase::Done);
  for (const ProgressSnapshot& s : seen) EXPECT_EQ(s.job, JobKind::Install);

  // An update downloads only the chunks the installed build lacks and keeps the player's files.
  test::write_file(e.game / "saves/slot1.sav", "the player's");
  test::write_file(e.game / "data/levels/notes.txt", "the player's too");
  auto updated = e.run(e.v2, JobKind::Update);
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(updated->files_deleted, 1u);
  EXPECT_EQ(updated->files_rebuilt, 4u);  // world.pak, new.lvl, readme.txt, the copy
  EXPECT_EQ(updated->files_intact, 2u);
  EXPECT_EQ(updated->planned_download_bytes, estimate_update(&e.v1.manifest, e.v2.manifest).download_bytes);
  EXPECT_EQ(updated->downloaded_bytes, updated->planned_download_bytes);
  EXPECT_GT(updated->reused_bytes, 0u);
  e.expect_installed(e.v2, kV2, {{"saves/", ""}, {"saves/slot1.sav", "the player's"},
                                 {"data/levels/notes.txt", "the player's too"}});

  // Repairs: of an intact install, after a byte is flipped, after a file is deleted.
  struct Damage {
    std::string name;
    std::function<void(const fs::path&)> harm;
    std::uint64_t rebuilt;
    // What the repair downloads, given what it planned to.
    std::function<std::uint64_t(std::uint64_t planned)> downloaded;
  };
  // The damaged file's chunks are still offered from the installed build (its manifest is
  // trusted there); the one that turns out wrong is downloaded instead, and only that one.
  const auto one_chunk_of_world = [&](std::uint64_t planned) -> std::uint64_t {
    EXPECT_EQ(planned, 0u);
    for (const ManifestFile& f : e.v2.manifest.files) {
      if (f.path != "data/world.pak") continue;
      std::uint64_t offset = 0;
      for (const std::uint32_t c : f.chunks) {
        const ManifestChunk& chunk = e.v2.manifest.chunks[c];
        if (offset <= 70000 && 70000 < offset + chunk.size) return chunk.stored;
        offset += chunk.size;
      }
    }
    return 0;
  };
  const std::vector<Damage> damages = {
      {"intact", [](const fs::path&) {}, 0, [](std::uint64_t) -> std::uint64_t { return 0; }},
      {"a flipped byte",
       [](const fs::path& g) {
         std::string bytes = test::read_file(g / "data/world.pak");
         bytes[70000] = static_cast<char>(bytes[70000] ^ 0x20);
         test::write_file(g / "data/world.pak", bytes);
       },
       1, one_chunk_of_world},
      {"a deleted file", [](const fs::path& g) { fs::remove(g / "bin/game"); }, 1,
       [](std::uint64_t planned) { return planned; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    d.harm(e.game);
    auto repaired = e.run(e.v2, JobKind::Repair);
    ASSERT_TRUE(repaired) << repaired.error().display();
    EXPECT_EQ(repaired->files_rebuilt, d.rebuilt);
    EXPECT_EQ(repaired->files_deleted, 0u);
    EXPECT_EQ(repaired->files_intact, kV2.size() - d.rebuilt);
    EXPECT_EQ(repaired->downloaded_bytes, d.downloaded(repaired->planned_download_bytes)) << repaired->downloaded_bytes;
    e.expect_installed(e.v2, kV2, {{"saves/", ""}, {"saves/slot1.sav", "the player's"},
                                   {"data/levels/notes.txt", "the player's too"}});
  }
}

TEST(RunUpdate, ASpellingChangedOnlyInCaseLeavesOneFileAndUninstallLeavesNothing) {
  struct Case {
    std::string name;
    std::string new_content;  // the same bytes are reused from the old spelling
  };
  const std::string old_content = "the level as version 1 has it";
  for (const Case& c : std::vector<Case>{{"same bytes", old_content}, {"new bytes", "the level of version 2"}}) {
    SCOPED_TRACE(c.name);
    Engine e;
    const Files v1 = {{"bin/game", "exe"}, {"Data/Foo.pak", old_content}};
    const Files v2 = {{"bin/game", "exe"}, {"data/foo.pak", c.new_content}};
    const pack::ManifestRef b1 = e.server.build("c1", v1);
    const pack::ManifestRef b2 = e.server.build("c2", v2);
    ASSERT_TRUE(e.run(b1, JobKind::Install));
    test::write_file(e.game / "saves/slot1.sav", "the player's");

    auto updated = e.run(b2, JobKind::Update);
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->files_deleted, 1u);
    if (c.new_content == old_content) {
      EXPECT_EQ(updated->downloaded_bytes, 0u);
    }
    // This disk tells letter case apart: Data/Foo.pak was another file, and Data/ another folder.
    e.expect_installed(b2, v2, {{"saves/", ""}, {"saves/slot1.sav", "the player's"}});

    ASSERT_TRUE(delete_install_files(e.game));
    EXPECT_EQ(test::tree_of(e.game), (std::map<std::string, std::string>{{"saves/", ""},
                                                                          {"saves/slot1.sav", "the player's"}}));
  }
}

// Whether `folder`'s file system tells letter case apart: two spellings there are two files.
bool tells_case_apart(const fs::path& folder) {
  test::write_file(folder / "case-probe", "lower");
  const bool apart = !fs::exists(folder / "CASE-PROBE");
  fs::remove(folder / "case-probe");
  return apart;
}

// A file of the installed build, found by a name that folds to one of its spellings, is replaced
// only when it is that very file: on this disk, which tells letter case apart, the player's
// docs/manual.txt beside the build's docs/Manual.txt is their own, and stays byte for byte
// however the next build spells the game's file. What a disk that folds case shows, one file
// under two spellings, is made here by a second name of the build's file.
TEST(RunUpdate, AFileOnlyItsSpellingTiesToTheInstalledBuildStaysThePlayers) {
  struct Case {
    std::string name;
    Files v1, v2;
    std::function<void(const fs::path& game)> player;
    Files players;        // the player's files that must stay as they are
    std::string failing;  // the place named in the refusal, or "" when the update goes through
    Files left = {};      // what stays beside the new build once it goes through
  };
  const std::string manual = "the manual of the game";
  const std::vector<Case> cases = {
      {"a build file spelled with capitals is replaced by the next build",
       {{"bin/game", "exe"}, {"Data/Game.pak", "level data 1"}}, {{"bin/game", "exe"}, {"Data/Game.pak", "level data 2"}},
       [](const fs::path&) {}, {}, ""},
      {"the player's file beside the build's in a folder",
       {{"bin/game", "exe"}, {"docs/Manual.txt", manual}}, {{"bin/game", "exe"}, {"docs/manual.txt", manual + " 2"}},
       [](const fs::path& g) { test::write_file(g / "docs/manual.txt", "my own notes"); },
       {{"docs/manual.txt", "my own notes"}}, "docs/manual.txt"},
      {"at the top level",
       {{"bin/game", "exe"}, {"Config.ini", "defaults"}}, {{"bin/game", "exe"}, {"config.ini", "defaults 2"}},
       [](const fs::path& g) { test::write_file(g / "config.ini", "my settings"); },
       {{"config.ini", "my settings"}}, "config.ini"},
      {"through a folder's spelling",
       {{"bin/game", "exe"}, {"Mods/a.cfg", "the build's"}}, {{"bin/game", "exe"}, {"mods/a.cfg", "the build's 2"}},
       [](const fs::path& g) { test::write_file(g / "mods/a.cfg", "my mod"); }, {{"mods/a.cfg", "my mod"}},
       "mods/a.cfg"},
      // A spelling of the records that leads to the file only through a link of the player's
      // does not make it the build's.
      {"the build's folder made a link to the player's own",
       {{"bin/game", "exe"}, {"Mods/a.cfg", "the build's"}}, {{"bin/game", "exe"}, {"mods/a.cfg", "the build's 2"}},
       [](const fs::path& g) {
         fs::remove_all(g / "Mods");
         test::write_file(g / "mods/a.cfg", "my mod");
         fs::create_directory_symlink("mods", g / "Mods");
       },
       {{"mods/a.cfg", "my mod"}}, "mods/a.cfg", {{"Mods@", "mods"}}},
      // Only its content tells the player's file from the build's when its size and time are
      // those recorded for the build's file of the old spelling.
      {"the player's file with the size and time of the build's",
       {{"bin/game", "exe"}, {"docs/Manual.txt", manual}}, {{"bin/game", "exe"}, {"docs/manual.txt", manual}},
       [&](const fs::path& g) {
         test::write_file(g / "docs/manual.txt", std::string(manual.size(), 'x'));
         fs::last_write_time(g / "docs/manual.txt", fs::last_write_time(g / "docs/Manual.txt"));
       },
       {{"docs/manual.txt", std::string(manual.size(), 'x')}}, "docs/manual.txt"},
      {"one file under both spellings is the build's",
       {{"bin/game", "exe"}, {"docs/Manual.txt", manual}}, {{"bin/game", "exe"}, {"docs/manual.txt", manual + " 2"}},
       // Its second name keeps the old bytes here, where a folding disk has one entry only.
       [](const fs::path& g) { fs::create_hard_link(g / "docs/Manual.txt", g / "docs/manual.txt"); }, {}, "",
       {{"docs/Manual.txt", manual}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Engine e;
    const pack::ManifestRef b1 = e.server.build("c1", k.v1);
    const pack::ManifestRef b2 = e.server.build("c2", k.v2);
    ASSERT_TRUE(e.run(b1, JobKind::Install));
    if (!tells_case_apart(e.game)) GTEST_SKIP() << "the test folder's file system folds letter case";
    k.player(e.game);
    const auto before = test::tree_of(e.game);

    auto updated = e.run(b2, JobKind::Update);
    if (k.failing.empty()) {
      ASSERT_TRUE(updated) << updated.error().display();
      e.expect_installed(b2, k.v2, k.left);
      continue;
    }
    if (updated) {
      ADD_FAILURE() << "the update went through over the player's " << k.failing << ", which now holds "
                    << test::read_file(e.game / k.failing);
      continue;
    }
    EXPECT_EQ(updated.error().display(), "could not replace " + path_display(join_relative_path(e.game, k.failing)) +
                                             ": it is a file that is not part of the game; move it elsewhere and "
                                             "try again");
    for (const auto& [path, content] : k.players) EXPECT_EQ(test::read_file(e.game / path), content) << path;
    EXPECT_EQ(test::tree_of(e.game), before);
    EXPECT_EQ(read_install_state(e.game).value()->build_id, "c1");
    // Once the player's file is elsewhere, the same update goes through, and the build's file of
    // the old spelling goes.
    for (const auto& [path, content] : k.players) fs::remove(e.game / path);
    auto retried = e.run(b2, JobKind::Update);
    ASSERT_TRUE(retried) << retried.error().display();
    e.expect_installed(b2, k.v2, k.left);
  }
}

TEST(RunUpdate, AMoveTakesEveryChunkFromTheOldFolder) {
  Engine e;
  ASSERT_TRUE(e.run(e.v1, JobKind::Install));
  const auto old_tree = test::tree_of(e.game);
  const fs::path old_folder = e.game;
  e.game = e.dir / "other drive/mirandel";
  UpdateOptions o = Engine::options(JobKind::Move);
  o.reuse_folders = {ReuseFolder{old_folder}};
  const std::size_t fetches_before = e.source->calls();

  auto moved = e.run(e.v1, o);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->downloaded_bytes, 0u);
  EXPECT_EQ(moved->planned_download_bytes, 0u);
  EXPECT_EQ(e.source->calls(), fetches_before);
  e.expect_installed(e.v1, kV1);
  EXPECT_EQ(test::tree_of(old_folder), old_tree);
}

// Whether the folder is the game's own is decided by its first install and kept by every later
// run; a folder that held anything but the state folder is not.
TEST(RunUpdate, TheFirstInstallRecordsWhetherTheFolderIsTheGamesOwn) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> before;
    bool own;
  };
  const std::vector<Case> cases = {
      {"a new folder", [](const fs::path&) {}, true},
      {"an empty folder", [](const fs::path& game) { fs::create_directories(game); }, true},
      {"a folder with only the lock", [](const fs::path& game) { test::write_file(state_dir(game) / "launcher.lock", ""); },
       true},
      {"a folder with the player's file", [](const fs::path& game) { test::write_file(game / "notes.txt", "mine"); },
       false},
      {"a folder with another game", [](const fs::path& game) { test::write_file(game / "Other/other.exe", "x"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    c.before(e.game);
    ASSERT_TRUE(e.run(e.v1, JobKind::Install));
    auto state = read_install_state(e.game);
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->own_folder, c.own);
    EXPECT_EQ(test::read_file(state_dir(e.game) / "state.json").find("ownFolder") != std::string::npos, c.own);
    // The player's file written after the install changes nothing for the next update.
    test::write_file(e.game / "saves/slot1", "mine");
    ASSERT_TRUE(e.run(e.v2, JobKind::Update));
    state = read_install_state(e.game);
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->own_folder, c.own);
  }
}

TEST(RunUpdate, TooLittleSpaceStopsBeforeAnythingIsStaged) {
  Engine e;
  ASSERT_TRUE(e.run(e.v1, JobKind::Install));
  UpdateOptions o = Engine::options(JobKind::Update);
  o.disk_margin = std::numeric_limits<std::uint64_t>::max() / 2;
  const std::size_t fetched_before = e.source->calls();
  auto refused = e.run(e.v2, o);
  ASSERT_FALSE(refused);
  ASSERT_EQ(refused.error().kind(), ErrorKind::DiskSpace);
  EXPECT_EQ(refused.error().path(), path_display(e.game));
  EXPECT_FALSE(fs::exists(build_staging_dir(e.game, "v2")));
  EXPECT_EQ(e.source->calls(), fetched_before);

  // What an earlier run staged is subtracted from the need: stage part of v2, then ask again.
  const std::size_t before = e.source->calls();
  auto stop = std::make_shared<TransferControl>();
  e.source->before = [&](std::size_t call, std::string_view) -> std::optional<CoreError> {
    if (call > before + 3) stop->cancel();
    return std::nullopt;
  };
  ASSERT_EQ(e.run(e.v2, Engine::options(JobKind::Update), stop).error().kind(), ErrorKind::Cancelled);
  e.source->before = nullptr;
  TransferControlPtr idle = std::make_shared<TransferControl>();
  ProgressState progress(nullptr, JobKind::Update);
  auto plan = plan_update(e.game, std::make_shared<const Manifest>(e.v2.manifest),
                          std::make_shared<const std::vector<std::uint8_t>>(e.v2.bytes),
                          PlanContext{idle, progress, {}, 1, false});
  ASSERT_TRUE(plan);
  const std::uint64_t staged = staged_bytes(e.game, *plan);
  ASSERT_GT(staged, 0u);
  const std::size_t fetched = e.source->calls();
  refused = e.run(e.v2, o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().need(), plan->rebuild_bytes - staged + o.disk_margin);
  EXPECT_EQ(e.source->calls(), fetched);
}

// A link at the state folder is the launcher's to replace; a link of the player's where the build
// needs a folder is not written through (as no delete goes through it): the install is refused
// naming it, before anything of the build enters the game folder.
TEST(RunUpdate, ALinkAtTheStateFolderIsReplacedWhileThePlayersLinksAreNotWrittenThrough) {
  Engine e;
  const fs::path elsewhere = e.dir / "elsewhere";
  const fs::path data_disk = e.dir / "data-disk";
  test::write_file(elsewhere / "keep.txt", "not the launcher's");
  fs::create_directories(data_disk);
  fs::create_directories(e.game);
  fs::create_directory_symlink(elsewhere, state_dir(e.game));
  fs::create_directory_symlink(data_disk, e.game / "data");  // the player moved the data away

  auto refused = e.run(e.v1, JobKind::Install);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "could not replace " + path_display(e.game / "data") +
                ": it is a link, and the game's files are never written through or over a link; put what it leads "
                "to in its place, or move the link elsewhere, and try again");
  EXPECT_FALSE(fs::is_symlink(state_dir(e.game)));
  EXPECT_TRUE(fs::is_directory(state_dir(e.game)));
  EXPECT_EQ(test::tree_of(elsewhere), (std::map<std::string, std::string>{{"keep.txt", "not the launcher's"}}));
  EXPECT_TRUE(fs::is_empty(data_disk));
  EXPECT_TRUE(fs::is_symlink(e.game / "data"));

  // With the folder in place of the link, the same install goes on from what it staged.
  fs::remove(e.game / "data");
  auto installed = e.run(e.v1, JobKind::Install);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(installed->downloaded_bytes, 0u);
  e.expect_installed(e.v1, kV1);
}

// An install state that cannot be read is damaged like a garbled one: the repair verifies
// every file and writes the state anew, every time.
TEST(RunUpdate, ARepairRebuildsAnInstallStateThatCannotBeRead) {
  Engine e;
  ASSERT_TRUE(e.run(e.v1, JobKind::Install));
  const fs::path state = state_dir(e.game) / "state.json";
  const std::pair<const char*, std::function<void()>> damages[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(state.c_str(), 0644), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", state); }},
      {"300 MiB", [&] { test::write_file(state, "{"); fs::resize_file(state, 300ull * 1024 * 1024); }},
      {"a folder", [&] { test::write_file(state / "x", "x"); }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    fs::remove(state);
    damage();
    auto repaired = e.run(e.v1, JobKind::Repair);
    ASSERT_TRUE(repaired) << repaired.error().display();
    EXPECT_EQ(repaired->files_rebuilt, 0u);
    e.expect_installed(e.v1, kV1);
  }
}

// A repair of a folder whose state folder lost both its manifest and its state has nothing to
// tell the game's files from the player's: it mends what needs no file replaced, and otherwise
// says what the player can do, without calling the game's own files the player's, also where a
// file stands in the place of the build's folder.
TEST(RunUpdate, ARepairWithoutAnyRecordOfTheInstalledBuildReplacesNothing) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& game)> harm;
    bool mended;
    std::string refused = "bin/game";  // the place the refusal names
  };
  const std::vector<Case> cases = {
      {"every file intact", [](const fs::path&) {}, true},
      {"a missing file", [](const fs::path& g) { fs::remove(g / "readme.txt"); }, true},
      {"a damaged program", [](const fs::path& g) { test::write_file(g / "bin/game", "garbled"); }, false},
      {"a file in the place of the build's folder",
       [](const fs::path& g) {
         fs::remove_all(g / "data/levels");
         test::write_file(g / "data/levels", "a file");
       },
       false, "data/levels"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Engine e;
    ASSERT_TRUE(e.run(e.v1, JobKind::Install));
    fs::remove(state_dir(e.game) / "manifest.json.zst");
    fs::remove(state_dir(e.game) / "state.json");
    k.harm(e.game);
    const auto before = test::tree_of(e.game);

    auto repaired = e.run(e.v1, JobKind::Repair);
    if (k.mended) {
      ASSERT_TRUE(repaired) << repaired.error().display();
      e.expect_installed(e.v1, kV1);
      continue;
    }
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error().display(),
              "could not replace " + path_display(e.game / k.refused) +
                  ": nothing in the game folder records the installed build, so the launcher cannot tell the game's "
                  "files there from yours; install the game into an empty folder, or remove the game's files from "
                  "this one and repair it again");
    EXPECT_EQ(test::tree_of(e.game), before);
  }
}

TEST(RunUpdate, ARunningGameStopsTheCommitAndTheNextRunOnlyCommits) {
  const std::string program = test::read_file("/bin/sleep");
  test::BuildServer server;
  const Files v1 = {{"bin/game", program}, {"data/a.pak", test::random_text(30000, 7)}};
  Files v2 = v1;
  v2["data/a.pak"] = test::random_text(30000, 8);
  pack::BuildSpec spec1 = test::build_spec("v1", v1), spec2 = test::build_spec("v2", v2);
  spec1.exe = spec2.exe = "bin/game";
  const auto b1 = test::build_with(server.root(), spec1), b2 = test::build_with(server.root(), spec2);
  Engine e;
  e.source = std::make_shared<test::HookedSource>(server.root());

  ASSERT_TRUE(e.run(b1, JobKind::Install));
  const fs::path exe = e.game / "bin/game";
  ASSERT_EQ(fs::status(exe).permissions() & fs::perms::all, static_cast<fs::perms>(0755));

  // The installed copy runs from the game folder.
  pid_t pid = 0;
  std::string arg0 = exe.string(), arg1 = "30";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  for (int i = 0; i < 500 && !find_exe_in_use(e.game, b2.manifest); ++i) ::usleep(10'000);

  auto refused = e.run(b2, JobKind::Update);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InUse);
  EXPECT_EQ(refused.error().display(), path_display(exe) + " is in use; close the game and try again");
  EXPECT_EQ(test::read_file(e.game / "data/a.pak"), v1.at("data/a.pak"));
  EXPECT_EQ(test::read_file(build_staging_dir(e.game, "v2") / "files/data/a.pak"), v2.at("data/a.pak"));

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  reaper.pid = 0;
  const std::size_t fetched = e.source->calls();
  auto committed = e.run(b2, JobKind::Update);
  ASSERT_TRUE(committed) << committed.error().display();
  EXPECT_EQ(committed->downloaded_bytes, 0u);
  EXPECT_EQ(e.source->calls(), fetched);
  e.expect_installed(b2, v2);
}

TEST(RunUpdate, BothTheNewAndTheOldLaunchExecutableAreChecked) {
  const std::string program = test::read_file("/bin/sleep");
  test::BuildServer server;
  pack::BuildSpec old_spec = test::build_spec("v1", {{"bin/Old", program}});
  old_spec.exe = "bin/old";  // named ignoring case, found as the build spells it
  pack::BuildSpec new_spec = test::build_spec("v2", {{"bin/new", program + "v2"}});
  new_spec.exe = "bin/new";
  const auto v1 = test::build_with(server.root(), old_spec), v2 = test::build_with(server.root(), new_spec);
  test::TempDir game;
  test::install_build(game.path(), v1, {{"bin/Old", program}});
  fs::permissions(game / "bin/Old", fs::perms::owner_all);

  // Neither executable runs; the new one is not even there yet.
  EXPECT_EQ(find_exe_in_use(game.path(), v2.manifest), std::nullopt);

  pid_t pid = 0;
  std::string arg0 = (game / "bin/Old").string(), arg1 = "30";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, environ), 0);
  std::optional<std::string> running;
  for (int i = 0; i < 500 && !(running = find_exe_in_use(game.path(), v2.manifest)); ++i) ::usleep(10'000);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(running, path_display(game / "bin/Old"));
}

// A pause may come at any moment; nothing is moved into the game folder before the commit, and
// the next run finishes the update with what was staged.
TEST(RunUpdate, PausedAtAnyPointTheNextRunFinishes) {
  struct Point {
    std::string name;
    std::function<bool(const ProgressSnapshot&)> at_snapshot;  // pause when true
    std::optional<std::size_t> at_fetch;                       // or as this chunk fetch begins
    bool first_run_succeeds = false;
    bool resumes_with_less = false;  // the second run downloads less than the plan says
  };
  const std::size_t chunks_to_fetch = [] {
    Engine e;
    (void)e.run(e.v1, JobKind::Install);
    const std::size_t before = e.source->calls();
    (void)e.run(e.v2, JobKind::Update);
    return e.source->calls() - before;
  }();
  ASSERT_GT(chunks_to_fetch, 3u);
  const std::vector<Point> points = {
      {"while preparing", [](const ProgressSnapshot& s) { return s.phase == ProgressPhase::Preparing; }, {}},
      {"while verifying", [](const ProgressSnapshot& s) { return s.phase == ProgressPhase::Verifying; }, {}},
      {"as the second chunk is fetched", {}, 2},
      {"halfway through the download", {}, chunks_to_fetch / 2, false, true},
      {"as the last chunk is fetched", {}, chunks_to_fetch, false, true},
      {"while finalizing", [](const ProgressSnapshot& s) { return s.phase == ProgressPhase::Finalizing; }, {}, true},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    Engine e;
    ASSERT_TRUE(e.run(e.v1, JobKind::Install));
    // Touched files are verified rather than trusted, which gives the run a verifying phase.
    for (const auto& [path, content] : kV1) test::write_file(join_relative_path(e.game, path), content);

    auto stop = std::make_shared<TransferControl>();
    const std::size_t before = e.source->calls();
    if (p.at_fetch) {
      e.source->before = [&, n = *p.at_fetch](std::size_t call, std::string_view) -> std::optional<CoreError> {
        if (call - before >= n) stop->cancel();
        return std::nullopt;
      };
    }
    ProgressObserver observer;
    if (p.at_snapshot) {
      observer = [&](const ProgressSnapshot& s) {
        if (p.at_snapshot(s)) stop->cancel();
      };
    }
    auto first = e.run(e.v2, Engine::options(JobKind::Update), stop, observer);
    e.source->before = nullptr;
    if (p.first_run_succeeds) {
      ASSERT_TRUE(first) << first.error().display();
    } else {
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error().kind(), ErrorKind::Cancelled);
      e.expect_installed(e.v1, kV1, {}, true);  // the game folder is untouched until the commit
    }

    auto second = e.run(e.v2, JobKind::Update);
    ASSERT_TRUE(second) << second.error().display();
    e.expect_installed(e.v2, kV2);
    EXPECT_LE(second->downloaded_bytes, second->planned_download_bytes);
    if (p.resumes_with_less) {
      EXPECT_LT(second->downloaded_bytes, second->planned_download_bytes);
    }
  }
}

// A mirror source seen through the apply pass, which pauses the job as its `pause_at`-th fetch
// begins.
class PausingSource final : public DownloadSource {
 public:
  PausingSource(DownloadSource& inner, std::size_t pause_at, TransferControl& job)
      : inner_(inner), pause_at_(pause_at), job_(job) {}
  Result<Bytes> fetch(std::string_view path, bool no_cache, const TransferControl& control,
                      const ProgressDelta& progress, std::uint64_t at_most) override {
    if (++calls_ >= pause_at_) {
      job_.cancel();
      return std::unexpected(CoreError::cancelled());
    }
    return inner_.fetch(path, no_cache, control, progress, at_most);
  }
  std::string describe() const override { return inner_.describe(); }

 private:
  DownloadSource& inner_;
  std::size_t pause_at_;
  TransferControl& job_;
  std::atomic<std::size_t> calls_{0};
};

// Stops a run that would otherwise never end, so a failure is reported rather than hung.
class Deadline {
 public:
  Deadline(TransferControl& job, std::chrono::seconds limit)
      : thread_([this, &job, limit] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, limit, [this] { return done_; })) job.cancel();
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::jthread thread_;  // last: joined before the rest goes
};

// The first mirror sends a byte every 50 ms, for ever fast enough not to go silent; the second
// serves at once. The install completes from the second, and once the job is paused and resumed
// the trickler is not asked again while the other serves.
TEST(RunUpdate, AMirrorThatTricklesIsLeftForTheNextAndStaysLastAfterAPause) {
  test::BuildServer builds;
  const pack::ManifestRef v1 = builds.build("v1", kV1);
  ASSERT_GT(v1.manifest.chunks.size(), 6u);
  test::HttpServer trickler(builds.root());
  test::HttpServer healthy(builds.root());
  for (const auto& entry : fs::recursive_directory_iterator(builds.root())) {
    if (!entry.is_regular_file()) continue;
    trickler.always("/" + entry.path().lexically_relative(builds.root()).generic_string(),
                    test::Reply::serve().throttle(20));
  }
  MirrorOptions mirror_options;
  mirror_options.least_speed = 100'000;
  mirror_options.speed_window = std::chrono::milliseconds(300);
  mirror_options.jitter = [] { return 0u; };
  auto mirror = build_http_client({trickler.url(), healthy.url()}, nullptr, 6, mirror_options);
  ASSERT_TRUE(mirror) << mirror.error().display();
  test::TempDir dir;
  const fs::path game = dir / "games/mirandel";
  const UpdateOptions options = Engine::options(JobKind::Install);
  const auto manifest = std::make_shared<const Manifest>(v1.manifest);
  const auto manifest_bytes = std::make_shared<const std::vector<std::uint8_t>>(v1.bytes);

  // Each worker's first fetch goes to the trickler; the next ones begin once it was left.
  const auto paused = std::make_shared<TransferControl>();
  {
    PausingSource pausing(**mirror, options.download_workers + 2, *paused);
    const Deadline deadline(*paused, std::chrono::seconds(30));
    auto first = run_update(game, pausing, manifest, manifest_bytes, options, paused, {});
    ASSERT_FALSE(first);
    ASSERT_EQ(first.error().kind(), ErrorKind::Cancelled);
  }
  const std::size_t trickled = trickler.requests().size();
  EXPECT_GE(trickled, 1u);
  EXPECT_LE(trickled, options.download_workers);
  EXPECT_TRUE((*mirror)->slow(0));

  const auto resumed = std::make_shared<TransferControl>();
  const Deadline deadline(*resumed, std::chrono::seconds(30));
  auto second = run_update(game, **mirror, manifest, manifest_bytes, options, resumed, {});
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(test::tree_of(game), test::tree_of_build(kV1));
  EXPECT_EQ(trickler.requests().size(), trickled) << "the trickler was asked again after the pause";
}

// The figures of a job mean the same across a pause: the bytes of the whole job, with what the
// earlier run staged counted as done, not a smaller job that starts again from nothing.
TEST(RunUpdate, AResumedJobKeepsItsTotalsAndCountsWhatWasStagedAsDone) {
  Engine e;
  ASSERT_TRUE(e.run(e.v1, JobKind::Install));
  std::mutex lock;
  std::vector<ProgressSnapshot> seen;
  const ProgressObserver observer = [&](const ProgressSnapshot& s) {
    std::lock_guard guard(lock);
    if (s.phase == ProgressPhase::Downloading || s.phase == ProgressPhase::Applying) seen.push_back(s);
  };

  auto stop = std::make_shared<TransferControl>();
  const std::size_t before = e.source->calls();
  e.source->before = [&](std::size_t call, std::string_view) -> std::optional<CoreError> {
    if (call - before >= 2) stop->cancel();
    return std::nullopt;
  };
  ASSERT_EQ(e.run(e.v2, Engine::options(JobKind::Update), stop, observer).error().kind(), ErrorKind::Cancelled);
  e.source->before = nullptr;
  ASSERT_FALSE(seen.empty());
  const std::uint64_t total = seen.front().download_total;
  ASSERT_GT(total, 0u);
  seen.clear();
  // What a new start of the launcher shows of the stopped job, before it runs again, is told in
  // the same measure.
  const std::optional<StagedShare> kept = staged_share(e.game);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->download_total, total);
  EXPECT_GT(kept->download_kept, 0u);

  ASSERT_TRUE(e.run(e.v2, Engine::options(JobKind::Update), std::make_shared<TransferControl>(), observer));
  ASSERT_FALSE(seen.empty());
  for (const ProgressSnapshot& s : seen) EXPECT_EQ(s.download_total, total) << s.download_done;
  EXPECT_GT(seen.front().download_done, 0u) << "what the first run staged is done";
  EXPECT_GE(seen.front().download_done, kept->download_kept);
  EXPECT_GT(seen.front().percent, 0.0);
}

// The engine holds a bounded number of staged files open whatever the build's size, so a build
// of many small files installs from a local folder (where chunks come faster than files can be
// flushed) under a descriptor limit far below its file count. Half the files begin alike: the
// chunks they share land in all of them long before their own last chunk. The install runs in
// a child whose limit is lowered, and says why it failed through a pipe.
TEST(RunUpdate, AnInstallOfManyMoreFilesThanTheDescriptorLimitFinishes) {
  constexpr std::size_t kFiles = 800;
  constexpr rlim_t kLimit = 128;
  test::BuildServer server;
  const std::string header = test::random_text(12000, 7);
  Files files;
  for (std::size_t i = 0; i < kFiles; ++i) {
    files[fmt::format("data/{:02}/file{:04}.bin", i % 40, i)] =
        (i % 2 == 0 ? header : std::string()) + test::random_text(200 + i % 300, 100 + i);
  }
  const pack::ManifestRef ref = server.build("v1", files);
  test::TempDir dir;
  const fs::path game = dir / "games/mirandel";
  LocalFolderSource source(server.root());
  UpdateOptions options;
  options.channel = "live";
  options.download_workers = 4;
  options.threads = 2;
  options.kind = JobKind::Install;

  int said_fds[2];
  ASSERT_EQ(::pipe2(said_fds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(said_fds[0]);
    const struct rlimit limit {kLimit, kLimit};
    std::string said = "ok";
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      said = "setrlimit failed";
    } else if (auto installed = run_update(game, source, std::make_shared<const Manifest>(ref.manifest),
                                           std::make_shared<const std::vector<std::uint8_t>>(ref.bytes), options,
                                           std::make_shared<TransferControl>(), {});
               !installed) {
      said = installed.error().display();
    }
    (void)!::write(said_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(said_fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(said_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(said_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(said, "ok");
  EXPECT_EQ(test::tree_of(game), test::tree_of_build(files));
}

}  // namespace
}  // namespace tarvo::core
