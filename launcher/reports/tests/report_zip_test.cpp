// The problem-report archive as a ZIP reader sees it: member order and content, and the fixed
// member settings read straight from the local headers and the central directory.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "../src/archive/report_zip.hpp"
#include "../src/archive/temporary_files.hpp"
#include "failing_calls.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

using test::TempDir;

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}

// One member as its central-directory record and its local header describe it.
struct Member {
  std::string name;
  unsigned made_by_system = 0;
  unsigned flags = 0, local_flags = 0;
  unsigned method = 0, local_method = 0;
  unsigned dos_time = 0, dos_date = 0, local_time = 0, local_date = 0;
  std::uint32_t external = 0;
  unsigned extra = 0, local_extra = 0, comment = 0;
};

struct Archive {
  std::vector<Member> members;
  unsigned archive_comment = 0;
};

Archive read_directory(const std::string& zip) {
  const std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(eocd, std::string::npos);
  Archive out;
  const unsigned count = le(zip, eocd + 10, 2);
  std::size_t at = le(zip, eocd + 16, 4);
  out.archive_comment = le(zip, eocd + 20, 2);
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
    Member m;
    m.made_by_system = le(zip, at + 4, 2) >> 8;
    m.flags = le(zip, at + 8, 2);
    m.method = le(zip, at + 10, 2);
    m.dos_time = le(zip, at + 12, 2);
    m.dos_date = le(zip, at + 14, 2);
    const unsigned name_length = le(zip, at + 28, 2);
    m.extra = le(zip, at + 30, 2);
    m.comment = le(zip, at + 32, 2);
    m.external = le(zip, at + 38, 4);
    const std::size_t local = le(zip, at + 42, 4);
    m.name = zip.substr(at + 46, name_length);
    EXPECT_EQ(le(zip, local, 4), 0x04034b50u);
    m.local_flags = le(zip, local + 6, 2);
    m.local_method = le(zip, local + 8, 2);
    m.local_time = le(zip, local + 10, 2);
    m.local_date = le(zip, local + 12, 2);
    m.local_extra = le(zip, local + 28, 2);
    EXPECT_EQ(zip.substr(local + 30, le(zip, local + 26, 2)), m.name);
    out.members.push_back(m);
    at += 46 + name_length + m.extra + m.comment;
  }
  return out;
}

// Every member's name and content, read back through libzip.
std::vector<std::pair<std::string, std::string>> read_members(const std::filesystem::path& path) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(zip, nullptr) << error;
  std::vector<std::pair<std::string, std::string>> out;
  if (zip == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(file, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
    zip_fclose(file);
    out.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW), std::move(data));
  }
  zip_close(zip);
  return out;
}

// Sets TZ for the test's lifetime.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

const std::vector<ReportEntry> kEntries = {
    {"game/Player.log", std::string(20'000, 'a') + "end\n"},
    {"crashes/2026-03-01_1405/Résumé.txt", "crash text"},
    {"system.txt", ""},
};
const std::vector<ReportEntry> kDumps = {{"captures/r1/game.dmp", std::string("\x00\x01\xff", 3)}};

TEST(ReportZip, MembersInOrderWithTheFixedSettingsInEveryTimeZone) {
  for (const char* tz : {"UTC0", "EAST-14", "WEST+12", "HALF-5:30"}) {
    SCOPED_TRACE(tz);
    ScopedTimeZone zone(tz);
    TempDir dir;
    const auto path = dir / "report.zip";
    auto written = build_report_zip(path, "{\n  \"a\": 1\n}", kEntries, kDumps);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, 5u);

    const auto members = read_members(path);
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[0], (std::pair<std::string, std::string>{"report.json", "{\n  \"a\": 1\n}"}));
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
      EXPECT_EQ(members[1 + i].first, kEntries[i].name);
      EXPECT_EQ(members[1 + i].second, kEntries[i].data);
    }
    EXPECT_EQ(members[4].first, kDumps[0].name);
    EXPECT_EQ(members[4].second, kDumps[0].data);

    const Archive archive = read_directory(test::read_file(path));
    EXPECT_EQ(archive.archive_comment, 0u);
    for (const Member& m : archive.members) {
      SCOPED_TRACE(m.name);
      const bool ascii = m.name.find("é") == std::string::npos;
      EXPECT_EQ(m.method, 8u);
      EXPECT_EQ(m.local_method, 8u);
      EXPECT_EQ(m.dos_date, 0x21u);  // 1980-01-01
      EXPECT_EQ(m.dos_time, 0u);     // 00:00:00
      EXPECT_EQ(m.local_date, 0x21u);
      EXPECT_EQ(m.local_time, 0u);
      EXPECT_EQ(m.made_by_system, 3u);  // Unix
      EXPECT_EQ(m.external, 0100644u << 16);
      EXPECT_EQ(m.extra, 0u);
      EXPECT_EQ(m.local_extra, 0u);
      EXPECT_EQ(m.comment, 0u);
      EXPECT_EQ((m.flags & 0x0800) != 0, !ascii);  // UTF-8 name flag
      EXPECT_EQ((m.local_flags & 0x0800) != 0, !ascii);
      EXPECT_EQ(m.flags & 0x0001, 0u);  // not encrypted
    }
  }
}

