// The self-update's pure rules: endpoint rewriting, version order, release documents, the
// signature check against packages signed by the real minisign, and the program file swap.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sodium.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>

#include "../src/minisign.hpp"
#include "../src/release_check.hpp"
#include "../src/staged_program.hpp"
#include "fake_clock.hpp"
#include "minisign_signer.hpp"
#include "tarvo/core/base64.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

using test::MinisignSigner;
using test::TempDir;

TEST(UpdateEndpoint, RewriteTable) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"https://h.example/a/updates/b/latest.json", "https://h.example/a/updates/live/b/latest.json?t=1234"},
      {"https://h.example/a/b/latest.json", "https://h.example/a/b/latest.json?t=1234"},
      {"https://h.example/updates/x/updates/y", "https://h.example/updates/live/x/updates/y?t=1234"},
      {"https://h.example/updates/live/x", "https://h.example/updates/live/live/x?t=1234"},
      {"https://h.example/updates/x?a=1", "https://h.example/updates/live/x?a=1?t=1234"},
      {"https://cdn.tarvo.example/tarvo-launcher/updates/{{target}}/latest.json",
       "https://cdn.tarvo.example/tarvo-launcher/updates/live/{{target}}/latest.json?t=1234"},
      {"ftp://h.example/updates/x", "ftp://h.example/updates/live/x?t=1234"},
      {"https://[oops/updates/x", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = rewrite_update_endpoint(c.url, kUpdateChannelSegment, 1234);
    EXPECT_EQ(got, c.expected ? std::optional<std::string>(*c.expected) : std::nullopt) << c.url;
  }
}

TEST(UpdateEndpoint, OneStampForEveryEndpointAndHttpsOnly) {
  const auto& builtin = builtin_updater_settings();
  const auto updater = build_launcher_updater(builtin, kUpdateCheckTimeLimit, 1765600000123);
  ASSERT_TRUE(updater) << updater.error();
  EXPECT_EQ(updater->endpoints,
            (std::vector<std::string>{
                "https://cdn.tarvo.example/tarvo-launcher/updates/live/{{target}}/latest.json?t=1765600000123",
                "https://files.tarvo.example/tarvo-launcher/updates/live/{{target}}/latest.json?t=1765600000123"}));
  EXPECT_EQ(updater->limit, kUpdateCheckTimeLimit);

  // One http endpoint refuses the whole list.
  UpdaterSettings mixed{{"https://a.example/updates/x", "http://b.example/updates/x"}, builtin.pubkey, {}};
  EXPECT_EQ(build_launcher_updater(mixed, std::nullopt, 1).error(), kUpdaterNeedsHttps);

  // Nothing rewritable: the configured endpoints stay as they are, skipped ones dropped.
  UpdaterSettings broken{{"https://[oops/updates/x"}, builtin.pubkey, {}};
  EXPECT_EQ(build_launcher_updater(broken, std::nullopt, 1)->endpoints, broken.endpoints);
  UpdaterSettings partly{{"https://[oops/updates/x", "https://ok.example/updates/x"}, builtin.pubkey, {}};
  EXPECT_EQ(build_launcher_updater(partly, std::nullopt, 7)->endpoints,
            std::vector<std::string>{"https://ok.example/updates/live/x?t=7"});
}

TEST(UpdateEndpoint, TimeStampIsWholeMillisecondsAndZeroBefore1970) {
  test::FakeClock clock;
  clock.set_utc({1765600000, 123'999'999});
  EXPECT_EQ(update_time_stamp(clock), 1765600000123u);
  clock.set_utc({-5, 0});
  EXPECT_EQ(update_time_stamp(clock), 0u);
}

TEST(UpdateSettings, BuiltInKeyIsATwoLineMinisignKeyFile) {
  const auto& builtin = builtin_updater_settings();
  EXPECT_EQ(builtin.pubkey.size(), 152u);
  const auto file = core::base64_decode_strict(builtin.pubkey);
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key "));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_TRUE(builtin.extra_ca_file.empty());
}

