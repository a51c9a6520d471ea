// The two self-update commands against a real TLS server on 127.0.0.1 whose CA the updater
// trusts as its extra CA file, with packages signed by the real minisign.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "http_server.hpp"
#include "minisign_signer.hpp"
#include "tarvo/testing/recording_app.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"
#include "tarvo/platform/process.hpp"
#include "test_ca.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

using test::HttpServer;
using test::MinisignSigner;
using test::Reply;
using test::TempDir;
using namespace std::chrono_literals;

constexpr std::string_view kDocPath = "/tarvo-launcher/updates/live/linux/latest.json";
constexpr std::string_view kPackagePath = "/packages/TarvoLauncher";

struct Event {
  std::string name;
  std::string payload;
};

class SelfUpdateFlow : public ::testing::Test {
 protected:
  TempDir certs;
  test::TestCa ca = test::make_test_ca(certs.path());
  HttpServer server{ca.server};
  TempDir keys;
  MinisignSigner signer{keys.path()};
  TempDir work;
  std::filesystem::path program = work / "TarvoLauncher";
  std::string package = make_package(300'000);
  std::vector<Event> events;
  std::vector<std::filesystem::path> restarts;

  void SetUp() override {
    test::write_file(program, "old program");
    ::chmod(program.c_str(), 0700);
  }

  static std::string make_package(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    return bytes;
  }

  std::string endpoint() const { return server.url() + "/tarvo-launcher/updates/{{target}}/latest.json"; }

  SelfUpdateContext context() {
    SelfUpdateContext c;
    c.settings = UpdaterSettings{{endpoint()}, signer.public_key_b64(), ca.ca_certificate};
    c.running_version = "0.1.23";
    c.send_event = [this](std::string_view name, std::string_view payload) {
      events.push_back({std::string(name), std::string(payload)});
    };
    c.restart = [this](const std::filesystem::path& path) -> std::expected<void, std::string> {
      restarts.push_back(path);
      return {};
    };
    c.program = program;
    return c;
  }

  // A release document offering `version` with the package at `url` and `signature`.
  void publish(std::string_view version, std::string signature, std::string url = {},
               std::string_view extra = R"("notes":"Faster start",)") {
    if (url.empty()) url = server.url() + std::string(kPackagePath);
    server.put(std::string(kDocPath), std::string(R"({"version":")") + std::string(version) + "\"," +
                                          std::string(extra) + R"("pub_date":"2026-12-01T10:00:00Z","platforms":{)" +
                                          R"("linux-x86_64":{"url":")" + url + R"(","signature":")" + signature +
                                          R"("}}})");
  }

  void expect_program_unchanged() {
    EXPECT_EQ(test::read_file(program), "old program");
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(restarts.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()), {}), 1);
  }
};