TEST(ReportZip, NothingCollectedGivesReportJsonAlone) {
  TempDir dir;
  auto written = build_report_zip(dir / "r.zip", "{}", {}, {});
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, 1u);
  const auto members = read_members(dir / "r.zip");
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].first, "report.json");
}

TEST(ReportZip, ARepeatedNameFailsTheWrite) {
  TempDir dir;
  const std::vector<ReportEntry> twice = {{"wer/AppCrash_x.txt", "a"}, {"wer/AppCrash_x.txt", "b"}};
  auto written = build_report_zip(dir / "r.zip", "{}", twice, {});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Can't write " + (dir / "r.zip").string() + ": File already exists");
  // A dump named like an entry is refused the same way.
  written = build_report_zip(dir / "r.zip", "{}", {{"report.json", "x"}}, {});
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("Can't write ")) << written.error();
  // Neither an empty nor a partial archive stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

// A write that fails part-way, in the members or in the naming at the end, leaves no archive
// and no temporary file, and an archive that was to be replaced stays as it was.
TEST(ReportZip, AFailedWriteLeavesNothingAndTheOldArchiveStands) {
  struct Case {
    const char* what;
    std::initializer_list<long> calls;
    int error;
  };
  const std::vector<Case> cases = {
      {"a full disk", {SYS_write, SYS_pwrite64, SYS_writev}, ENOSPC},
      {"a failed rename", {SYS_rename, SYS_renameat, SYS_renameat2}, EIO},
  };
  for (const Case& c : cases) {
    for (const bool replacing : {false, true}) {
      TempDir dir;
      if (replacing) test::write_file(dir / "r.zip", "the old archive");
      const int answer = test::in_child_with_failing_calls(c.calls, c.error, [&] {
        const auto written = build_report_zip(dir / "r.zip", "{}", kEntries, kDumps);
        return !written && written.error().starts_with("Can't write " + (dir / "r.zip").string() + ": ") ? 0 : 1;
      });
      ASSERT_NE(answer, test::kFilterRefused);
      EXPECT_EQ(answer, 0) << c.what;
      std::vector<std::string> left;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
      EXPECT_EQ(left, replacing ? std::vector<std::string>{"r.zip"} : std::vector<std::string>{}) << c.what;
      if (replacing) {
        EXPECT_EQ(test::read_file(dir / "r.zip"), "the old archive") << c.what;
      }
    }
  }
}