TEST(VersionOrder, Table) {
  struct Case {
    std::string_view a, b;
    int order;
  };
  const Case cases[] = {
      {"0.1.24", "0.1.23", 1},
      {"0.1.23", "0.1.23", 0},
      {"0.1.22", "0.1.23", -1},
      {"0.10.0", "0.9.99", 1},
      {"0.1.24-rc.1", "0.1.23", 1},
      {"0.1.23-rc.9", "0.1.23", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
      {"1.0.0+build", "1.0.0", 1},
      {"1.0.0+1", "1.0.0+a", -1},
      {"1.0.0+2", "1.0.0+10", -1},
      {"1.0.0-rc.1+zzz", "1.0.0", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  for (std::string_view bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "v1.0.0", "1.0.0-a..b"}) {
    EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
  }
}

TEST(ReleaseDocument, PlatformEntryOrTopLevel) {
  const auto platforms = read_release_document(
      R"({"version":"0.2.0","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z","platforms":{
          "windows-x86_64":{"url":"https://x/w.exe","signature":"W"},
          "linux-x86_64":{"url":"https://x/l","signature":"L"}}})");
  ASSERT_TRUE(platforms);
  EXPECT_EQ(platforms->version, "0.2.0");
  EXPECT_EQ(platforms->notes, "Fixes");
  EXPECT_EQ(platforms->url, "https://x/l");
  EXPECT_EQ(platforms->signature, "L");

  const auto top = read_release_document(R"({"version":"0.2.0","url":"https://x/t","signature":"T"})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->notes, "");
  EXPECT_EQ(top->url, "https://x/t");

  for (std::string_view unreadable : {
           R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x/w","signature":"W"}},
               "url":"https://x/t","signature":"T"})",
           R"({"version":"0.2","url":"https://x/t","signature":"T"})",
           R"({"url":"https://x/t","signature":"T"})",
           R"({"version":"0.2.0","url":"https://x/t"})",
           R"({"version":"0.2.0","notes":5,"url":"https://x/t","signature":"T"})",
           R"(["0.2.0"])",
           "not json",
       }) {
    EXPECT_FALSE(read_release_document(unreadable)) << unreadable;
  }
}

class SignatureTest : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir other_dir;
  TempDir files;
  MinisignSigner signer{dir.path()};
  std::string package = std::string(100'000, 'x') + "the launcher";

  // The check reads the package from a file, as the install leaves it.
  std::expected<void, std::string> verify(std::string_view pubkey, std::string_view signature, std::string_view data,
                                          std::string_view version) {
    const auto path = files / ("package-" + std::to_string(++written_));
    test::write_file(path, data);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    auto result = verify_minisign(pubkey, signature, fd, version);
    ::close(fd);
    return result;
  }

 private:
  int written_ = 0;
};

TEST_F(SignatureTest, BothFormsOfTheRealSignerVerify) {
  EXPECT_TRUE(verify(signer.public_key_b64(), signer.sign_release("0.2.0", package), package, "0.2.0"));
  const std::string legacy = signer.sign_release("0.2.0", package, MinisignSigner::Form::Legacy);
  EXPECT_TRUE(verify(signer.public_key_b64(), legacy, package, "0.2.0"));
  EXPECT_TRUE(verify(signer.public_key_b64(), signer.sign_release("0.2.0", ""), "", "0.2.0"));
  // The token may stand anywhere among blanks and tabs.
  for (const std::string_view comment : {"version:0.2.0", "timestamp:1\tversion:0.2.0\tfile:TarvoLauncher",
                                         "build  version:0.2.0  "}) {
    EXPECT_TRUE(verify(signer.public_key_b64(), signer.sign(package, MinisignSigner::Form::Hashed, comment),
                                package, "0.2.0"))
        << comment;
  }
}