// Another process holding an exclusive lock on `file`, as a download in progress holds its
// temporary file: flock(1) takes the lock, then prints a line and waits. Or, `unlocked`, one that
// writes to the file without the lock and keeps it open.
class LockHolder {
 public:
  enum Kind { locked, unlocked };
  explicit LockHolder(const std::filesystem::path& file, Kind kind = locked) {
    std::vector<std::string> argv = {"/usr/bin/flock", "--close", file.string(), "/bin/sh", "-c",
                                     "echo held; exec sleep 600"};
    if (kind == unlocked) argv = {"/bin/sh", "-c", R"(exec 3>>"$0"; echo " part" >&3; echo held; exec sleep 600)", file.string()};
    auto spawned = platform::ProcessOps::system().spawn(platform::SpawnRequest{
        .argv = argv,
        .null_stdin = true,
        .pipe_stdout = true,
        .close_other_fds = true,
        .own_process_group = true});
    if (!spawned) throw std::runtime_error("flock: " + spawned.error().text());
    child_ = std::move(*spawned);
    pollfd ready{child_.stdout_pipe.get(), POLLIN, 0};
    char line[8] = {};
    if (::poll(&ready, 1, 30'000) != 1 || ::read(child_.stdout_pipe.get(), line, sizeof line) != 5) {
      kill();
      throw std::runtime_error("flock did not take the lock within 30 s");
    }
  }
  ~LockHolder() { kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Ends it with SIGKILL, as a download killed part-way ends.
  void kill() {
    if (!child_.pidfd.ok()) return;
    (void)platform::ProcessOps::system().kill_group(child_.pid);
    (void)platform::ProcessOps::system().wait_exit(child_.pidfd.get(), 30s, platform::Reap::yes);
    child_.pidfd.reset();
  }

 private:
  platform::SpawnedProcess child_;
};

// A process of the player that made itself non-dumpable, as agents that keep secrets do, writing
// to `file` and keeping it open: its /proc descriptors read as root's and are closed to the
// player. Forked; the child calls only what is safe after a fork.
class UndumpableWriter {
 public:
  explicit UndumpableWriter(const std::filesystem::path& file) {
    const std::string path = file.string();
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    child_ = ::fork();
    if (child_ == 0) {
      // Only this end of each pipe: the release comes as the end of the file.
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const bool writing = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && fd >= 0 && ::write(fd, " part\n", 6) == 6;
      const char ok = writing ? '1' : '0';
      (void)::write(ready[1], &ok, 1);
      char c;
      (void)::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    const bool writing = child_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
    if (!writing) {
      kill();
      throw std::runtime_error("the non-dumpable writer did not start");
    }
  }
  ~UndumpableWriter() { kill(); }
  UndumpableWriter(const UndumpableWriter&) = delete;
  UndumpableWriter& operator=(const UndumpableWriter&) = delete;

  // Ends it; its file is no one's then.
  void kill() {
    if (release_ >= 0) ::close(std::exchange(release_, -1));
    int status = 0;
    if (child_ > 0) ::waitpid(std::exchange(child_, -1), &status, 0);
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
};

TEST_F(SelfUpdateFlow, OnlyAHigherVersionIsOffered) {
  struct Case {
    std::string_view version;
    bool offered;
  };
  for (const Case c : {Case{"0.1.23", false}, Case{"0.1.22", false}, Case{"0.1.23-rc.9", false},
                       Case{"0.1.23+build.5", true}, Case{"0.1.24-rc.1", true}, Case{"0.2.0", true}}) {
    publish(c.version, signer.sign_release(c.version, package));
    const auto checked = launcher_check_update(context());
    ASSERT_TRUE(checked) << checked.error();
    if (c.offered) {
      ASSERT_TRUE(*checked) << c.version;
      EXPECT_EQ(to_json(**checked), R"({"version":")" + std::string(c.version) + R"(","notes":"Faster start"})");
    } else {
      EXPECT_FALSE(*checked) << c.version;
      const auto installed = launcher_install_update(context());
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_FALSE(*installed) << c.version;
    }
  }
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(server.count(kPackagePath), 0u);
  expect_program_unchanged();
}

TEST_F(SelfUpdateFlow, CheckRequestCarriesChannelStampAndJsonAccept) {
  publish("0.2.0", signer.sign_release("0.2.0", package), {}, "");
  const auto checked = launcher_check_update(context());
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ((*checked)->notes, "");
  const auto requests = server.requests(kDocPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].target.starts_with(std::string(kDocPath) + "?t=")) << requests[0].target;
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(SelfUpdateFlow, EndpointsAreTriedInOrder) {
  HttpServer first(ca.server);
  auto c = context();
  c.settings.endpoints = {first.url() + "/tarvo-launcher/updates/{{target}}/latest.json", endpoint()};
  publish("0.2.0", signer.sign_release("0.2.0", package));

  // Missing (404) and unreadable documents pass on to the next endpoint.
  for (const std::string body : {"", R"({"version":"0.2.0"})"}) {
    if (!body.empty()) first.put(std::string(kDocPath), body);
    const auto checked = launcher_check_update(c);
    ASSERT_TRUE(checked && *checked) << (checked ? "null" : checked.error());
    EXPECT_EQ((*checked)->version, "0.2.0");
  }
  // 204 on the first endpoint: no update, the second is not asked.
  const std::size_t asked = server.count(kDocPath);
  first.always(std::string(kDocPath), Reply::status(204));
  const auto none = launcher_check_update(c);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(server.count(kDocPath), asked);
}

TEST_F(SelfUpdateFlow, FailureTextWhenEveryEndpointFails) {
  // The last endpoint answered with something unreadable.
  server.put(std::string(kDocPath), R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
  EXPECT_EQ(launcher_check_update(context()).error(), kNoReleaseDocument);

  // The last endpoint failed in transport: the client's text.
  auto c = context();
  server.always(std::string(kDocPath), Reply::hang_up());
  const auto failed = launcher_check_update(c);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error(), kNoReleaseDocument);
  EXPECT_FALSE(failed.error().empty());
}

TEST_F(SelfUpdateFlow, HttpEndpointOrPackageIsRefusedWithoutARequest) {
  HttpServer plain;
  plain.put(std::string(kDocPath), "{}");
  plain.put(std::string(kPackagePath), package);
  auto c = context();
  c.settings.endpoints = {endpoint(), plain.url() + "/tarvo-launcher/updates/{{target}}/latest.json"};
  EXPECT_EQ(launcher_check_update(c).error(), kUpdaterNeedsHttps);
  EXPECT_EQ(launcher_install_update(c).error(), kUpdaterNeedsHttps);
  EXPECT_EQ(server.requests().size(), 0u);

  publish("0.2.0", signer.sign_release("0.2.0", package), plain.url() + std::string(kPackagePath));
  EXPECT_EQ(launcher_install_update(context()).error(), kUpdaterNeedsHttps);
  EXPECT_EQ(plain.requests().size(), 0u);
  EXPECT_TRUE(events.empty());
  expect_program_unchanged();
}

TEST_F(SelfUpdateFlow, RedirectsAreFollowedOnlyToHttps) {
  HttpServer plain;
  plain.put(std::string(kPackagePath), package);
  publish("0.2.0", signer.sign_release("0.2.0", package), server.url() + "/moved");
  server.always("/moved", Reply::redirect(plain.url() + std::string(kPackagePath)));
  const auto refused = launcher_install_update(context());
  ASSERT_FALSE(refused);
  EXPECT_EQ(plain.requests().size(), 0u);
  expect_program_unchanged();

  server.put(std::string(kPackagePath), package);
  server.always("/moved", Reply::redirect(std::string(kPackagePath)));
  const auto installed = launcher_install_update(context());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::read_file(program), package);
}

TEST_F(SelfUpdateFlow, ARedirectsOwnLengthDoesNotLimitTheDownload) {
  // The redirect announces an empty body and the package's answer comes after a silence: the
  // whole-download limit is reckoned from the package's length, not the redirect's.
  server.put(std::string(kPackagePath), package);
  publish("0.2.0", signer.sign_release("0.2.0", package), server.url() + "/moved");
  server.always("/moved", Reply::redirect(std::string(kPackagePath)));
  server.script(std::string(kPackagePath), {Reply::serve().stall_before(1500ms)});
  auto c = context();
  c.bounds.min_speed = 1;
  c.bounds.speed_window = 0ms;  // no windows: the whole-download limit alone
  const auto installed = launcher_install_update(c);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::read_file(program), package);
}

TEST_F(SelfUpdateFlow, CertificateOfAnotherCaIsRefused) {
  TempDir other_certs;
  const test::TestCa other = test::make_test_ca(other_certs.path());
  publish("0.2.0", signer.sign_release("0.2.0", package));
  auto c = context();
  c.settings.extra_ca_file = other.ca_certificate;
  const auto failed = launcher_check_update(c);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("certificate"), std::string::npos) << failed.error();
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(SelfUpdateFlow, DocumentRequestsHaveATimeLimitInTheInstallToo) {
  // A server that keeps quiet after the request, or after the head, or trickles its document
  // too slowly to trip the stall time-out: the check and the install's own check both end.
  server.put(std::string(kPackagePath), package);
  publish("0.2.0", signer.sign_release("0.2.0", package));
  auto c = context();
  c.check_time_limit = 300ms;
  for (const Reply& reply : {Reply::serve().stall_before(3s), Reply::serve().stall_after(10, 3s),
                             Reply::serve().throttle(40)}) {
    server.script(std::string(kDocPath), {reply, reply});
    const auto late = launcher_check_update(c);
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();
    const auto installed = launcher_install_update(c);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("timed out"), std::string::npos) << installed.error();
  }
  EXPECT_EQ(server.count(kPackagePath), 0u);
  EXPECT_TRUE(events.empty());
  expect_program_unchanged();

  // Within the limit the install goes on.
  const auto installed = launcher_install_update(c);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::read_file(program), package);
}