// Members spooled as they were collected come out as written, a large one too, the same in a
// second write from the same spool; the spool leaves no file behind; a repeated name fails.
TEST(ReportZip, MembersFromTheSpoolAsTheyWereAdded) {
  TempDir dir;
  auto spool = ReportSpool::create(dir.path());
  ASSERT_TRUE(spool.has_value()) << spool.error();
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 3);
  const std::vector<ReportEntry> added = {{"game/Player.log", "line\n"}, {"crashes/a/empty.txt", ""},
                                          {"crashes/a/crash.dmp", large}, {"system.txt", "s"}};
  for (const ReportEntry& e : added) ASSERT_TRUE(spool->add(e.name, e.data).has_value());
  EXPECT_TRUE(spool->holds("system.txt"));
  EXPECT_FALSE(spool->holds("system"));
  for (const char* name : {"r.zip", "again.zip"}) {
    const auto written = build_report_zip(dir / name, "{}", *spool, kDumps);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, 6u);
    const auto members = read_members(dir / name);
    ASSERT_EQ(members.size(), 6u);
    for (std::size_t i = 0; i < added.size(); ++i) {
      EXPECT_EQ(members[1 + i].first, added[i].name);
      EXPECT_TRUE(members[1 + i].second == added[i].data) << added[i].name;
    }
    EXPECT_EQ(members[5].first, kDumps[0].name);
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"again.zip", "r.zip"}));

  // A name the spool holds already gets a number before its extension; the archive takes both.
  for (const char* data : {"twice", "thrice"}) ASSERT_TRUE(spool->add("system.txt", data).has_value());
  ASSERT_TRUE(spool->add("crashes/a.b/notes", "1").has_value());
  ASSERT_TRUE(spool->add("crashes/a.b/notes", "2").has_value());
  ASSERT_TRUE(spool->add("crashes/a/.env", "1").has_value());
  ASSERT_TRUE(spool->add("crashes/a/.env", "2").has_value());
  const auto twice = build_report_zip(dir / "r.zip", "{}", *spool, {});
  ASSERT_TRUE(twice.has_value()) << twice.error();
  const auto members = read_members(dir / "r.zip");
  ASSERT_EQ(members.size(), 11u);
  EXPECT_EQ(members[5], (std::pair<std::string, std::string>{"system (2).txt", "twice"}));
  EXPECT_EQ(members[6], (std::pair<std::string, std::string>{"system (3).txt", "thrice"}));
  EXPECT_EQ(members[7], (std::pair<std::string, std::string>{"crashes/a.b/notes", "1"}));
  EXPECT_EQ(members[8], (std::pair<std::string, std::string>{"crashes/a.b/notes (2)", "2"}));
  // A name's leading dot starts no extension.
  EXPECT_EQ(members[10], (std::pair<std::string, std::string>{"crashes/a/.env (2)", "2"}));
}

