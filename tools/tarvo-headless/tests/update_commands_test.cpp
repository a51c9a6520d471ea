// tarvo-headless install, update, repair and uninstall as child processes, against real builds
// made by the packer with channel documents signed for the test: from a local folder and from
// loopback HTTP mirrors that fail on the way.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "game_builds.hpp"
#include "http_server.hpp"
#include "game_server.hpp"
#include "tarvo/core/estimate.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/update.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;

// Five files: a program, two large data files, a level that v2 drops and a short readme, so each
// kind of change in v2 has a file to act on.
const Files kV1 = {{"bin/game", test::random_text(30000, 1)},
                   {"data/world.pak", test::random_text(150000, 2)},
                   {"data/levels/intro.lvl", test::random_text(40000, 3)},
                   {"data/levels/old.lvl", test::random_text(20000, 4)},
                   {"readme.txt", "version 1"}};

Files v2_files() {
  Files v2 = kV1;
  v2["data/world.pak"].insert(70000, test::random_text(12000, 5));
  v2.erase("data/levels/old.lvl");
  v2["data/levels/new.lvl"] = test::random_text(50000, 6);
  v2["readme.txt"] = "version 2";
  return v2;
}
// kV1 is defined earlier in this file, so it is already initialised when this copy is made from
// it.
const Files kV2 = v2_files();

// Members are initialised in declaration order, so the server exists before both builds are packed
// on it. Each test therefore starts with builds v1 and v2 on the server and the "live" channel
// offering v1.
struct Tool {
  test::GameServer server;
  pack::ManifestRef v1 = server.build("v1", kV1);
  pack::ManifestRef v2 = server.build("v2", kV2);
  test::TempDir dir;

  Tool() { server.publish("live", "v1"); }

  // Arguments come from server.job_args for the "live" channel, and any extra ones are appended
  // after them. The tool then runs as a child process, and its status, standard output and
  // standard error come back in the result.
  test::ToolResult run(const std::string& command, const std::string& location, const fs::path& game,
                       std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = server.job_args(command, location, "live", game);
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run_tool(TARVO_HEADLESS_EXE, args);
  }
};

// A finished run must exit 0 and print exactly one JSON line on standard output. When it does not,
// the expectations fail and a default report is returned, so the calling test goes on with failed
// checks instead of stopping.
UpdateReport report_of(const test::ToolResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = test::json_lines(r.out);
  EXPECT_EQ(lines.size(), 1u) << r.out;
  if (lines.empty()) return {};
  auto report = json::parse<UpdateReport>(lines.front());
  EXPECT_TRUE(report) << lines.front();
  return report ? *report : UpdateReport{};
}

// Progress snapshots are read from standard error, one JSON object per line. A line that does not
// parse fails an expectation and is left out of the result.
std::vector<ProgressSnapshot> snapshots_of(const test::ToolResult& r) {
  std::vector<ProgressSnapshot> out;
  for (const std::string& line : test::json_lines(r.err)) {
    auto snapshot = json::parse<ProgressSnapshot>(line);
    EXPECT_TRUE(snapshot) << line;
    if (snapshot) out.push_back(*snapshot);
  }
  return out;
}

// Adds each extra file and also an entry for each folder above it, keyed with a trailing "/" and
// empty content. For example, "data/levels/notes.txt" adds "data/" and "data/levels/" as well,
// because the loop cuts at every '/' in turn.
std::map<std::string, std::string> with(std::map<std::string, std::string> tree, const Files& extra) {
  for (const auto& [path, content] : extra) {
    tree[path] = content;
    for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
      tree[path.substr(0, cut) + "/"] = "";
    }
  }
  return tree;
}

// A run counts as complete when the folder's tree matches exactly, the install state names the
// build, and the staging folder is gone or empty. The ASSERT returns from this function early when
// the state cannot be read or is absent.
void expect_build(const fs::path& game, const std::string& build_id, const std::map<std::string, std::string>& tree) {
  EXPECT_EQ(test::tree_of(game), tree);
  auto state = read_install_state(game);
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->build_id, build_id);
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(staging_dir(game)) || fs::is_empty(staging_dir(game), ec));
}