TEST_F(SelfUpdateFlow, StalledPackageFails) {
  // No time limit of the whole download, but receiving nothing for the stall time-out ends it,
  // before the head or inside the body.
  publish("0.2.0", signer.sign_release("0.2.0", package));
  server.put(std::string(kPackagePath), package);
  auto c = context();
  c.bounds.stall_timeout = 1s;
  for (const Reply& reply : {Reply::serve().stall_before(10s), Reply::serve().stall_after(100'000, 10s)}) {
    server.script(std::string(kPackagePath), {reply});
    const auto installed = launcher_install_update(c);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("too slow"), std::string::npos) << installed.error();
    expect_program_unchanged();
  }
  // A failure status ends the download at its head, however its body goes on.
  server.script(std::string(kPackagePath), {Reply::status(500, std::string(1000, 'e')).stall_after(10, 10s)});
  const auto failed = launcher_install_update(c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Download request failed with status: `500 Internal Server Error`");
  expect_program_unchanged();
}

TEST_F(SelfUpdateFlow, DownloadsThatMakeTooLittleProgressEnd) {
  // Each trickle below would end by itself within about 30 s, so a bound that does not hold
  // shows as a success or a wrong text, never as a hang.
  publish("0.2.0", signer.sign_release("0.2.0", package));
  server.put(std::string(kPackagePath), package);
  auto slow = context();
  slow.check_time_limit = 60s;
  slow.bounds.min_speed = 50'000;
  slow.bounds.speed_window = 2s;

  // A release document or a package that arrives, but at a fifth of the least speed.
  server.script(std::string(kDocPath), {Reply::serve().throttle(20)});
  const auto checked = launcher_check_update(slow);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "The release document arrived slower than 50000 bytes per second over 2 seconds");
  server.script(std::string(kPackagePath), {Reply::serve().throttle(10'000)});
  const auto trickled = launcher_install_update(slow);
  ASSERT_FALSE(trickled);
  EXPECT_EQ(trickled.error(), "The update package arrived slower than 50000 bytes per second over 2 seconds");
  expect_program_unchanged();

  // Fast enough in every window, announced or not, but longer than the whole download may take.
  auto capped = context();
  capped.bounds.min_speed = 1000;
  capped.bounds.speed_window = 2s;
  capped.bounds.max_download_time = 3s;
  for (const Reply& reply : {Reply::serve().throttle(60'000), Reply::serve().throttle(60'000).without_length()}) {
    server.script(std::string(kPackagePath), {reply});
    const auto long_download = launcher_install_update(capped);
    ASSERT_FALSE(long_download);
    EXPECT_EQ(long_download.error(), "The update package did not arrive within 3 seconds");
    expect_program_unchanged();
  }

  // Nothing is left over: the next install, at full speed, goes through under the same bounds.
  const auto installed = launcher_install_update(slow);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::read_file(program), package);
}

TEST_F(SelfUpdateFlow, EndlessOrOverlongAnswersFailAtTheirLimit) {
  constexpr std::uint64_t kLimit = 1'048'576;
  auto c = context();
  c.bounds.max_package = kLimit;
  c.bounds.max_document = 2000;
  publish("0.2.0", signer.sign_release("0.2.0", package));
  const std::string too_large = "The update package is larger than " + std::to_string(kLimit) + " bytes";
  struct Case {
    std::string_view name;
    Reply reply;
    std::string text;
  };
  const Case cases[] = {
      {"endless, no length", Reply::endless(), too_large},
      {"endless, announced too long", Reply::endless(kLimit + 1), too_large},
      // Read up to its announced length only: those bytes are not the signed package.
      {"endless, announced short", Reply::endless(1000), std::string(kSignatureFailed)},
  };
  for (const Case& c_ : cases) {
    events.clear();
    server.script(std::string(kPackagePath), {c_.reply});
    const auto installed = launcher_install_update(c);
    ASSERT_FALSE(installed) << c_.name;
    EXPECT_EQ(installed.error(), c_.text) << c_.name;
    // Nothing past the limit was kept.
    if (!events.empty()) {
      const std::string& last = events.back().payload;
      const std::uint64_t downloaded = std::stoull(last.substr(last.find(':') + 1));
      EXPECT_LE(downloaded, c_.name == "endless, announced short" ? 1000u : kLimit) << c_.name;
    }
    if (c_.name == "endless, announced too long") {
      EXPECT_TRUE(events.empty());
    }
    expect_program_unchanged();
  }

  // A release document past its limit is no readable document; the size is the failure.
  server.always(std::string(kDocPath), Reply::endless());
  const auto checked = launcher_check_update(c);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "The release document is larger than 2000 bytes");
}

TEST_F(SelfUpdateFlow, GoodPackageReplacesTheProgramAndAsksForTheRestart) {
  for (const auto& [reply, total] : {std::pair{Reply::serve(), std::to_string(package.size())},
                                     std::pair{Reply::serve().without_length(), std::string("null")}}) {
    events.clear();
    restarts.clear();
    test::write_file(program, "old program");
    publish("0.2.0", signer.sign_release("0.2.0", package));
    server.put(std::string(kPackagePath), package);
    server.script(std::string(kPackagePath), {reply});
    const auto installed = launcher_install_update(context());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(*installed);

    EXPECT_EQ(test::read_file(program), package);
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(restarts, std::vector<std::filesystem::path>{program});

    ASSERT_FALSE(events.empty());
    std::uint64_t last = 0;
    for (const Event& e : events) {
      EXPECT_EQ(e.name, "launcher-update-progress");
      const std::string prefix = R"({"downloaded":)";
      ASSERT_TRUE(e.payload.starts_with(prefix)) << e.payload;
      const std::uint64_t downloaded = std::stoull(e.payload.substr(prefix.size()));
      EXPECT_GE(downloaded, last);
      last = downloaded;
      EXPECT_EQ(e.payload, prefix + std::to_string(downloaded) + R"(,"total":)" + total + "}");
    }
    EXPECT_EQ(last, package.size());
    const auto got = server.requests(kPackagePath);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().header("Accept"), "application/octet-stream");
  }
}

TEST_F(SelfUpdateFlow, RefusedPackagesLeaveTheProgramAlone) {
  TempDir other_keys;
  const MinisignSigner other(other_keys.path());
  std::string changed = package;
  changed[123'456] ^= 0x20;
  const std::string old_package = make_package(250'000);
  const std::string good = signer.sign_release("0.2.0", package);
  struct Case {
    std::string_view name;
    std::string served, signature;
    std::string text;
  };
  const Case cases[] = {
      {"one byte changed", changed, good, std::string(kSignatureFailed)},
      {"another key", package, other.sign_release("0.2.0", package), std::string(kSignatureFailed)},
      {"truncated signature", package, good.substr(0, 100), std::string(kSignatureFailed)},
      // Genuine signatures of the publisher's key that do not name the offered version: an
      // older package replayed under a newer document, another release's signature, and one
      // made without a version.
      {"replayed older package", old_package, signer.sign_release("0.1.0", old_package),
       std::string(kSignatureFailed)},
      {"signed for another version", package, signer.sign_release("0.3.0", package), std::string(kSignatureFailed)},
      {"signed without a version", package, signer.sign(package), std::string(kSignatureFailed)},
      {"missing package", {}, good, "Download request failed with status: `404 Not Found`"},
  };
  for (const Case& c : cases) {
    publish("0.2.0", c.signature);
    if (c.served.empty()) {
      server.always(std::string(kPackagePath), Reply::status(404, "gone"));
    } else {
      server.put(std::string(kPackagePath), c.served);
    }
    const auto installed = launcher_install_update(context());
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.text) << c.name;
    expect_program_unchanged();
  }
}

// A download killed part-way leaves its temporary file beside the program. The next update
// removes those files, but not one that a download in progress holds, nor one a process of the
// player still writes (also when its descriptors cannot be read), nor anything else.
TEST_F(SelfUpdateFlow, TheNextUpdateRemovesWhatKilledDownloadsLeft) {
  const auto beside = [&](std::string_view name) { return work / std::string(name); };
  const std::vector<std::filesystem::path> abandoned = {beside(".TarvoLauncher.update-a1B2c3"),
                                                        beside(".TarvoLauncher.update-ZZ9zz9")};
  for (const auto& file : abandoned) test::write_file(file, make_package(200'000));
  const std::vector<std::filesystem::path> others = {
      beside(".TarvoLauncher.update-abc"),    beside(".TarvoLauncher.update-abcdefg"),
      beside(".TarvoLauncher.update-a.b_c3"), beside(".Other.update-a1B2c3"),
      beside("TarvoLauncher.update-a1B2c3"),  beside(".TarvoLauncher.update-a1B2c3.keep")};
  for (const auto& file : others) test::write_file(file, "keep");
  const auto folder = beside(".TarvoLauncher.update-folder");
  std::filesystem::create_directory(folder);
  const auto link = beside(".TarvoLauncher.update-link01");
  test::write_file(keys / "linked", "keep");
  std::filesystem::create_symlink(keys / "linked", link);
  const auto held = beside(".TarvoLauncher.update-HeLd01");
  test::write_file(held, "in progress");
  LockHolder holder(held);
  const auto written = beside(".TarvoLauncher.update-WrIt01");
  test::write_file(written, "in progress");
  LockHolder writer(written, LockHolder::unlocked);

  publish("0.2.0", signer.sign_release("0.2.0", package));
  server.put(std::string(kPackagePath), package);
  auto installed = launcher_install_update(context());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::read_file(program), package);
  for (const auto& file : abandoned) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  for (const auto& file : others) EXPECT_EQ(test::read_file(file), "keep") << file;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(test::read_file(link), "keep");
  EXPECT_EQ(test::read_file(held), "in progress");
  EXPECT_EQ(test::read_file(written), "in progress part\n");

  // Killed, the holder and the writer leave their files to the next update.
  holder.kill();
  writer.kill();
  publish("0.3.0", signer.sign_release("0.3.0", package));
  installed = launcher_install_update(context());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(std::filesystem::exists(held));
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  // A writer of the player's that made itself non-dumpable has descriptors no one but root may
  // read: while it lives, what it may hold is unknown, and the file stays.
  const auto hidden = beside(".TarvoLauncher.update-HiDe01");
  test::write_file(hidden, "in progress");
  UndumpableWriter hidden_writer(hidden);
  publish("0.4.0", signer.sign_release("0.4.0", package));
  installed = launcher_install_update(context());
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_TRUE(std::filesystem::exists(hidden)) << "the file of a writer whose descriptors cannot be read was removed";
  EXPECT_EQ(test::read_file(hidden), "in progress part\n");
  hidden_writer.kill();
  publish("0.5.0", signer.sign_release("0.5.0", package));
  installed = launcher_install_update(context());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(std::filesystem::exists(hidden));
}

TEST_F(SelfUpdateFlow, TheLaunchersContextSendsProgressToEveryWindowAndIgnoresFailedSends) {
  auto app = std::make_shared<RecordingApp>();
  app->fail(AppCallKind::Emit, "no window to send to");
  const SelfUpdateContext launcher = launcher_update_context(app, {"TarvoLauncher"}, {});
  EXPECT_EQ(launcher.settings.endpoints, builtin_updater_settings().endpoints);
  EXPECT_EQ(launcher.settings.pubkey, builtin_updater_settings().pubkey);
  EXPECT_EQ(launcher.running_version, "0.1.23");
  EXPECT_EQ(launcher.check_time_limit, 8000ms);
  EXPECT_EQ(launcher.bounds.connect_timeout, 6000ms);
  EXPECT_EQ(launcher.bounds.stall_timeout, 20000ms);
  EXPECT_EQ(launcher.bounds.min_speed, 1024u);
  EXPECT_EQ(launcher.bounds.speed_window, 30s);
  EXPECT_EQ(launcher.bounds.max_download_time, 1h);
  EXPECT_EQ(launcher.bounds.max_document, 1'048'576u);
  EXPECT_EQ(launcher.bounds.max_package, 536'870'912u);
  EXPECT_TRUE(launcher.program.empty());

  auto c = context();
  c.send_event = launcher.send_event;
  publish("0.2.0", signer.sign_release("0.2.0", package));
  server.put(std::string(kPackagePath), package);
  const auto installed = launcher_install_update(c);
  ASSERT_TRUE(installed) << installed.error();
  const auto calls = app->calls();
  ASSERT_FALSE(calls.empty());
  for (const AppCall& call : calls) {
    EXPECT_EQ(call.kind, AppCallKind::Emit);
    EXPECT_EQ(call.event, "launcher-update-progress");
  }
  EXPECT_EQ(calls.back().payload, R"({"downloaded":300000,"total":300000})");
  EXPECT_EQ(test::read_file(program), package);
}

TEST(RestartProgram, CleansUpThenRunsTheProgramWithTheOriginalArguments) {
  TempDir dir;
  const auto out = dir / "out";
  const auto marker = dir / "cleaned";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::vector<std::string> args{"TarvoLauncher", "-c", "printf '%s|' \"$0\" \"$@\" > " + out.string(),
                                        "--minimized", "two words"};
    restart_program("/bin/sh", args, [&] { ::close(::open(marker.c_str(), O_CREAT | O_WRONLY, 0600)); });
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(test::read_file(out), "--minimized|two words|");

  bool cleaned = false;
  EXPECT_EQ(restart_program(dir / "missing", {"x"}, [&] { cleaned = true; }), "No such file or directory (os error 2)");
  EXPECT_TRUE(cleaned);
}

}  // namespace
}  // namespace tarvo::launcher