// Where the file system has no unnamed files, the spool's file has a name only until it is open.
TEST(ReportZip, ASpoolWithoutUnnamedFilesLeavesNoFileEither) {
  TempDir dir;
  const int answer = test::in_child_with_failing_calls({test::kOpenatUnnamed}, EOPNOTSUPP, [&] {
    auto spool = ReportSpool::create(dir.path());
    if (!spool || !spool->add("system.txt", "s")) return 1;
    if (std::distance(std::filesystem::directory_iterator(dir.path()), {}) != 0) return 2;
    return build_report_zip(dir / "r.zip", "{}", *spool, {}).has_value() ? 0 : 3;
  });
  ASSERT_NE(answer, test::kFilterRefused);
  ASSERT_EQ(answer, 0);
  const auto members = read_members(dir / "r.zip");
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1], (std::pair<std::string, std::string>{"system.txt", "s"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A write killed part-way (at its first write of the archive's bytes) leaves no archive and no
// temporary file either, and the archive it was to replace stands.
TEST(ReportZip, AWriteKilledPartWayLeavesNothing) {
  for (const bool replacing : {false, true}) {
    TempDir dir;
    if (replacing) test::write_file(dir / "r.zip", "the old archive");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Killed by the kernel at the first write or pwrite, wherever the writer makes it.
      if (!test::killed_at_next_write()) std::_Exit(test::kFilterRefused);
      (void)build_report_zip(dir / "r.zip", "{}", kEntries, kDumps);
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the write was not killed: " << status;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, replacing ? std::vector<std::string>{"r.zip"} : std::vector<std::string>{});
    if (replacing) {
      EXPECT_EQ(test::read_file(dir / "r.zip"), "the old archive");
    }
  }
}

// The archive's file is linked to a fresh name of its own before the rename without a name
// being reserved (and removed again) first: with every removal failing, the write still
// answers ok and leaves the archive alone, with unnamed files or without.
TEST(ReportZip, FailingRemovalsLeaveNothingBesideTheArchive) {
  for (const bool unnamed : {true, false}) {
    TempDir dir;
    const auto write = [&] { return build_report_zip(dir / "r.zip", "{}", kEntries, kDumps).has_value() ? 0 : 1; };
    const int answer = unnamed
                           ? test::in_child_with_failing_calls({SYS_unlink, SYS_unlinkat}, EPERM, write)
                           : test::in_child_with_failing_calls({SYS_unlink, SYS_unlinkat, test::kOpenatUnnamed}, EPERM, write);
    ASSERT_NE(answer, test::kFilterRefused);
    EXPECT_EQ(answer, 0) << (unnamed ? "with" : "without") << " unnamed files";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"r.zip"}) << (unnamed ? "with" : "without") << " unnamed files";
    EXPECT_EQ(read_members(dir / "r.zip").size(), 1 + kEntries.size() + kDumps.size());
  }
}

// A write stopped after its file took a name of its own and before the rename (as a kill there
// leaves it: here the rename and every removal fail) leaves a file of a temporary file's name,
// which a later report removes; a name of another shape would stay for good.
TEST(ReportZip, AFileLeftBeforeItsRenameIsRemovedByALaterReport) {
  for (const bool unnamed : {true, false}) {
    TempDir dir;
    const auto write = [&] { return build_report_zip(dir / "r.zip", "{}", kEntries, kDumps).has_value() ? 0 : 1; };
    const int answer =
        unnamed ? test::in_child_with_failing_calls({SYS_rename, SYS_renameat, SYS_renameat2, SYS_unlink, SYS_unlinkat},
                                                    EIO, write)
                : test::in_child_with_failing_calls(
                      {SYS_rename, SYS_renameat, SYS_renameat2, SYS_unlink, SYS_unlinkat, test::kOpenatUnnamed}, EIO, write);
    ASSERT_NE(answer, test::kFilterRefused);
    EXPECT_EQ(answer, 1) << (unnamed ? "with" : "without") << " unnamed files";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    ASSERT_EQ(left.size(), 1u) << (unnamed ? "with" : "without") << " unnamed files";
    EXPECT_TRUE(is_report_temporary_name(left[0])) << left[0];
    remove_killed_report_files(dir.path(), platform::SystemTime{std::time(nullptr) + kAbandonedAfterSeconds + 1, 0});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0) << left[0];
  }
}

