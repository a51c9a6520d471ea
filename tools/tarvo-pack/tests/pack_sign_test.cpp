// tarvo-pack's signing commands run as a child process: the documents they write are accepted
// by the loaders with the key that keygen printed.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "signed_server.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/news.hpp"
#include "test_support.hpp"

// Passes the test's own environment on to the child.
extern char** environ;

namespace tarvo::core {
namespace {

// `status` is the child's exit code, or -1 when it could not start or did not exit normally.
struct ChildRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built tarvo-pack with `args` and collects its output.
ChildRun run_pack(std::vector<std::string> args) {
  const std::string program = std::string(TARVO_BINARY_DIR) + "/tools/tarvo-pack/tarvo-pack";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // argv points into the strings of `args`, which therefore must live until posix_spawn returns;
  // argv[0] is the program path.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Both ends are close-on-exec. The copies that dup2 puts on 1 and 2 do not carry the flag, so
  // the child keeps only those.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write ends at once; otherwise the reads would never see end of file once
  // the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildRun run;
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    run.err = "cannot start " + program;
    return run;
  }
  // Polling both pipes together stops a child blocked on a full stderr pipe from stalling a parent
  // that is waiting only on stdout.
  std::array<pollfd, 2> fds = {pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  // Stops when both pipes are closed, or when poll fails or sees nothing for 30 seconds. The last
  // case leaves the remaining fds to the clean-up below.
  while (open_pipes > 0 && poll(fds.data(), fds.size(), 30000) > 0) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  // Reaps the child. A child killed by a signal reports -1.
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The one JSON line keygen prints on stdout: the kid and the base64 public key.
struct PublicKeyLine {
  std::string kid;
  std::string public_key;
};

}  // namespace

namespace json {
// Maps public_key to the JSON name "public".
template <>
struct Record<PublicKeyLine> {
  static constexpr std::string_view name = "PublicKeyLine";
  static constexpr auto fields =
      std::make_tuple(field("kid", &PublicKeyLine::kid), field("public", &PublicKeyLine::public_key));
};
}  // namespace json

namespace {

// Each test gets a fresh temporary folder, a key made by running keygen, a context that trusts
// only that key, and a manifest for build B-1 written into the server folder.
class PackSignCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const ChildRun keygen = run_pack({"keygen", "--kid", "demo-2026", "--out", key_file});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    auto line = json::parse<PublicKeyLine>(keygen.out);
    ASSERT_TRUE(line.has_value()) << keygen.out;
    const TrustedKey trusted[] = {{line->kid, line->public_key}};
    // The trusted list holds only the key keygen printed, so documents load only if that key
    // signed them.
    auto keys = parse_trusted_keys(trusted);
    ASSERT_TRUE(keys.has_value()) << keys.error().display();
    // The context reads the server folder directly through a local folder source.
    context = RemoteContext{std::string(test::kTestPlatform), std::make_shared<LocalFolderSource>(server), *keys};
    manifest = test::sample_manifest("mirandel", test::kTestPlatform, "B-1");
    test::write_file(server / manifest_path("mirandel", test::kTestPlatform, "B-1"),
                     test::text_of(test::manifest_file(manifest)));
  }