TEST_F(SignatureTest, EveryBadPartFails) {
  const MinisignSigner other(other_dir.path());
  const std::string good = signer.sign_release("0.2.0", package);
  std::string changed = package;
  changed[5000] ^= 1;
  const auto file = core::base64_decode_strict(good);
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  // The trusted comment is covered by the global signature.
  std::string other_comment = text;
  other_comment.replace(other_comment.find("timestamp:1"), 11, "timestamp:2");
  // A line that is cut short, and the whole file cut before its global signature.
  const std::size_t second_line = text.find('\n') + 1;
  std::string short_line = text;
  short_line.erase(second_line + 10, 4);
  const auto with_comment = [&](std::string_view comment) {
    return signer.sign(package, MinisignSigner::Form::Hashed, comment);
  };

  struct Case {
    std::string_view name;
    std::string pubkey, signature, data;
  };
  const Case cases[] = {
      {"one byte changed", signer.public_key_b64(), good, changed},
      {"legacy, one byte changed", signer.public_key_b64(),
       signer.sign_release("0.2.0", package, MinisignSigner::Form::Legacy), changed},
      {"signed by another key", signer.public_key_b64(), other.sign_release("0.2.0", package), package},
      {"truncated signature", signer.public_key_b64(), good.substr(0, good.size() / 2), package},
      {"truncated file", signer.public_key_b64(), test::base64_of(text.substr(0, text.rfind("trusted"))), package},
      {"short signature line", signer.public_key_b64(), test::base64_of(short_line), package},
      {"changed trusted comment", signer.public_key_b64(), test::base64_of(other_comment), package},
      {"not base64", signer.public_key_b64(), "%%%%", package},
      {"key not base64", "%%%%", good, package},
      {"empty key", "", good, package},
      // Genuine signatures that do not bind the package to the offered version.
      {"no version in the comment", signer.public_key_b64(), with_comment("timestamp:1 file:package"), package},
      {"another version", signer.public_key_b64(), signer.sign_release("0.1.0", package), package},
      {"a longer version", signer.public_key_b64(), signer.sign_release("0.2.0.1", package), package},
      {"a shorter version", signer.public_key_b64(), signer.sign_release("0.2", package), package},
      {"the version inside another token", signer.public_key_b64(), with_comment("oldversion:0.2.0"), package},
      {"the version without its key", signer.public_key_b64(), with_comment("0.2.0"), package},
      {"a key in other letters", signer.public_key_b64(), with_comment("Version:0.2.0"), package},
      // A token that only begins or only ends with the version.
      {"the version with a digit more", signer.public_key_b64(), with_comment("version:0.2.00"), package},
      {"the version after another sign", signer.public_key_b64(), with_comment("version:x0.2.0"), package},
  };
  for (const Case& c : cases) {
    const auto result = verify(c.pubkey, c.signature, c.data, "0.2.0");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), kSignatureFailed) << c.name;
  }
}

