// Download locations, remote path rules and the local folder source.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <numeric>

#include "tarvo/core/remote.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

using test::TempDir;

struct PathCase {
  std::string path;
  bool accepted;
};

TEST(RemotePath, OnlyEscapesAndSeparatorsAreRefused) {
  const PathCase cases[] = {
      {"games/mirandel/channel.json", true},
      {"a//b", true},            // two slashes in a row
      {"a/b/", true},            // trailing slash
      {"a b/%20?#x", true},      // blanks and URL characters are not looked at
      {"...", true},             // only "." and ".." are special
      {"a/.hidden", true},
      {"", false},
      {"/a/b", false},
      {"a\\b", false},
      {".", false},
      {"a/./b", false},
      {"..", false},
      {"a/../b", false},
      {"a/..", false},
  };
  for (const auto& c : cases) {
    const auto r = check_remote_path(c.path);
    EXPECT_EQ(r.has_value(), c.accepted) << c.path;
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
      EXPECT_EQ(r.error().detail(), "bad remote path '" + c.path + "'");
    }
  }
}

struct Collected {
  std::vector<std::int64_t> deltas;
  ProgressDelta callback() {
    return [this](std::int64_t d) { deltas.push_back(d); };
  }
};

TEST(LocalFolderSource, ReadsAFileAndReportsItsLengthOnce) {
  TempDir dir;
  test::write_file(dir / "games/g/file.bin", "twelve bytes");
  LocalFolderSource source(dir.path());
  TransferControl control;
  Collected progress;

  // The no-cache flag changes nothing for a folder.
  for (const bool no_cache : {false, true}) {
    progress.deltas.clear();
    auto bytes = source.fetch("games/g/file.bin", no_cache, control, progress.callback());
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_EQ(test::text_of(*bytes), "twelve bytes");
    EXPECT_EQ(progress.deltas, (std::vector<std::int64_t>{12}));
  }
  auto empty_progress = source.fetch("games/g/file.bin", false, control, ProgressDelta{});
  EXPECT_TRUE(empty_progress);
  EXPECT_EQ(source.describe(), dir.path().string());
}

TEST(LocalFolderSource, MissingFilesLookLikeA404WithTheLocalPath) {
  TempDir dir;
  test::write_file(dir / "plain-file", "x");
  LocalFolderSource source(dir.path());
  TransferControl control;
  // A missing file, a missing folder on the way, and a file where a folder should be.
  for (const std::string path : {"missing.bin", "no/such/folder.bin", "plain-file/below"}) {
    Collected progress;
    auto bytes = source.fetch(path, false, control, progress.callback());
    ASSERT_FALSE(bytes) << path;
    EXPECT_EQ(bytes.error().kind(), ErrorKind::HttpStatus);
    EXPECT_EQ(bytes.error().status(), 404);
    EXPECT_EQ(bytes.error().url(), (dir.path() / path).string());
    EXPECT_TRUE(progress.deltas.empty());
  }
}

TEST(LocalFolderSource, OtherReadFailuresAreIo) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a-folder");
  LocalFolderSource source(dir.path());
  TransferControl control;
  auto bytes = source.fetch("a-folder", false, control, {});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind(), ErrorKind::Io);
  EXPECT_EQ(bytes.error().op(), "read");
  EXPECT_EQ(bytes.error().path(), (dir / "a-folder").string());
}