  // `dir` is declared first because key_file and server are computed from it, and members are
  // initialised in declaration order.
  test::TempDir dir;
  std::string key_file = (dir / "demo.key").string();
  std::filesystem::path server = dir / "server";
  RemoteContext context;
  Manifest manifest;
  TransferControl control;
};

// Checks the key file's mode is exactly 0600 and that it loads with the kid given. A second keygen
// onto the same file must fail with status 1 and leave the key unchanged.
TEST_F(PackSignCommands, KeygenWritesAPrivateKeyFileOnce) {
  struct stat st {};
  ASSERT_EQ(stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto key = pack::read_key_file(key_file);
  ASSERT_TRUE(key.has_value()) << key.error().display();
  EXPECT_EQ(key->kid(), "demo-2026");

  const ChildRun again = run_pack({"keygen", "--kid", "other", "--out", key_file});
  EXPECT_EQ(again.status, 1);
  // "File exists" is the system's message for the error an O_EXCL open gives when the file is
  // already there.
  EXPECT_NE(again.err.find("File exists"), std::string::npos) << again.err;
  EXPECT_EQ(pack::read_key_file(key_file)->public_base64(), key->public_base64());
}

TEST_F(PackSignCommands, ChannelAndHistoryPointAtTheBuiltManifest) {
  const std::string common[] = {"--server", server.string(), "--game", "mirandel", "--platform",
                                std::string(test::kTestPlatform), "--channel", "live", "--key", key_file};
  std::vector<std::string> channel = {"channel"};
  channel.insert(channel.end(), std::begin(common), std::end(common));
  // The quotes in the title test escaping. The notice is split at its first colon only:
  // "warn:Servers: busy" becomes the kind "warn" and the text "Servers: busy".
  channel.insert(channel.end(), {"--build-id", "B-1", "--seq", "42", "--required", "--title", "Spring \"Bloom\"",
                                 "--maintenance", "Back at 10:00", "--notice", "warn:Servers: busy"});
  const ChildRun ch = run_pack(channel);
  ASSERT_EQ(ch.status, 0) << ch.err;
  // stdout holds exactly the server-relative path of the written document plus a newline.
  EXPECT_EQ(ch.out, "games/mirandel/linux-x86_64/channels/live.json\n");

  const auto doc = load_channel_doc(context, "mirandel", "live", 42, control);
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_EQ(doc->seq, 42u);
  EXPECT_TRUE(doc->required);
  EXPECT_EQ(doc->build.title, "Spring \"Bloom\"");
  EXPECT_EQ(doc->build.version, manifest.version);
  EXPECT_EQ(doc->build.total_size, manifest.total_size);
  EXPECT_EQ(doc->build.stored_size, 13u);
  EXPECT_EQ(doc->maintenance, (Maintenance{"Back at 10:00", std::nullopt}));
  EXPECT_EQ(doc->notice, (Notice{"warn", "Servers: busy", std::nullopt}));
  // The manifest reached through the signed channel entry must equal the one written in SetUp.
  const auto pair = check_manifest_against_channel(context, "mirandel", doc->build, control);
  ASSERT_TRUE(pair.has_value()) << pair.error().display();
  EXPECT_EQ(*pair->manifest, manifest);

  std::vector<std::string> history = {"history"};
  history.insert(history.end(), std::begin(common), std::end(common));
  // A --build value is the build id, then a colon, then the title shown in the history.
  history.insert(history.end(), {"--build", "B-1:First light"});
  const ChildRun hi = run_pack(history);
  ASSERT_EQ(hi.status, 0) << hi.err;
  const auto hist = load_history_doc(context, "mirandel", "live", control);
  ASSERT_TRUE(hist.has_value()) << hist.error().display();
  ASSERT_EQ(hist->entries.size(), 1u);
  EXPECT_EQ(hist->entries[0].title, "First light");
  // The history entry, converted with clone_doc, must also pass the same manifest check.
  const auto target = clone_doc(hist->entries[0]);
  ASSERT_TRUE(target.has_value());
  EXPECT_TRUE(check_manifest_against_channel(context, "mirandel", *target, control).has_value());
}

// Launchers show a history's first entry as the newest build: a history made from builds
// lists them newest first whatever order they were named in; an author's document is signed as
// written, with a warning when it lists an older build first.
TEST_F(PackSignCommands, AHistoryListsTheNewestBuildFirst) {
  // B-1 is older; B-2 and B-3 share one build date, so only the order they are given in can tell
  // them apart.
  for (const auto& [id, created] : {std::pair{"B-1", "2026-01-05T10:00:00Z"}, std::pair{"B-2", "2026-02-01T09:00:00Z"},
                                    std::pair{"B-3", "2026-02-01T09:00:00Z"}}) {
    Manifest m = test::sample_manifest("mirandel", test::kTestPlatform, id);
    m.created_at = created;
    test::write_file(server / manifest_path("mirandel", test::kTestPlatform, id), test::text_of(test::manifest_file(m)));
  }
  const std::vector<std::string> common = {"history", "--server", server.string(), "--game", "mirandel", "--platform",
                                           std::string(test::kTestPlatform), "--channel", "live", "--key", key_file};
  // Reads back the signed history's build ids in stored order, or an empty list when it cannot be
  // loaded.
  const auto ids = [&] {
    std::vector<std::string> found;
    const auto doc = load_history_doc(context, "mirandel", "live", control);
    if (doc) {
      for (const auto& entry : doc->entries) found.push_back(entry.build_id);
    }
    return found;
  };
  // Oldest first as the README's steps make them: of two builds of the same second the one given
  // later is the newer, which the author is told; builds of their own dates are listed by them
  // whatever the order given.
  const std::string same_second =
      "tarvo-pack history: warning: builds B-3, B-2 have the same build date (2026-02-01T09:00:00Z); they are "
      "listed as given later first, so B-3 shows as the newest of them: give --build in the order the builds were "
      "made\n";
  // Both argument orders sort the dated builds newest first. The two builds with the same date are
  // listed later-given first, so both orders give B-3, B-2, B-1 and the same single warning.
  for (const auto& order : {std::vector<std::string>{"B-1", "B-2", "B-3"}, std::vector<std::string>{"B-2", "B-1", "B-3"}}) {
    std::vector<std::string> built = common;
    for (const std::string& id : order) built.insert(built.end(), {"--build", id + ":" + id});
    const ChildRun made = run_pack(built);
    ASSERT_EQ(made.status, 0) << made.err;
    // An exact match means the warning is the only thing written to stderr.
    EXPECT_EQ(made.err, same_second);
    EXPECT_EQ(ids(), (std::vector<std::string>{"B-3", "B-2", "B-1"}));
  }
  std::vector<std::string> apart = common;
  // With distinct dates there is no warning, and the newer B-2 comes first.
  apart.insert(apart.end(), {"--build", "B-2:The castle", "--build", "B-1:First light"});
  const ChildRun made = run_pack(apart);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(ids(), (std::vector<std::string>{"B-2", "B-1"}));

  // Signs an author-written history given with --payload instead of building one from --build
  // options.
  const auto payload = [&](const std::string& entries) {
    test::write_file(dir / "history.json", R"({"schema":1,"gameId":"mirandel","channel":"live","entries":[)" + entries + "]}");
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--payload", (dir / "history.json").string()});
    return run_pack(args);
  };
  const std::string old_entry = R"({"buildId":"B-1","version":"1.0","title":"a","required":false,"date":"2026-01-05T10:00:00Z","markdown":""})";
  const std::string new_entry = R"({"buildId":"B-2","version":"1.1","title":"b","required":false,"date":"2026-02-01T09:00:00Z","markdown":""})";
  // An oldest-first payload is signed as written, so B-1 stays first, and a warning is printed.
  // The newest-first order below gives no warning.
  const ChildRun oldest_first = payload(old_entry + "," + new_entry);
  ASSERT_EQ(oldest_first.status, 0) << oldest_first.err;
  EXPECT_NE(oldest_first.err.find("lists build B-2 (2026-02-01T09:00:00Z) after an older one"), std::string::npos)
      << oldest_first.err;
  EXPECT_EQ(ids(), (std::vector<std::string>{"B-1", "B-2"}));
  const ChildRun newest_first = payload(new_entry + "," + old_entry);
  ASSERT_EQ(newest_first.status, 0) << newest_first.err;
  EXPECT_EQ(newest_first.err, "");
}

TEST_F(PackSignCommands, ABuildMadeByThePackerIsOfferedByItsChannel) {
  // The script is 21 bytes long (10 for the first line, 11 for the second), which together with
  // the 100000-byte pak is the total checked below.
  test::write_file(dir / "game/bin/game", "#!/bin/sh\necho hello\n");
  test::write_file(dir / "game/data/level.pak", std::string(100000, 'x'));
  const ChildRun build = run_pack({"build", "--server", server.string(), "--game", "mirandel", "--platform",
                                   std::string(test::kTestPlatform), "--build-id", "B-2", "--version", "2.0",
                                   "--exe", "bin/game", (dir / "game").string()});
  ASSERT_EQ(build.status, 0) << build.err;
  const ChildRun channel = run_pack({"channel", "--server", server.string(), "--game", "mirandel", "--platform",
                                     std::string(test::kTestPlatform), "--channel", "live", "--key", key_file,
                                     "--build-id", "B-2", "--seq", "1"});
  ASSERT_EQ(channel.status, 0) << channel.err;

  const auto doc = load_channel_doc(context, "mirandel", "live", 1, control);
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_EQ(doc->build.version, "2.0");
  EXPECT_EQ(doc->build.total_size, 100000u + 21u);
  const auto pair = check_manifest_against_channel(context, "mirandel", doc->build, control);
  ASSERT_TRUE(pair.has_value()) << pair.error().display();
  // The manifest must list exactly the two files written above.
  EXPECT_EQ(pair->manifest->files.size(), 2u);
  std::uint64_t stored = 0;
  for (const auto& chunk : pair->manifest->chunks) stored += chunk.stored;
  // The channel's stored size must equal the sum of the manifest chunks' stored sizes.
  EXPECT_EQ(doc->build.stored_size, stored);
}

TEST_F(PackSignCommands, NewsAndContentAreSignedVerbatim) {
  // Escapes in the author's text stay as written; the signature covers exactly that text.
  const std::string news = "{\"schema\":1, \"gameId\":\"mirandel\",\n \"updatedAt\":\"2026\",\"items\":[{\"id\":\"a\","
                           "\"title\":\"Caf\\u00e9 \\\"open\\\"\",\"date\":\"d\"}]}\n";
  test::write_file(dir / "news.json", news);
  const ChildRun nw = run_pack({"news", "--server", server.string(), "--game", "mirandel", "--key", key_file, "--payload",
                           (dir / "news.json").string()});
  ASSERT_EQ(nw.status, 0) << nw.err;
  const auto doc = load_news_doc(context, "mirandel", control);
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  // The loader decodes the escapes in the title, while the envelope below keeps the author's text
  // byte for byte.
  EXPECT_EQ(doc->items.at(0).title, "Caf\xc3\xa9 \"open\"");
  const auto envelope = json::parse<Envelope>(test::read_file(server / news_doc_path("mirandel")));
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->payload, news);

  test::write_file(dir / "content.json", R"({"gameId":"mirandel","name":"Mirandel","accent":"#abcdef"})");
  const ChildRun ct = run_pack({"content", "--server", server.string(), "--game", "mirandel", "--key", key_file,
                           "--payload", (dir / "content.json").string()});
  ASSERT_EQ(ct.status, 0) << ct.err;
  const auto content = fetch_content_doc(context, "mirandel", control);
  ASSERT_TRUE(content.has_value()) << content.error().display();
  // The outer result is the fetch; the inner optional says whether a document was found, and here
  // one must be.
  ASSERT_TRUE(content->has_value());
  EXPECT_EQ((*content)->content.name, "Mirandel");
}

// A launcher keeps the channel document with the highest sequence number it has seen: a new
// one that does not go above the one already in the folder is refused, and left unwritten,
// unless --force asks for it.
TEST_F(PackSignCommands, AChannelDocumentMustGoAboveTheSequenceNumberAlreadyThere) {
  test::write_file(dir / "game/bin/game", "#!/bin/sh\n");
  for (const char* id : {"B-7", "B-8"}) {
    const ChildRun build = run_pack({"build", "--server", server.string(), "--game", "mirandel", "--platform",
                                     std::string(test::kTestPlatform), "--build-id", id, "--version", id, "--exe",
                                     "bin/game", (dir / "game").string()});
    ASSERT_EQ(build.status, 0) << build.err;
  }
  // Signs build `build_id` on channel live at sequence `seq`, adding --force when asked.
  const auto sign = [&](const char* build_id, const char* seq, bool force = false) {
    std::vector<std::string> args = {"channel", "--server", server.string(), "--game", "mirandel", "--platform",
                                     std::string(test::kTestPlatform), "--channel", "live", "--key", key_file,
                                     "--build-id", build_id, "--seq", seq};
    if (force) args.push_back("--force");
    return run_pack(args);
  };
  const std::filesystem::path doc_file = server / core::channel_doc_path("mirandel", test::kTestPlatform, "live");
  ASSERT_EQ(sign("B-7", "3").status, 0);
  const std::string first = test::read_file(doc_file);

  // An equal sequence (3) and a lower one (2) are both refused with status 1, and the document
  // stays byte-for-byte the same.
  for (const char* seq : {"3", "2"}) {
    const ChildRun again = sign("B-8", seq);
    EXPECT_EQ(again.status, 1) << seq;
    EXPECT_NE(again.err.find(fmt::format("--seq {} is not above 3, the sequence number of the channel document "
                                         "already at games/mirandel/{}/channels/live.json",
                                         seq, test::kTestPlatform)),
              std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("Use --seq 4, or --force to sign it anyway"), std::string::npos) << again.err;
    EXPECT_EQ(test::read_file(doc_file), first);
  }
  // Sequence 4 is accepted. With --force, B-7 can then be signed at the same sequence 4.
  ASSERT_EQ(sign("B-8", "4").status, 0);
  EXPECT_EQ(load_channel_doc(context, "mirandel", "live", 0, control)->build.build_id, "B-8");
  const ChildRun forced = sign("B-7", "4", true);
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(load_channel_doc(context, "mirandel", "live", 0, control)->build.build_id, "B-7");

  // A document that cannot be read is not overwritten on a guess.
  test::write_file(doc_file, "not json");
  // A higher sequence does not help when the existing document cannot be parsed.
  const ChildRun unreadable = sign("B-8", "9");
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.err.find("pass --force to replace it"), std::string::npos) << unreadable.err;
  EXPECT_EQ(test::read_file(doc_file), "not json");
}

TEST_F(PackSignCommands, RefusesWhatNoLauncherWouldAccept) {
  // `status` is the exit code expected, and `error` a fragment that must appear on stderr.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;  // part of standard error
  };
  test::write_file(dir / "other.json", R"({"gameId":"other"})");
  const std::string root = server.string();
  // Errors found after the arguments parse exit with 1: a missing manifest, a bad game id, or a
  // payload for another game or missing a field. Usage errors exit with 2: a bad number, a missing
  // option, or a stray argument.
  const Case cases[] = {
      {{"channel", "--server", root, "--game", "mirandel", "--platform", "linux-x86_64", "--channel", "live", "--key",
        key_file, "--build-id", "B-9", "--seq", "1"},
       1, "B-9/manifest.json.zst"},
      {{"channel", "--server", root, "--game", "Mirandel", "--platform", "linux-x86_64", "--channel", "live", "--key",
        key_file, "--build-id", "B-1", "--seq", "1"},
       1, "game id 'Mirandel' must be"},
      {{"channel", "--server", root, "--game", "mirandel", "--platform", "linux-x86_64", "--channel", "live", "--key",
        key_file, "--build-id", "B-1", "--seq", "-1"},
       2, "--seq '-1' is not a whole number"},
      {{"channel", "--server", root, "--game", "mirandel"}, 2, "missing --platform"},
      {{"content", "--server", root, "--game", "mirandel", "--key", key_file, "--payload", (dir / "other.json").string()},
       1, "is for other"},
      {{"news", "--server", root, "--game", "mirandel", "--key", key_file, "--payload", (dir / "other.json").string()},
       1, "missing field `schema`"},
      {{"keygen", "--kid", "x"}, 2, "missing --out"},
      {{"keygen", "--kid", "x", "--out", (dir / "k2").string(), "stray"}, 2, "unexpected argument 'stray'"},
  };
  for (const auto& c : cases) {
    const ChildRun r = run_pack(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // After all the refusals, neither of these two paths exists under the server folder.
  EXPECT_FALSE(std::filesystem::exists(server / "resource"));
  EXPECT_FALSE(std::filesystem::exists(server / "games/mirandel/linux-x86_64/channels"));
}

}  // namespace
}  // namespace tarvo::core
