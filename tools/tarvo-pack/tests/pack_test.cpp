// Builds published by the packing library and the tarvo-pack tool: what the engine later
// downloads must load, validate and reassemble into the files that were packed.
#include "tarvo/pack/build.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <fmt/format.h>

#include <random>
#include <sstream>

#include "fastcdc_vectors.hpp"
#include "game_builds.hpp"
#include "tarvo/core/chunker.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/system.hpp"
#include "test_support.hpp"

// Declared here so `posix_spawn` can hand the test's own environment to the child process.
extern char** environ;

namespace tarvo::pack {
namespace {

using core::Digest;
using core::Manifest;

// Each byte is the low byte of one 64-bit draw, so a fixed seed gives the same content on every
// run; that is what lets two builds of the same spec be compared byte for byte.
std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The tool binary is found under the build directory given by the `TARVO_BINARY_DIR` macro, so the
// test never depends on `PATH`.
std::filesystem::path tool_path() { return std::filesystem::path(TARVO_BINARY_DIR) / "tools/tarvo-pack/tarvo-pack"; }

// `status` stays -1 when the pipe or the spawn fails, or when the child ends by a signal rather
// than an exit.
struct ChildResult {
  int status = -1;
  std::string out;
};

// Runs a program with an argument vector (no shell) and collects its standard output.
ChildResult run_child(const std::vector<std::string>& args) {
  // The child's standard output goes to the write end of this pipe and the child closes its copy
  // of the read end; its standard error is not captured and goes to the test's own.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // `posix_spawn` does not search `PATH`, so `args[0]` must be a full path.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ChildResult result;
  char buf[65536];
  // The loop ends at end of file, which comes only once every write end is closed: the parent's
  // copy just above, and the child's when it exits.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // When the spawn failed there is no child to wait for, so `out` is empty and `status` stays -1.
  if (rc != 0) return result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Reads one chunk object, checks its stored size, and then decompresses it into a buffer of
// exactly `c.size` bytes. It checks that the BLAKE3 of the decoded bytes equals the chunk id, so
// ids name uncompressed content. The checks are non-fatal, so the decoded text is still returned
// for the caller's own comparison.
std::string decode_object(const std::filesystem::path& server, const std::string& game, const core::ManifestChunk& c) {
  const std::string stored = test::read_file(core::join_relative_path(server, core::chunk_object_path(game, c.id)));
  EXPECT_EQ(stored.size(), c.stored);
  std::string decoded(c.size, '\0');
  const std::size_t n = ZSTD_decompress(decoded.data(), decoded.size(), stored.data(), stored.size());
  EXPECT_FALSE(ZSTD_isError(n));
  EXPECT_EQ(n, c.size);
  EXPECT_EQ(core::blake3(decoded), c.id);
  return decoded;
}

// Every file of the build reassembles from the server's objects into `files`, along the
// chunker's own boundaries.
void expect_server_holds(const std::filesystem::path& server, const Manifest& m,
                         const std::map<std::string, std::string>& files) {
  // `files.at` below throws for a manifest path that was never packed, and equal counts rule out
  // packed files that are missing from the manifest.
  ASSERT_EQ(m.files.size(), files.size());
  const core::FastCdc cdc(m.chunking);
  for (const core::ManifestFile& f : m.files) {
    SCOPED_TRACE(f.path);
    const std::string& want = files.at(f.path);
    std::string joined;
    // Holds (offset in the file, chunk size) in file order, the same shape `cut_all` returns. This
    // requires the manifest's chunks to match a fresh chunking of the original file with the
    // manifest's own settings.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> cuts;
    for (const std::uint32_t i : f.chunks) {
      cuts.emplace_back(joined.size(), m.chunks[i].size);
      joined += decode_object(server, m.game_id, m.chunks[i]);
    }
    // Written with `==` so that a mismatch does not print both large binary strings.
    EXPECT_TRUE(joined == want);
    EXPECT_EQ(f.size, want.size());
    EXPECT_EQ(f.hash, core::blake3(want));
    EXPECT_EQ(cuts, cdc.cut_all(std::span(reinterpret_cast<const std::uint8_t*>(want.data()), want.size())));
  }
  // `a.pak` repeats `block` and `b.pak` is `block` again, yet each chunk id must appear only once
  // in `m.chunks`.
  std::set<Digest> ids;
  for (const core::ManifestChunk& c : m.chunks) EXPECT_TRUE(ids.insert(c.id).second) << "chunk listed twice";
}

BuildSpec sample_spec() {
  BuildSpec spec;
  spec.game = "mirandel";
  spec.build_id = "B100";
  spec.version = "1.0.0";
  spec.exe = "bin/Game";
  spec.args = {"-windowed"};
  // The chunker name, then minimum 1024 and the two larger bounds, in the same order
  // `parse_chunking_text` reads "min:avg:max".
  spec.chunking = {"fastcdc2020", 1024, 4096, 16384};
  spec.created_at = "2026-01-02T03:04:05Z";
  const std::string block = random_text(50000, 2);
  spec.files = {
      {"bin/Game", random_text(300000, 1)},
      {"data/a.pak", block + random_text(20000, 3) + block},  // repeats its own chunks
      {"data/b.pak", block},                                  // shares chunks with a.pak
      {"readme.txt", "read me\n"},
      {"empty.txt", ""},
  };
  // Only `bin/Game` is marked executable; it shows up as the `x` flag in the manifest.
  spec.executables = {"bin/Game"};
  // Empty folders to recreate; the manifest lists them sorted, with `logs/old` first.
  spec.dirs = {"saves", "logs/old"};
  return spec;
}

TEST(BuildServer, PublishesAManifestThatLoadsAndObjectsThatReassembleTheFiles) {
  test::TempDir server;
  const BuildSpec spec = sample_spec();
  auto ref = build_server(server.path(), spec);
  ASSERT_TRUE(ref) << ref.error().display();

  // The manifest path is made from the game, the host's platform word and the build id.
  EXPECT_EQ(ref->path, core::manifest_path("mirandel", platform::platform_word(), "B100"));
  const std::string on_disk = test::read_file(core::join_relative_path(server.path(), ref->path));
  EXPECT_EQ(test::bytes_of(on_disk), ref->bytes);
  EXPECT_EQ(ref->size, on_disk.size());
  // The reference's size and hash describe the compressed bytes on disk, not the decoded manifest.
  EXPECT_EQ(ref->hash, core::blake3(on_disk));

  auto loaded = core::load_manifest(ref->bytes);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, ref->manifest);
  const Manifest& m = *loaded;
  EXPECT_EQ(m.game_id, "mirandel");
  EXPECT_EQ(m.build_id, "B100");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.platform, platform::platform_word());
  EXPECT_EQ(m.created_at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(m.launch, (core::Launch{"bin/Game", {"-windowed"}}));
  EXPECT_EQ(m.chunking, spec.chunking);
  EXPECT_EQ(m.dirs, (std::vector<std::string>{"logs/old", "saves"}));
  std::vector<std::string> paths;
  for (const auto& f : m.files) paths.push_back(f.path + (f.x ? " x" : ""));
  // Files come back sorted by path whatever the spec's order, so `empty.txt` is fourth and it is
  // the only executable, `bin/Game`, that carries `x`.
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/Game x", "data/a.pak", "data/b.pak", "empty.txt", "readme.txt"}));
  // `files[3]` is `empty.txt`; a file of zero bytes lists no chunks.
  EXPECT_TRUE(m.files[3].chunks.empty());
  expect_server_holds(server.path(), m, spec.files);
}

TEST(BuildServer, LeavesObjectsThatAreAlreadyOnTheServer) {
  test::TempDir server;
  BuildSpec spec = sample_spec();
  auto first = build_server(server.path(), spec);
  ASSERT_TRUE(first);
  const core::ManifestChunk& kept = first->manifest.chunks.front();
  const auto kept_path = core::join_relative_path(server.path(), core::chunk_object_path("mirandel", kept.id));
  // The inode is taken before the second build; an unchanged inode shows the object file was not
  // replaced.
  struct stat before {};
  ASSERT_EQ(::stat(kept_path.c_str(), &before), 0);

  spec.build_id = "B101";
  // Only `b.pak` changes and the build id is new, so most chunks of the second build are already
  // on the server.
  spec.files["data/b.pak"] += "a new tail";
  auto second = build_server(server.path(), spec);
  ASSERT_TRUE(second) << second.error().display();
  struct stat after {};
  ASSERT_EQ(::stat(kept_path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an existing object was written again";
  expect_server_holds(server.path(), second->manifest, spec.files);
}

TEST(BuildServer, AFolderPacksLikeTheSameFilesInMemory) {
  test::TempDir source, server_a, server_b;
  const BuildSpec mem = sample_spec();
  for (const auto& [path, content] : mem.files) test::write_file(source / path, content);
  // On disk the executable flag and the empty folders stand in for `executables` and `dirs`, which
  // are cleared below. Equal manifest bytes then require the folder scan to give the same order
  // and flags.
  std::filesystem::permissions(source / "bin/Game", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  for (const auto& d : mem.dirs) std::filesystem::create_directories(source / d);

  BuildSpec from_folder = mem;
  from_folder.files.clear();
  from_folder.executables.clear();
  from_folder.dirs.clear();
  from_folder.source = source.path();
  auto a = build_server(server_a.path(), mem);
  auto b = build_server(server_b.path(), from_folder);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->manifest, b->manifest);
  EXPECT_EQ(a->bytes, b->bytes);
}

TEST(BuildServer, RefusesBuildsThatCouldNotBeInstalled) {
  test::TempDir links;
  test::write_file(links / "real.txt", "x");
  std::filesystem::create_symlink("real.txt", links / "link.txt");
  // Each case alters a fresh sample spec, and `text` must appear somewhere in the error's display
  // text.
  const struct {
    const char* name;
    void (*change)(BuildSpec&, const std::filesystem::path&);
    const char* text;
  } cases[] = {
      {"bad game id", [](BuildSpec& s, const auto&) { s.game = "../up"; }, "game id"},
      {"bad build id", [](BuildSpec& s, const auto&) { s.build_id = "a/b"; }, "build id"},
      {"chunking outside the bounds", [](BuildSpec& s, const auto&) { s.chunking.min = 63; }, "unsupported chunking"},
      {"launch file not in the build", [](BuildSpec& s, const auto&) { s.exe = "bin/missing"; }, "launch exe"},
      {"path into the state folder", [](BuildSpec& s, const auto&) { s.files[".tarvo/state.json"] = "{}"; }, "unsafe path"},
      {"a link in the source folder",
       [](BuildSpec& s, const auto& folder) {
         s.files.clear();
         // The launch exe is cleared too, since the links folder holds no `bin/Game`.
         s.exe.clear();
         s.source = folder;
       },
       "link.txt' is a symbolic link; builds hold plain files and folders only"},
      {"two files whose paths differ only in case",
       [](BuildSpec& s, const auto&) { s.files["data/A.pak"] = "upper"; },
       "'data/A.pak' and 'data/a.pak' differ only in letter case"},
      {"a file and an empty folder whose paths differ only in case",
       [](BuildSpec& s, const auto&) { s.dirs.push_back("README.TXT"); },
       "'readme.txt' and 'README.TXT' differ only in letter case"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir server;
    BuildSpec spec = sample_spec();
    c.change(spec, links.path());
    auto r = build_server(server.path(), spec);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find(c.text), std::string::npos) << r.error().display();
    // A fresh server folder per case, which must stay empty: no object is written before a build
    // is refused.
    EXPECT_TRUE(std::filesystem::is_empty(server.path())) << "nothing is written for a refused build";
  }
}

TEST(BuildServer, ABuildIdIsPublishedOnce) {
  test::TempDir server;
  BuildSpec spec = sample_spec();
  auto first = build_server(server.path(), spec);
  ASSERT_TRUE(first) << first.error().display();
  // A snapshot of every path on the server, which must be unchanged after the refused second
  // publish.
  const auto before = test::tree_of(server.path());
  spec.files["data/b.pak"] += "changed";
  auto again = build_server(server.path(), spec);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "invalid data: build " + spec.build_id + " already exists; choose a new build id");
  EXPECT_EQ(test::tree_of(server.path()), before) << "a channel may point at the published manifest";
}

TEST(ParseChunkingText, AcceptsOnlySettingsTheChunkerSupports) {
  EXPECT_EQ(parse_chunking_text("2048:8192:32768").value(), (core::Chunking{"fastcdc2020", 2048, 8192, 32768}));
  // Refused: empty text, too few or too many fields, a non-number, a minimum of 63 below the
  // bound, a minimum above the average, and a leading space.
  for (const char* bad : {"", "1:2", "2048:8192:32768:1", "2048:8192:x", "63:256:1024", "4096:2048:8192", " 64:256:1024"}) {
    EXPECT_FALSE(parse_chunking_text(bad)) << bad;
  }
}

TEST(PackTool, BuildPrintsTheManifestReference) {
  test::TempDir source, server;
  test::write_file(source / "game.bin", random_text(100000, 5));
  test::write_file(source / "cfg/settings.ini", "a=1\n");
  const auto r = run_child({tool_path().string(), "build", "--server", server.path().string(), "--game", "mirandel",
                            "--platform", "linux-x86_64", "--build-id", "B7", "--version", "7.0", "--exe", "game.bin",
                            "--arg", "-a", "--arg", "-b", "--chunking", "1024:4096:16384", source.path().string()});
  ASSERT_EQ(r.status, 0) << r.out;
  // The tool is given `--platform` explicitly, so this path is fixed rather than taken from the
  // host.
  const std::string manifest_rel = "games/mirandel/linux-x86_64/builds/B7/manifest.json.zst";
  const std::string bytes = test::read_file(server / manifest_rel);
  // One JSON line on standard output: path, size and hex BLAKE3 of the compressed manifest; the
  // doubled braces are `fmt` escapes for literal braces.
  EXPECT_EQ(r.out, fmt::format("{{\"path\":\"{}\",\"size\":{},\"hash\":\"{}\"}}\n", manifest_rel, bytes.size(),
                               core::hex_display(core::blake3(bytes))));
  auto m = core::load_manifest(test::bytes_of(bytes));
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->launch, (core::Launch{"game.bin", {"-a", "-b"}}));
  EXPECT_EQ(m->files.size(), 2u);
}

TEST(PackTool, ChunksPrintsTheReferenceCuts) {
  const test::VectorCase& c = test::fastcdc_vector("P02_rand_2k_8k_32k");
  test::TempDir dir;
  const auto input = test::generate_vector_input(c);
  test::write_file(dir / "input.bin", test::text_of(input));
  // The chunking passed to the tool matches the settings the reference vector was cut with.
  const auto r = run_child({tool_path().string(), "chunks", "--chunking", "2048:8192:32768", (dir / "input.bin").string()});
  ASSERT_EQ(r.status, 0);
  std::ostringstream want;
  // The expected output is one "offset,length,blake3" line per reference chunk, in order.
  for (const auto& chunk : c.chunks) want << chunk.offset << "," << chunk.length << "," << chunk.blake3 << "\n";
  EXPECT_EQ(r.out, want.str());
}

}  // namespace
}  // namespace tarvo::pack