TEST(LocalFolderSource, ReadsOnlyRegularFilesWithinTheExpectedSize) {
  TempDir dir;
  test::write_file(dir / "ten.bin", "0123456789");
  std::filesystem::create_directories(dir / "a-folder");
  // A pipe nobody writes to would block a plain open forever; a device never ends.
  ASSERT_EQ(::mkfifo((dir / "a-pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zeros");
  // 20 GiB that take no disk space: refused by its size, not by running out of memory.
  {
    const int fd = ::open((dir / "sparse.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{20} << 30), 0);
    ::close(fd);
  }
  LocalFolderSource source(dir.path());
  TransferControl control;
  struct Case {
    std::string path;
    std::uint64_t at_most;
    std::string result;  // the bytes, or the error's display text with {dir} for the folder
  };
  const Case cases[] = {
      {"ten.bin", kAnySize, "0123456789"},
      {"ten.bin", 10, "0123456789"},
      {"ten.bin", 9, "downloaded data failed its integrity check ({dir}/ten.bin is larger than the expected 9 bytes)"},
      {"a-folder", kAnySize, "could not read {dir}/a-folder: Is a directory (os error 21)"},
      {"a-pipe", kAnySize, "could not read {dir}/a-pipe: not a regular file"},
      {"zeros", kAnySize, "could not read {dir}/zeros: not a regular file"},
      {"sparse.bin", kAnySize, "invalid data: {dir}/sparse.bin is larger than 536870912 bytes"},
      {"sparse.bin", 100, "downloaded data failed its integrity check ({dir}/sparse.bin is larger than the expected "
                          "100 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " at most " + std::to_string(c.at_most));
    Collected progress;
    auto bytes = source.fetch(c.path, false, control, progress.callback(), c.at_most);
    std::string want = c.result;
    if (const auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir.path().string());
    if (bytes) {
      EXPECT_EQ(test::text_of(*bytes), want);
      EXPECT_LE(bytes->capacity(), 10u);
      EXPECT_EQ(progress.deltas, (std::vector<std::int64_t>{10}));
    } else {
      EXPECT_EQ(bytes.error().display(), want);
      EXPECT_TRUE(progress.deltas.empty());
    }
  }
}

TEST(LocalFolderSource, PathRulesComeBeforeTheCancelFlagWhichComesBeforeReading) {
  TempDir dir;
  test::write_file(dir / "file.bin", "data");
  LocalFolderSource source(dir.path());
  TransferControl control;
  control.cancel();
  Collected progress;

  auto bad = source.fetch("../file.bin", false, control, progress.callback());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid data: bad remote path '../file.bin'");

  // Cancelled even for a file that exists and for one that does not: nothing is read.
  for (const std::string path : {"file.bin", "missing.bin"}) {
    auto r = source.fetch(path, false, control, progress.callback());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
  }
  EXPECT_TRUE(progress.deltas.empty());
}

// What open_download_source made of a location text.
struct Opened {
  std::vector<std::string> mirrors;         // a mirror source
  std::optional<std::string> folder;        // a local folder source
  std::optional<std::string> error;         // its display text
};

Opened open(std::string_view text, std::uint32_t attempts = 6, std::uint32_t* attempts_out = nullptr) {
  auto source = open_download_source(text, std::make_shared<BandwidthLimiter>(0), attempts);
  Opened o;
  if (!source) {
    o.error = source.error().display();
    return o;
  }
  if (auto* mirror = dynamic_cast<MirrorSource*>(source->get())) {
    o.mirrors = mirror->mirrors();
    if (attempts_out != nullptr) *attempts_out = mirror->attempts();
  } else if (auto* local = dynamic_cast<LocalFolderSource*>(source->get())) {
    o.folder = local->folder().string();
  }
  return o;
}

TEST(OpenDownloadSource, LocationTexts) {
  const std::string none = "invalid data: no download location configured";
  const std::string mixed = "invalid data: mirrors must all be http(s) URLs";
  struct Case {
    std::string text;
    std::vector<std::string> mirrors;
    std::optional<std::string> folder;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"", {}, {}, none},
      {" , ,\t,\n", {}, {}, none},
      {"\u3000\u00a0,\u2028", {}, {}, none},
      {" https://a.example/base/ , \thttps://b.example\n", {"https://a.example/base/", "https://b.example"}, {}, {}},
      {"http://one.example", {"http://one.example"}, {}, {}},
      {"https://a.example,,http://b.example,", {"https://a.example", "http://b.example"}, {}, {}},
      // Unicode blanks around a piece go; a zero-width space is not white space and stays.
      {"\u3000\u00a0https://a.example\u2003\u0085", {"https://a.example"}, {}, {}},
      {"\u200bhttps://a.example", {}, "\u200bhttps://a.example", {}},
      {"/srv/tarvo", {}, "/srv/tarvo", {}},
      {"  /srv/tarvo  ", {}, "/srv/tarvo", {}},
      {"file:///srv/tarvo", {}, "/srv/tarvo", {}},
      {"file://", {}, "", {}},
      // Only lower-case schemes count; anything else is a folder name.
      {"HTTPS://a.example", {}, "HTTPS://a.example", {}},
      {"http:/", {}, "http:/", {}},
      {"https://a.example, /srv/tarvo", {}, {}, mixed},
      {"/srv/a,/srv/b", {}, {}, mixed},
      {"https://a.example,HTTP://b.example", {}, {}, mixed},
  };
  for (const auto& c : cases) {
    const Opened o = open(c.text);
    EXPECT_EQ(o.error, c.error) << c.text;
    EXPECT_EQ(o.mirrors, c.mirrors) << c.text;
    EXPECT_EQ(o.folder, c.folder) << c.text;
  }
}

TEST(OpenDownloadSource, AttemptLimitIsAtLeastOne) {
  for (const auto& [given, stored] : {std::pair{0u, 1u}, {1u, 1u}, {2u, 2u}, {6u, 6u}}) {
    std::uint32_t attempts = 99;
    open("https://a.example", given, &attempts);
    EXPECT_EQ(attempts, stored) << given;
  }
}

TEST(OpenDownloadSource, MirrorSourceKeepsTheLimiterAndHidesCredentials) {
  auto limiter = std::make_shared<BandwidthLimiter>(4096);
  auto source = open_download_source("https://user:secret@a.example/, http://b.example//", limiter, 2);
  ASSERT_TRUE(source);
  auto* mirror = dynamic_cast<MirrorSource*>(source->get());
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->limiter(), limiter);
  EXPECT_EQ((*source)->describe(), "https://a.example/, http://b.example//");
}

}  // namespace
}  // namespace tarvo::core