// One game folder goes through install, update, two repairs and uninstall in turn. Each step
// builds on the folder the step before it left.
TEST(HeadlessUpdate, InstallUpdateRepairAndUninstallAGame) {
  Tool t;
  const std::string location = t.server.root().string();
  const fs::path game = t.dir / "games/mirandel";

  // On a fresh install every file is rebuilt and none is intact or deleted. The bytes downloaded
  // match the plan.
  const auto installed = t.run("install", location, game);
  const UpdateReport first = report_of(installed);
  EXPECT_EQ(first.build_id, "v1");
  EXPECT_EQ(first.files_rebuilt, kV1.size());
  EXPECT_EQ(first.files_intact, 0u);
  EXPECT_EQ(first.files_deleted, 0u);
  EXPECT_EQ(first.downloaded_bytes, first.planned_download_bytes);
  const auto snapshots = snapshots_of(installed);
  ASSERT_FALSE(snapshots.empty());
  // The progress stream starts with the Preparing phase and ends with Done for an Install job.
  EXPECT_EQ(snapshots.front().phase, ProgressPhase::Preparing);
  EXPECT_EQ(snapshots.back().phase, ProgressPhase::Done);
  EXPECT_EQ(snapshots.back().job, JobKind::Install);
  expect_build(game, "v1", test::tree_of_build(kV1));

  // One player file sits in a folder of its own and one sits inside a folder that belongs to the
  // game. Both must survive the update, the repairs and the uninstall.
  const Files mine = {{"saves/slot1.sav", "the player's"}, {"data/levels/notes.txt", "also the player's"}};
  for (const auto& [path, content] : mine) test::write_file(game / path, content);
  // Switching the channel to v2 is what makes the next update run change the folder.
  t.server.publish("live", "v2");
  const UpdateReport second = report_of(t.run("update", location, game));
  EXPECT_EQ(second.build_id, "v2");
  // The only deleted file is old.lvl. The player's notes.txt in the same folder stays.
  EXPECT_EQ(second.files_deleted, 1u);
  // The bytes downloaded must equal what estimate_update plans for going from the v1 manifest to
  // the v2 one.
  EXPECT_EQ(second.downloaded_bytes, estimate_update(&t.v1.manifest, t.v2.manifest).download_bytes);
  expect_build(game, "v2", with(test::tree_of_build(kV2), mine));

  // Repairs: after a byte of a file is flipped, and after a file is deleted.
  std::string world = test::read_file(game / "data/world.pak");
  // Flipping the lowest bit of one byte keeps the file's size, so only a check of its content can
  // find the damage.
  world[1000] = static_cast<char>(world[1000] ^ 1);
  test::write_file(game / "data/world.pak", world);
  // Only the damaged file is rebuilt, and the player's files are left as they were.
  EXPECT_EQ(report_of(t.run("repair", location, game)).files_rebuilt, 1u);
  expect_build(game, "v2", with(test::tree_of_build(kV2), mine));
  // Deleting a whole file is the second kind of damage. Again only that one file is rebuilt.
  fs::remove(game / "bin/game");
  EXPECT_EQ(report_of(t.run("repair", location, game)).files_rebuilt, 1u);
  expect_build(game, "v2", with(test::tree_of_build(kV2), mine));

  // Uninstall leaves the player's files and the folders that hold them.
  const auto removed = test::run_tool(TARVO_HEADLESS_EXE, {"uninstall", "--dir", game.string()});
  // Uninstall needs only the folder, with no source, channel or key.
  EXPECT_EQ(removed.status, 0) << removed.err;
  // After uninstall, only the player's files and their folders remain, and the tool's state folder
  // is gone.
  EXPECT_EQ(test::tree_of(game), with({}, mine));
  EXPECT_FALSE(fs::exists(state_dir(game)));
}

// The first install fills "old". The second install, into "new", is given "old" through --reuse.
TEST(HeadlessUpdate, AMoveFromAnotherFolderDownloadsNothing) {
  Tool t;
  const std::string location = t.server.root().string();
  ASSERT_EQ(t.run("install", location, t.dir / "old").status, 0);
  // Every byte comes from the old folder, so nothing is planned or downloaded. reused_bytes shows
  // that the copy came from "old".
  const UpdateReport moved = report_of(t.run("install", location, t.dir / "new", {"--reuse", (t.dir / "old").string()}));
  EXPECT_EQ(moved.downloaded_bytes, 0u);
  EXPECT_EQ(moved.planned_download_bytes, 0u);
  EXPECT_GT(moved.reused_bytes, 0u);
  expect_build(t.dir / "new", "v1", test::tree_of_build(kV1));
}