// What killed reports left goes: only plain files of this user, of exactly a temporary file's
// name, in the folder itself, last written more than a minute ago. A link of that name (to
// an old file of the player's), a folder, a newer file (a report still writing) and names of
// another shape stay, and so does another account's file.
TEST(ReportZip, OnlyOldTemporaryFilesOfThisUserAreRemoved) {
  const platform::SystemTime now{1'800'000'000, 0};
  struct Row {
    const char* name;
    std::int64_t age;
    bool removed;
  };
  const std::vector<Row> rows = {
      {".tarvo-report-zip-Ab3dE9", 120, true},
      {".tarvo-report-zip-zzzzzz", 61, true},
      {".tarvo-report-Q0w9Zx", 3600, true},  // a spool's
      {".tarvo-report-zip-Ab3dE8", 10, false},
      {".tarvo-report-zip-Ab3dE7", 60, false},
      {".tarvo-report-zip-Ab3dE", 120, false},
      {".tarvo-report-zip-Ab3dE9x", 120, false},
      {".tarvo-report-zip-Ab-dE9", 120, false},
      {".tarvo-report-zip-Ab3dE\xC3\xA9", 120, false},
      {"x.tarvo-report-zip-Ab3dE9", 120, false},
      {".tarvo-report-zip-ABCDEF.zip", 120, false},
      {".tarvo-report-ab3dE9x", 120, false},
      {"Tarvo problem report 2026-03-01 1405 R-aaaaaa.zip", 120, false},
  };
  TempDir dir;
  const auto age = [&](const std::filesystem::path& path, std::int64_t seconds) {
    const timespec times[2] = {{now.seconds - seconds, 0}, {now.seconds - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  for (const Row& row : rows) {
    test::write_file(dir / row.name, "");
    age(dir / row.name, row.age);
  }
  test::write_file(dir / "sub" / ".tarvo-report-zip-Ab3dE9", "");
  age(dir / "sub" / ".tarvo-report-zip-Ab3dE9", 120);
  test::write_file(dir / "old.txt", "the player's");
  age(dir / "old.txt", 120);
  std::filesystem::create_symlink("old.txt", dir / ".tarvo-report-zip-LINKED");
  age(dir / ".tarvo-report-zip-LINKED", 120);
  std::filesystem::create_directory(dir / ".tarvo-report-zip-FOLDER");
  age(dir / ".tarvo-report-zip-FOLDER", 120);
  const bool root = ::geteuid() == 0;
  if (root) {
    test::write_file(dir / ".tarvo-report-zip-OTHERS", "");
    ASSERT_EQ(::chown((dir / ".tarvo-report-zip-OTHERS").c_str(), 4243, 4243), 0);
    age(dir / ".tarvo-report-zip-OTHERS", 120);
  }

  remove_killed_report_files(dir.path(), now);
  for (const Row& row : rows) EXPECT_EQ(!std::filesystem::exists(dir / row.name), row.removed) << row.name;
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / ".tarvo-report-zip-Ab3dE9"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".tarvo-report-zip-LINKED"));
  EXPECT_EQ(test::read_file(dir / "old.txt"), "the player's");
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".tarvo-report-zip-FOLDER"));
  if (root) {
    EXPECT_TRUE(std::filesystem::exists(dir / ".tarvo-report-zip-OTHERS"));
  }
}

TEST(ReportZip, ASecondWriteReplacesTheFirst) {
  TempDir dir;
  const auto path = dir / "r.zip";
  ASSERT_TRUE(build_report_zip(path, "{}", kEntries, kDumps).has_value());
  ASSERT_TRUE(build_report_zip(path, "{\"again\": true}", {{"system.txt", "s"}}, {}).has_value());
  const auto members = read_members(path);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].second, "{\"again\": true}");
  EXPECT_EQ(members[1].first, "system.txt");
}

// Under the usual umask a new file would be readable by everyone; a replaced one keeps no
// wider mode either, and a link at the name is not followed.
TEST(ReportZip, OnlyTheOwnerMayReadTheArchive) {
  TempDir dir;
  const mode_t old_umask = ::umask(022);
  const auto owner_only = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  ASSERT_TRUE(build_report_zip(dir / "new.zip", "{}", kEntries, kDumps).has_value());
  EXPECT_EQ(std::filesystem::status(dir / "new.zip").permissions(), owner_only);
  test::write_file(dir / "old.zip", "old");
  std::filesystem::permissions(dir / "old.zip", std::filesystem::perms(0644));
  ASSERT_TRUE(build_report_zip(dir / "old.zip", "{}", kEntries, {}).has_value());
  EXPECT_EQ(std::filesystem::status(dir / "old.zip").permissions(), owner_only);
  EXPECT_EQ(read_members(dir / "old.zip").size(), 1 + kEntries.size());

  test::write_file(dir / "elsewhere", "not an archive");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link.zip");
  const auto written = build_report_zip(dir / "link.zip", "{}", {}, {});
  ::umask(old_umask);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("Can't write " + (dir / "link.zip").string() + ": ")) << written.error();
  EXPECT_EQ(test::read_file(dir / "elsewhere"), "not an archive");
}

TEST(ReportZip, AnArchiveThatCannotBeCreatedNamesThePath) {
  TempDir dir;
  const auto path = dir / "missing" / "r.zip";
  auto written = build_report_zip(path, "{}", {}, {});
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("Can't write " + path.string() + ": ")) << written.error();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tarvo::launcher