TEST(StagedProgram, PutInPlaceGivesTheNewBytesWithMode0755AndNoLeftovers) {
  TempDir dir;
  const auto program = dir / "TarvoLauncher";
  test::write_file(program, "old program");
  ::chmod(program.c_str(), 0700);
  const std::string bytes = std::string("\x7f" "ELF\0new", 8) + std::string(70'000, '\1');
  auto staged = StagedProgram::begin(program);
  ASSERT_TRUE(staged) << staged.error();
  // Private while it is written, beside the program.
  struct stat st {};
  ASSERT_EQ(::fstat(staged->fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(staged->path().parent_path(), dir.path());
  ASSERT_TRUE(staged->append(bytes.substr(0, 1000)));
  ASSERT_TRUE(staged->append(bytes.substr(1000)));
  EXPECT_EQ(test::read_file(program), "old program");
  ASSERT_TRUE(staged->put_in_place());
  EXPECT_EQ(test::read_file(program), bytes);
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(StagedProgram, AbandonedOrFailedLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  const auto program = dir / "TarvoLauncher";
  test::write_file(program, "old program");
  {
    auto staged = StagedProgram::begin(program);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->append("half a program"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  }
  EXPECT_EQ(test::read_file(program), "old program");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // A folder where the program should be: the rename cannot replace it.
  const auto blocked = dir / "blocked";
  std::filesystem::create_directories(blocked / "inside");
  auto staged = StagedProgram::begin(blocked);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(staged->append("new"));
  EXPECT_EQ(staged->put_in_place().error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

  EXPECT_EQ(StagedProgram::begin(dir / "missing" / "TarvoLauncher").error(), "No such file or directory (os error 2)");
}

// Two downloads at once (two launchers): the second's clean-up leaves the first's file alone,
// since the first holds it locked until it is put in place.
TEST(StagedProgram, ADownloadInProgressKeepsItsFileWhenAnotherBegins) {
  TempDir dir;
  const auto program = dir / "TarvoLauncher";
  test::write_file(program, "old program");
  auto first = StagedProgram::begin(program);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->append("first"));
  auto second = StagedProgram::begin(program);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->path(), first->path());
  ASSERT_TRUE(first->put_in_place());
  EXPECT_EQ(test::read_file(program), "first");
}

// ---- the clean-up's rules as an ordinary user meets them ---------------------------------

// A user id no account and no other process has: root's child takes it to judge as an ordinary
// user with no process of its own but those it starts.
uid_t unused_user_id() { return static_cast<uid_t>(0x7ff00000u + (static_cast<unsigned>(::getpid()) & 0xffffu)); }

// Starts a process that opens `name` for writing, makes itself non-dumpable (its /proc
// descriptors then read as root's, closed to its own user) and waits until `release` is closed.
// Its pid, or -1 when it did not get that far.
pid_t start_hidden_writer(const char* name, int& release) {
  int ready[2];
  int wait[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0) return -1;
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(ready[0]);
    ::close(wait[1]);
    const int fd = ::open(name, O_WRONLY | O_APPEND | O_CLOEXEC);
    const char ok = fd >= 0 && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 ? '1' : '0';
    (void)::write(ready[1], &ok, 1);
    char c;
    (void)::read(wait[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(wait[0]);
  release = wait[1];
  char ok = 0;
  const bool started = writer > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
  ::close(ready[0]);
  return started ? writer : -1;
}

// Whether a live process of this user other than `ours` hides its descriptors (non-dumpable),
// as another test of the suite run by the same user may for a moment: the clean-up then rightly
// keeps every file, and what it would judge alone is seen only once that process is gone. A user
// id of its own (root's child) never meets one.
bool another_hidden_process(pid_t ours) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == ::getpid() || pid == ours) continue;
    std::ifstream status("/proc/" + std::string(entry->d_name) + "/status");
    std::string line;
    bool mine = false;
    bool ended = false;
    while (std::getline(status, line)) {
      if (line.starts_with("State:")) ended = line.find('Z') != std::string::npos || line.find('X') != std::string::npos;
      if (line.starts_with("Uid:")) mine = std::stoul(line.substr(4)) == ::getuid();
    }
    if (!mine || ended) continue;
    DIR* fds = ::opendir(("/proc/" + std::string(entry->d_name) + "/fd").c_str());
    if (fds != nullptr) {
      ::closedir(fds);
    } else if (errno == EACCES) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// Runs the download's clean-up again while `kept` holds and another process of this user hides
// its descriptors: a wait for that process to end, bounded so that a test never hangs.
template <class Kept>
bool begin_alone(const char* program, Kept kept, pid_t ours = -1) {
  bool begun = StagedProgram::begin(program).has_value();
  for (int round = 0; begun && kept() && another_hidden_process(ours) && round < 600; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    begun = StagedProgram::begin(program).has_value();
  }
  return begun;
}

// In the current folder, as an ordinary user: what the clean-up before a download got wrong, or
// nothing.
std::string judge_clean_up_here() {
  const char* program = "TarvoLauncher";
  const char* hidden = ".TarvoLauncher.update-HiDe01";
  const char* abandoned = ".TarvoLauncher.update-AbAn01";
  for (const char* name : {program, hidden, abandoned}) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::string("cannot make ") + name;
    ::close(fd);
  }
  const auto exists = [](const char* name) { return ::access(name, F_OK) == 0; };

  // A writer of the player's whose descriptors cannot be read: what it holds is unknown, so the
  // files stay while it lives.
  int release = -1;
  const pid_t writer = start_hidden_writer(hidden, release);
  if (writer < 0) return "the non-dumpable writer did not start";
  if (!StagedProgram::begin(program)) return "the first download did not begin";
  const bool kept = exists(hidden);
  ::close(release);
  int status = 0;
  ::waitpid(writer, &status, 0);
  if (!kept) return "the file of a writer whose descriptors cannot be read was removed";
  // Ended, it leaves its file, and the abandoned one, to the next download; the processes of
  // other accounts, whose descriptors cannot be read either, cannot have opened them.
  if (!begin_alone(program, [&] { return exists(hidden) || exists(abandoned); })) {
    return "the second download did not begin";
  }
  if (exists(hidden) || exists(abandoned)) return "files no process holds were kept";

  // A process of the player's that has ended and was not waited for holds nothing.
  const int fd = ::open(abandoned, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string("cannot make ") + abandoned;
  ::close(fd);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  siginfo_t info{};
  if (ended < 0 || ::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT) != 0) {
    return "the ended process did not start";
  }
  const bool begun = begin_alone(program, [&] { return exists(abandoned); }, ended);
  const bool removed = !exists(abandoned);
  ::waitpid(ended, &status, 0);
  if (!begun) return "the third download did not begin";
  if (!removed) return "a file no live process holds was kept beside an ended process of the player";
  return {};
}

// The clean-up's rules for a process of the player's whose descriptors cannot be read and for
// one that ended are met only by an ordinary user: root reads every process's descriptors. So
// they are judged in a child that runs as one whoever runs the suite: root's child drops to a
// user id of its own, any other runs as it is.
TEST(StagedProgram, TheCleanUpJudgesWritersItCannotSeeAndEndedProcessesAsAnOrdinaryUser) {
  TempDir dir;
  const std::filesystem::path folder = dir / "program";
  std::filesystem::create_directory(folder);
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? unused_user_id() : ::geteuid();
  if (root) {
    ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  int answer[2];
  ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    std::string said;
    if (::chdir(folder.c_str()) != 0) {
      said = "cannot enter the folder";
    } else if (root && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0 ||
                        ::setuid(0) == 0 || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)) {
      // A change of user makes a process non-dumpable; an ordinary user's program is not.
      said = "cannot drop to an ordinary user";
    } else {
      said = judge_clean_up_here();
    }
    (void)::write(answer[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string said;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(answer[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(got));
  ::close(answer[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the judging child ended with " << status;
  EXPECT_EQ(said, "") << "judged as user " << user;
}

// The Ed25519 check over blocks answers as libsodium's check over the whole message does: for
// genuine signatures and for each kind of forgery, whatever the block size.
TEST(Ed25519Blocks, AgreesWithLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> other_pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> other_sk{};
  crypto_sign_keypair(other_pk.data(), other_sk.data());

  std::vector<std::uint8_t> message(200'003);
  randombytes_buf(message.data(), message.size());
  std::array<std::uint8_t, crypto_sign_BYTES> good{};
  crypto_sign_detached(good.data(), nullptr, message.data(), message.size(), sk.data());

  // S + L, the same signature written with a scalar past the group order.
  constexpr std::array<std::uint8_t, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  auto wide_s = good;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += wide_s[32 + i] + kOrder[i];
    wide_s[32 + i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  auto changed_r = good;
  changed_r[3] ^= 0x40;
  auto changed_s = good;
  changed_s[40] ^= 0x01;
  auto changed_message = message;
  changed_message[123'456] ^= 0x80;
  // A small-order point (the identity) as R.
  auto identity_r = good;
  std::fill_n(identity_r.begin(), 32, 0);
  identity_r[0] = 1;

  struct Case {
    std::string_view name;
    std::array<std::uint8_t, 64> signature;
    std::array<std::uint8_t, 32> key;
    const std::vector<std::uint8_t>* data;
  };
  const Case cases[] = {
      {"genuine", good, pk, &message},
      {"another key", good, other_pk, &message},
      {"message changed", good, pk, &changed_message},
      {"R changed", changed_r, pk, &message},
      {"S changed", changed_s, pk, &message},
      {"S past the order", wide_s, pk, &message},
      {"R the identity", identity_r, pk, &message},
  };
  for (const Case& c : cases) {
    const bool whole = crypto_sign_verify_detached(c.signature.data(), c.data->data(), c.data->size(), c.key.data()) == 0;
    EXPECT_EQ(whole, c.name == "genuine") << c.name;
    for (const std::size_t block : {std::size_t{1} << 16, std::size_t{7}}) {
      const MessageBlocks blocks = [&](const std::function<void(std::span<const std::uint8_t>)>& take) {
        for (std::size_t at = 0; at < c.data->size(); at += block) {
          take(std::span(*c.data).subspan(at, std::min(block, c.data->size() - at)));
        }
        return true;
      };
      EXPECT_EQ(verify_ed25519_blocks(c.signature, c.key, blocks), whole) << c.name << ", blocks of " << block;
    }
  }
}

}  // namespace
}  // namespace tarvo::launcher
