// The player's record of every kind of core failure, and byte counts for the player.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "apply_support.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/update.hpp"
#include "tarvo/launcher/app/user_error.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

// Runs `step` in a forked child (whose limits it may change) and answers what it said.
std::string said_in_child(const std::function<std::string()>& step) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(fds[0]);
    const std::string said = step();
    (void)!::write(fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  (void)::waitpid(child, &status, 0);
  return said;
}

using core::CoreError;
using platform::OsError;

TEST(ErrorUserText, EveryKindMapsToItsCodeSentenceAndFlags) {
  const std::string lock_sentence =
      "Another Tarvo Launcher is updating this game folder right now. Try again when it has finished.";
  struct Case {
    CoreError error;
    UserError want;
  };
  const CoreError io_open = CoreError::io(core::io_op::open, std::string("/g/a.bin"), OsError::from_errno(EACCES));
  const CoreError http503 = CoreError::http_status(503, "https://m/x");
  const CoreError http500 = CoreError::http_status(500, "https://m/x");
  const CoreError http403 = CoreError::http_status(403, "https://m/x");
  const CoreError integrity = CoreError::integrity("chunk ab");
  const CoreError unverified = CoreError::unverified("signature does not match");
  const CoreError invalid = CoreError::invalid_data("bad manifest");
  const CoreError in_use = CoreError::in_use(std::string("/g/game.exe"));
  struct rlimit open_files {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &open_files), 0);
  const Case cases[] = {
      {CoreError::io(core::io_op::lock, std::string("/g/.tarvo/launcher.lock"), OsError::from_errno(EWOULDBLOCK)),
       {"io", lock_sentence, true, false}},
      {CoreError::io(core::io_op::lock, std::string("/g/.tarvo/launcher.lock"), OsError::from_errno(EACCES)),
       {"io", lock_sentence, true, false}},
      {io_open, {"io", io_open.display(), true, false}},
      // A file system without locks is no other launcher at work.
      {CoreError::io(core::io_op::lock, std::string("/g/.tarvo/launcher.lock"), OsError::from_errno(ENOLCK)),
       {"io", "could not lock /g/.tarvo/launcher.lock: " + OsError::from_errno(ENOLCK).text(), true, false}},
      // The server gone: the offline check's sentence, never the address or the library's text.
      {CoreError::download("http://127.0.0.1:43709/games/g/live.json?t=1797389632681",
                           "Couldn't connect to server: Failed to connect to 127.0.0.1 port 43709 after 0 ms"),
       {"network", "Can’t reach the download server. Check your connection, then try again.", true, true}},
      {CoreError::http_status(404, "https://m/x"),
       {"http", "A file is missing on the download server. Please try again in a few minutes.", true, false}},
      {http503, {"http", http503.display(), true, true}},
      {http500, {"http", http500.display(), true, true}},
      {http403, {"http", http403.display(), true, false}},
      {integrity, {"integrity", integrity.display(), true, false}},
      {unverified, {"signature", unverified.display(), false, false}},
      {invalid, {"invalid", invalid.display(), false, false}},
      {CoreError::disk_space("/g", 1536, 512), {"diskSpace", "Not enough disk space: 1.6 kB needed, 512 B free.", false, false}},
      // What is needed rounds up, what is free down: 64 MiB free is not 67.2 MB.
      {CoreError::disk_space("/g", 67'108'865, 67'108'864),
       {"diskSpace", "Not enough disk space: 67.2 MB needed, 67.1 MB free.", false, false}},
      {in_use, {"fileInUse", in_use.display(), true, false}},
      // Out of descriptors: what the player can do by this process's limit, never the file that came next.
      {CoreError::io(core::io_op::read, std::string("/srv/games/chunks/cb/cb31.zst"), OsError::from_errno(EMFILE)),
       {"io", too_many_open_files_text(open_files.rlim_cur, open_files.rlim_max), true, false}},
      {CoreError::io(core::io_op::open, std::string("/g/.tarvo/staging/b/files/a.bin"), OsError::from_errno(ENFILE)),
       {"io", "Your computer has too many files open at once. Close some programs, then try again.", true, false}},
      {CoreError::cancelled(), {"cancelled", "cancelled", false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(error_user_text(c.error), c.want) << c.error.display();
}

// Out of open files with the soft limit up at a hard one too low for the launcher, a start
// again gets no more: the account's limit is named with how to raise it. With room left to
// raise, or a hard limit any desktop program lives with, something held too many, and a start
// again lets them go.
TEST(ErrorUserText, OutOfOpenFilesNamesTheAccountsLimitOnlyWhenAStartAgainCannotHelp) {
  const std::string restart =
      "The launcher has too many files open at once. Quit the launcher, start it again, then try again. If this "
      "happens again, raise the limit on open files for your account.";
  const auto account = [](int n) {
    return fmt::format(
        "Your account may open only {} files at once, too few for the launcher. Raise the limit on open files for "
        "your account (ulimit -n, or /etc/security/limits.conf), then start the launcher again.",
        n);
  };
  struct Case {
    const char* name;
    std::uint64_t soft;
    std::uint64_t hard;
    std::string want;
  };
  const Case cases[] = {
      {"the hard limit of 64 reached", 64, 64, account(64)},
      {"just below what a desktop gives", 1023, 1023, account(1023)},
      {"the soft limit not raised", 64, 4096, restart},
      {"the soft limit below a low hard one", 64, 256, restart},
      {"a hard limit any program lives with, reached", 1024, 1024, restart},
      {"a large hard limit", 524288, 524288, restart},
      {"no limit", RLIM_INFINITY, RLIM_INFINITY, restart},
  };
  for (const Case& c : cases) EXPECT_EQ(too_many_open_files_text(c.soft, c.hard), c.want) << c.name;
}

// A real install in a process whose account may open only 64 files at once (hard limit, as
// prlimit or limits.conf sets it, the soft one raised to it as the launcher does at start-up),
// beside what the rest of the launcher holds: it runs out, and what the player reads names that
// limit.
TEST(ErrorUserText, AnInstallUnderAnAccountsLowLimitTellsThatLimit) {
  test::BuildServer server;
  test::Files files;
  for (int i = 0; i < 400; ++i) files[fmt::format("data/{:02}/file{:04}.bin", i % 20, i)] = test::random_text(300, i);
  const pack::ManifestRef ref = server.build("v1", files);
  test::TempDir dir;
  core::LocalFolderSource source(server.root());
  core::UpdateOptions options;
  options.channel = "live";
  options.kind = core::JobKind::Install;
  const std::string said = said_in_child([&]() -> std::string {
    const struct rlimit limit {64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "setrlimit failed";
    // What the rest of the launcher holds meanwhile (the web engine, the log, the settings).
    for (int i = 0; i < 40; ++i) {
      if (::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) return "could not hold descriptors";
    }
    auto installed = core::run_update(dir / "game", source, std::make_shared<const core::Manifest>(ref.manifest),
                                      std::make_shared<const std::vector<std::uint8_t>>(ref.bytes), options,
                                      std::make_shared<core::TransferControl>(), {});
    if (installed) return "installed";
    if (installed.error().os_error().code != EMFILE) return "failed otherwise: " + installed.error().display();
    return error_user_text(installed.error()).message;
  });
  EXPECT_EQ(said, too_many_open_files_text(64, 64));
  EXPECT_NE(said.find("only 64 files"), std::string::npos) << said;
}

TEST(ErrorUserText, AnUnpublishedChannelIsNotAServerFault) {
  EXPECT_EQ(channel_error_user_text(CoreError::http_status(404, "https://m/games/g/c.json")),
            (UserError{"notPublished", "This game is not available on this channel yet.", true, false}));
  for (const CoreError& other : {CoreError::http_status(503, "https://m/x"), CoreError::download("https://m/x", "reset"),
                                 CoreError::unverified("malformed signature")}) {
    EXPECT_EQ(channel_error_user_text(other), error_user_text(other)) << other.display();
  }
}

// A job's failure on the game's folder is told as what happened to that folder and what the
// player can do before Retry; the error's kind and system code decide, never its text.
TEST(JobErrorUserText, TheGameFoldersDiskFullReadOnlyOrGoneInThePlayersWords) {
  const std::filesystem::path here = std::filesystem::temp_directory_path();
  const std::filesystem::path gone = here / "tarvo-no-such-folder-for-this-test";
  const auto io = [](int code) {
    return CoreError::io(core::io_op::write, std::string("/g/.tarvo/staging/B2/manifest.json.zst.tmp2138"),
                         OsError::from_errno(code));
  };
  const std::string full = "The disk that holds the game's folder (" + here.string() + ") is full.";
  const std::string ro = "The disk that holds the game's folder (" + here.string() +
                         ") can only be read now. Make it writable again or choose another folder, then press Retry.";
  const std::string denied = "The launcher may not write in the game's folder (" + here.string() +
                             "). Give your account write access to it or choose another folder, then press Retry.";
  struct Case {
    const char* name;
    CoreError error;
    JobErrorFacts facts;
    UserError want;
  };
  const Case cases[] = {
      {"a full disk with the download's rest known", io(ENOSPC), {here, 64 * 1024 * 1024},
       {"diskSpace", full + " The download needs about 67.2 MB more: free up that much space, then press Retry.", true, false}},
      {"a full disk, nothing left to download", io(ENOSPC), {here, 0},
       {"diskSpace", full + " Free up some space on it, then press Retry.", true, false}},
      {"a full quota", io(EDQUOT), {here, std::nullopt},
       {"diskSpace", full + " Free up some space on it, then press Retry.", true, false}},
      {"the launcher's own space check", CoreError::disk_space("/g", 1536, 512), {here, 7},
       {"diskSpace", full + " The download needs about 1.1 kB more: free up that much space, then press Retry.", true, false}},
      {"a read-only disk", io(EROFS), {here, 1}, {"io", ro, true, false}},
      {"no permission", io(EACCES), {here, 1}, {"io", denied, true, false}},
      {"the folder gone", io(ENOENT), {gone, 1},
       {"io", "The game's folder (" + gone.string() + ") is gone: was its disk unplugged, or the folder moved or deleted? Bring it back or choose another folder, then press Retry.", true, false}},
      {"a file missing in a folder that is there", io(ENOENT), {here, 1}, error_user_text(io(ENOENT))},
      {"a lock file on a read-only disk", CoreError::io(core::io_op::lock, std::string("/g/l"), OsError::from_errno(EROFS)),
       {here, 1}, {"io", ro, true, false}},
      {"a held lock keeps its own sentence", CoreError::io(core::io_op::lock, std::string("/g/l"), OsError::from_errno(EACCES)),
       {here, 1}, error_user_text(CoreError::io(core::io_op::lock, std::string("/g/l"), OsError::from_errno(EACCES)))},
      {"other kinds as before", CoreError::http_status(503, "https://m/x"), {here, 1},
       error_user_text(CoreError::http_status(503, "https://m/x"))},
  };
  for (const Case& c : cases) EXPECT_EQ(job_error_user_text(c.error, c.facts), c.want) << c.name;
}

// A refusal on one entry inside the game's folder names that entry, what the launcher was doing
// to it and whose folder it is in (the launcher's own, or the game's); what the job was making,
// an entry that is not there and one outside the folder keep the folder's sentence.
TEST(JobErrorUserText, ARefusalOnOneEntryNamesItAndItsFolder) {
  test::TempDir dir;
  const std::filesystem::path game = dir / "game";
  const std::filesystem::path staged = game / ".tarvo" / "staging" / "f1";
  const std::filesystem::path asset = game / "data" / "a.bin";
  test::write_file(staged, "x");
  test::write_file(asset, "x");
  // Beside the game's folder, under a name that begins with the folder's: there on disk, so only
  // the folder's name tells it is not the game's.
  const std::filesystem::path beside = dir / "game-old" / "a.bin";
  test::write_file(beside, "x");
  const auto refused = [](std::string_view op, const std::filesystem::path& path) {
    return CoreError::io(op, path.string(), OsError::from_errno(EPERM));
  };
  const auto named = [](std::string_view doing, std::string_view what, const std::filesystem::path& path,
                        std::string_view whose, std::string_view may_not) {
    return fmt::format("The launcher could not {} the {} {} in {}: your account may not {}. Give your account write "
                       "access to it, or delete it yourself, then press Retry.",
                       doing, what, path.string(), whose, may_not);
  };
  const std::string folders = "The launcher may not write in the game's folder (" + game.string() +
                              "). Give your account write access to it or choose another folder, then press Retry.";
  struct Case {
    const char* name;
    CoreError error;
    std::string want;
  };
  const Case cases[] = {
      {"a staged file that may not go", refused(core::io_op::remove, staged),
       named("delete", "file", staged, "its own folder", "delete it")},
      {"the staging folder that may not move", refused(core::io_op::replace, staged.parent_path()),
       named("move", "folder", staged.parent_path(), "its own folder", "move it")},
      {"a game file that may not change", refused(core::io_op::open, asset),
       named("write to", "file", asset, "the game's folder", "change it")},
      {"an entry being made", refused(core::io_op::create, game / "data" / "new"), folders},
      {"an entry that is not there", refused(core::io_op::remove, game / "gone"), folders},
      {"a folder beside the game's with a longer name", refused(core::io_op::remove, dir / "game-old"), folders},
      {"a file in that folder", refused(core::io_op::open, beside), folders},
  };
  for (const Case& c : cases) EXPECT_EQ(job_error_user_text(c.error, JobErrorFacts{game, 1}).message, c.want) << c.name;
}

// A place the new build needs that holds the player's entry reads as a sentence of its own: the
// entry, what it is and what to do before Retry, never the engine's words; a refusal the system
// made on that place (a system code) is no entry of the player's.
TEST(JobErrorUserText, APlaceTheBuildNeedsHoldingThePlayersEntryIsNamedWithWhatToDo) {
  test::TempDir dir;
  const std::filesystem::path game = dir / "Tarvo City";
  const std::string at = (game / "levels" / "forest.lvl").string();
  const auto refused = [&](std::string_view reason) {
    return CoreError::io(core::io_op::replace, at, OsError::without_code(std::string(reason)));
  };
  const std::string folder = game.string();
  struct Case {
    const char* name;
    CoreError error;
    std::string want;
  };
  const Case cases[] = {
      {"a file of the player's", refused(core::refused_place::players_file),
       "The file " + at + " is not part of the game, and the game needs its place. Move it out of the game's "
       "folder (" + folder + "), then press Retry."},
      {"a folder holding the player's files", refused(core::refused_place::players_files),
       "The folder " + at + " holds files that are not part of the game, and the game needs its place. Move them "
       "out of the game's folder (" + folder + "), then press Retry."},
      {"a link", refused(core::refused_place::link),
       at + " is a link, and the launcher never writes the game's files through or over a link. Put what it leads "
       "to in its place, or move the link out of the game's folder (" + folder + "), then press Retry."},
      {"a folder that records no build", refused(core::refused_place::unrecorded),
       "Nothing in the game's folder (" + folder + ") records which build is installed, so the launcher cannot "
       "tell the game's files there, such as " + at + ", from yours. Install the game into an empty folder, or "
       "remove the game's files from this one, then press Retry."},
      {"another reason without a code", refused("staged file went missing"), refused("staged file went missing").display()},
  };
  for (const Case& c : cases) {
    const UserError told = job_error_user_text(c.error, JobErrorFacts{game, 1});
    EXPECT_EQ(told.message, c.want) << c.name;
    EXPECT_EQ(told, (UserError{"io", c.want, true, false})) << c.name;
  }
}

// Units of 1000 as the desktop's file manager counts them, rounded up, so that a figure the
// player frees is never short of what it names.
TEST(FormatSize, ThousandsWithOneDecimalRoundedUp) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {1001, "1.1 kB"},
      {1024, "1.1 kB"},
      {1500, "1.5 kB"},
      {999'999, "1.0 MB"},  // 1000.0 kB reads as the next unit
      {1'000'000, "1.0 MB"},
      {64'000'000, "64.0 MB"},
      {67'108'864, "67.2 MB"},  // 64 MiB: 64.0 MB would leave the player 3.1 MB short
      {67'100'001, "67.2 MB"},
      {999'999'999, "1.0 GB"},
      {1'000'000'001, "1.1 GB"},
      {1'000'000'000'000, "1.0 TB"},
      {1'000'000'000'000'000, "1000.0 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744.1 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

// Free space rounds down: the player never counts on room the disk does not have.
TEST(FormatFreeSize, ThousandsWithOneDecimalRoundedDown) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1999, "1.9 kB"},
      {999'999, "999.9 kB"},
      {67'108'864, "67.1 MB"},  // 64 MiB
      {312'500'000, "312.5 MB"},
      {999'999'999, "999.9 MB"},
      {1'000'000'000, "1.0 GB"},
      {10'737'418'240, "10.7 GB"},  // 10 GiB
      {std::numeric_limits<std::uint64_t>::max(), "18446744.0 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_free_size(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tarvo::launcher