// A relative game folder is the one under the folder the tool runs in, as for any command typed
// there.
TEST(HeadlessUpdate, ARelativeGameFolderIsTakenFromTheCurrentFolder) {
  // run_tool_in starts the child in t.dir, and the game path is passed relative to that folder.
  Tool t;
  const std::string location = t.server.root().string();
  // install runs first. update then finds the channel still at v1, so both runs must leave v1 in
  // the same folder.
  for (const std::string command : {"install", "update"}) {
    SCOPED_TRACE(command);
    const auto r = test::run_tool_in(t.dir.path(), TARVO_HEADLESS_EXE,
                                     t.server.job_args(command, location, "live", "games/mirandel"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report_of(r).build_id, "v1");
    expect_build(t.dir / "games/mirandel", "v1", test::tree_of_build(kV1));
  }
}

// The local folder is served over loopback HTTP, with failures scripted on certain paths.
TEST(HeadlessUpdate, OverMirrorsThatFailOnTheWay) {
  Tool t;
  test::HttpServer mirror(t.server.root());
  // Failures on the channel document, the manifest and chunk objects of both builds: each is
  // retried and none of the bytes of a failed attempt is counted.
  const std::string platform = t.v1.manifest.platform;
  // The channel document's first answer is a 503, and the manifest of v1 is cut off after 40
  // bytes.
  mirror.script("/" + channel_doc_path("mirandel", platform, "live"), {test::Reply::status(503)});
  mirror.script("/" + manifest_path("mirandel", platform, "v1"), {test::Reply::short_body(40)});
  std::size_t scripted = 0;
  for (const pack::ManifestRef* build : {&t.v1, &t.v2}) {
    // Every seventh chunk of each build gets a scripted failure, chosen by index parity. Chunks 0
    // and 14 answer 503, while chunks 7 and 21 send half their stored bytes.
    for (std::size_t i = 0; i < build->manifest.chunks.size(); i += 7) {
      const std::string path = "/" + chunk_object_path("mirandel", build->manifest.chunks[i].id);
      mirror.script(path, i % 2 == 0 ? std::vector{test::Reply::status(503)}
                                     : std::vector{test::Reply::short_body(build->manifest.chunks[i].stored / 2)});
      ++scripted;
    }
  }
  // More than four scripted chunk failures are needed so that the runs really meet retries on both
  // builds.
  ASSERT_GT(scripted, 4u);

  const fs::path game = t.dir / "game";
  const UpdateReport first = report_of(t.run("install", mirror.url(), game));
  // Downloaded bytes equal the plan even with retries, so the bytes of failed attempts were not
  // counted.
  EXPECT_EQ(first.downloaded_bytes, first.planned_download_bytes);
  expect_build(game, "v1", test::tree_of_build(kV1));

  t.server.publish("live", "v2");
  // The update runs over three connections, so retries can overlap with other downloads.
  const UpdateReport second = report_of(t.run("update", mirror.url(), game, {"--connections", "3"}));
  EXPECT_EQ(second.downloaded_bytes, second.planned_download_bytes);
  // The total over HTTP must match the same estimate as the download from the local folder.
  EXPECT_EQ(second.downloaded_bytes, estimate_update(&t.v1.manifest, t.v2.manifest).download_bytes);
  expect_build(game, "v2", test::tree_of_build(kV2));
}

// Each case uses a new mirror and a new game folder. It expects exit status 1, nothing on standard
// output and no game files made.
TEST(HeadlessUpdate, AMirrorSendingEndlessBodiesFailsTheRunAsAnIntegrityFailure) {
  Tool t;
  const std::string platform = t.v1.manifest.platform;
  const std::string manifest = manifest_path("mirandel", platform, "v1");
  struct Case {
    std::string name;
    std::vector<std::string> endless;  // server paths that answer with a body that never ends
    std::string err;                   // the last line of standard error
  };
  std::vector<std::string> chunks;
  // The chunk paths of v1, which is the build the channel offers.
  for (const ManifestChunk& c : t.v1.manifest.chunks) chunks.push_back("/" + chunk_object_path("mirandel", c.id));
  // With eight connections, which chunk fails first can change from run to run. The chunk case
  // therefore checks only the start of the message, while the manifest case checks the full path.
  const std::vector<Case> cases = {
      {"every chunk", chunks, "downloaded data failed its integrity check ("},
      {"the manifest", {"/" + manifest}, "downloaded data failed its integrity check (" + manifest + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpServer mirror(t.server.root());
    // always() makes every request to the path get the endless body, so retries can never succeed.
    for (const std::string& path : c.endless) mirror.always(path, test::Reply::endless());
    const fs::path game = t.dir / c.name;
    const auto r = t.run("install", mirror.url(), game, {"--connections", "8"});
    EXPECT_EQ(r.status, 1);
    // The search for '\n' starts at size-2 to skip the final newline. When no earlier newline
    // exists, rfind gives npos and npos+1 wraps to 0, so the whole text counts as the last line.
    const std::string last_line = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    // On failure, only the last 2000 characters of standard error are printed.
    EXPECT_TRUE(last_line.starts_with(c.err)) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(game / "bin"));
  }
}

// The test holds the folder lock itself, then checks that commands refuse a folder, a missing
// install or a missing download folder without changing anything.
TEST(HeadlessUpdate, OneRunPerGameFolderAndNoRunWithoutWhatItWorksOn) {
  Tool t;
  const std::string location = t.server.root().string();
  const fs::path game = t.dir / "game";
  ASSERT_EQ(t.run("install", location, game).status, 0);
  const auto tree = test::tree_of(game);
  // The exact text, with its newline, that every locked command must print and nothing else.
  const std::string busy =
      "Another Tarvo Launcher is updating this game folder right now. Try again when it has finished.\n";
  {
    // Another process (here: this one) holds the folder's lock.
    auto held = lock_game_folder(game);
    ASSERT_TRUE(held) << held.error().display();
    // install, update and repair are all refused with status 1 and the busy sentence.
    for (const std::string command : {"update", "repair", "install"}) {
      const auto r = t.run(command, location, game);
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_EQ(r.err, busy) << command;
    }
    // Uninstall checks the lock too, before it deletes anything.
    const auto r = test::run_tool(TARVO_HEADLESS_EXE, {"uninstall", "--dir", game.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, busy);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::tree_of(game), tree) << "nothing was touched";
  }
  // Once the block ends, the lock is free. A repair then runs and finds nothing to rebuild.
  EXPECT_EQ(report_of(t.run("repair", location, game)).files_rebuilt, 0u) << "the lock went with its holder";

  // Folders that hold no install: uninstall says so and creates nothing there.
  const fs::path empty = t.dir / "empty";
  // One folder exists but is empty, and the other does not exist. Neither holds an install.
  fs::create_directories(empty);
  for (const fs::path& dir : {empty, t.dir / "no-such-folder"}) {
    const auto r = test::run_tool(TARVO_HEADLESS_EXE, {"uninstall", "--dir", dir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "no game is installed in " + dir.string() + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Uninstall neither writes into the empty folder nor creates the missing one.
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_FALSE(fs::exists(t.dir / "no-such-folder"));

  // A local download folder that is not there is named as such, not as a server's 404.
  const fs::path nowhere = t.dir / "no-downloads";
  const auto r = t.run("install", nowhere.string(), t.dir / "other");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "download folder " + nowhere.string() + " does not exist\n");
  EXPECT_FALSE(fs::exists(t.dir / "other"));
}

// The game folder is judged as the launcher judges it, before anything is made there: a folder
// others can change and a drive nothing may run from (a tmpfs mounted noexec, which needs root;
// room enough for the game, which takes only what it writes)
// are refused with the launcher's sentence, and nothing is made in them.
TEST(HeadlessUpdate, AFolderTheLauncherWouldRefuseIsRefusedBeforeAnythingIsMadeThere) {
  // Each case prepares "under" in its own way, then tries an install two levels below it that do
  // not exist yet.
  Tool t;
  const std::string location = t.server.root().string();
  struct Case {
    std::string name;
    // Makes the folder the game goes under; false when it cannot be made here.
    std::function<bool(const fs::path&)> make;
    std::string told;  // how the sentence on standard error starts
  };
  const std::vector<Case> cases = {
      {"a folder others can change",
       [](const fs::path& folder) {
         // Open to all on a way every account may search, or no other account could reach it.
         fs::create_directories(folder);
         // The folder is writable by everyone. Its parent is set to 0755 so other accounts may
         // pass through it.
         if (::chmod(folder.c_str(), 0777) != 0 || ::chmod(folder.parent_path().c_str(), 0755) != 0) return false;
         // Walks every ancestor up to the root, where a path is its own parent. Each one must let
         // others search it; when one does not, errno is set to EACCES for the skip message.
         for (fs::path level = folder.parent_path(); level != level.parent_path(); level = level.parent_path()) {
           struct stat st {};
           if (::stat(level.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
             errno = EACCES;
             return false;
           }
         }
         return true;
       },
       "Other people on this computer can change this folder. Pick one of your own"},
      {"a drive nothing may run from",
       [](const fs::path& folder) {
         fs::create_directories(folder);
         // Mounts a tmpfs with MS_NOEXEC over the folder, so programs may not run from it.
         return ::mount("tarvo-test", folder.c_str(), "tmpfs", MS_NOEXEC, "size=128m,mode=0755") == 0;
       },
       "Games can't run from the drive that holds this folder: it was mounted with the noexec option. Pick a folder "
       "on another drive, or mount this drive without noexec.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path under = t.dir / "under";
    // When a case cannot be prepared, it prints why from errno and is skipped instead of failing.
    if (!c.make(under)) {
      // A mount needs root; a way closed to others above the test's folder shuts them out.
      std::printf("skipped: %s cannot be made here (%s)\n", c.name.c_str(), std::strerror(errno));
      fs::remove_all(under);
      continue;
    }
    // The install must refuse before it makes games/ or mirandel/ under the prepared folder.
    const auto r = t.run("install", location, under / "games" / "mirandel");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with(c.told)) << r.err;
    EXPECT_EQ(r.out, "");
    // Nothing at all may be made under the prepared folder.
    EXPECT_TRUE(fs::is_empty(under)) << "made there: " << fs::directory_iterator(under)->path();
    (void)::umount2(under.c_str(), MNT_DETACH);
    fs::remove_all(under);
  }
}

// The arguments are written out by hand, not taken from job_args, so each case can change the key
// or add options.
TEST(HeadlessUpdate, RefusesWhatItCannotTrustOrRead) {
  Tool t;
  const std::string location = t.server.root().string();
  const fs::path game = t.dir / "game";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err;  // what standard error starts with
  };
  // A new key with the id "test-key" but different key material. It makes signatures fail to match
  // under "test-key", and it appears unknown under "other".
  const std::string other_key = pack::SigningKey::generate("test-key").public_base64();
  const auto job = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"install", "--source", location, "--game", "mirandel", "--dir", game.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::vector<Case> cases = {
      {"a key that did not sign it", job({"--channel", "live", "--key", "test-key=" + other_key}), 1,
       "update information could not be verified: signature does not match"},
      {"an unknown key id", job({"--channel", "live", "--key", "other=" + other_key}), 1,
       "update information could not be verified: signed with unknown key 'test-key'"},
      {"a channel never published", job({"--channel", "beta", "--key", t.server.key_arg()}), 1,
       "download server answered HTTP 404"},
      {"no key", job({"--channel", "live"}), 2, "tarvo-headless install: missing --key\nusage: tarvo-headless install"},
      {"a stray argument", job({"--channel", "live", "--key", t.server.key_arg(), "--fast"}), 2,
       "tarvo-headless install: unknown option '--fast'\nusage: tarvo-headless install"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = test::run_tool(TARVO_HEADLESS_EXE, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out, "");
    // No refused run may create the game's files.
    EXPECT_FALSE(fs::exists(game / "bin"));
  }
}

}  // namespace
}  // namespace tarvo::core
