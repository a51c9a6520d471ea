// What the report builder collects from the disk: log tails, boot markers, the game's crash
// folders, newest-first order and the dump budget, on real files in temporary folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../src/archive/collect.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::TempDir;
using test::write_file;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Sets the last-write time of `path` itself (a link is not followed).
void set_time(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string marked_scrub(std::string_view text) { return "<scrubbed>" + std::string(text); }

// The members collect_crash_files gives its sink, in order, with no budget to speak of.
std::vector<ReportEntry> crash_members(const fs::path& root, platform::SystemTime now,
                                       std::uint64_t budget = UINT64_MAX) {
  std::vector<ReportEntry> out;
  collect_crash_files(
      root, now, marked_scrub,
      [&](std::string_view name, std::string_view data) { out.push_back({std::string(name), std::string(data)}); },
      budget);
  return out;
}

// ---- read_file_tail ---------------------------------------------------------------------

TEST(ReadFileTail, SmallFilesWholeLargeOnesTheirLastEightMegabytesFromALineStart) {
  TempDir dir;
  const std::string eight(kReportTailBytes, 'x');
  write_file(dir / "exact.log", eight);
  EXPECT_TRUE(read_file_tail(dir / "exact.log") == eight);

  // One byte more and no line feed in the last 8 MiB: the whole tail stays.
  write_file(dir / "one-more.log", "y" + eight);
  EXPECT_TRUE(read_file_tail(dir / "one-more.log") == "[only the last 8 MB of 8 MB are included]\n" + eight);

  // 10 MiB: the tail starts after the first line feed inside the last 8 MiB.
  std::string ten(10 * kMiB, 'a');
  const std::size_t tail_start = ten.size() - kReportTailBytes;
  ten[tail_start + 5] = '\n';
  ten[tail_start + 9] = '\n';
  write_file(dir / "ten.log", ten);
  const auto tail = read_file_tail(dir / "ten.log");
  ASSERT_TRUE(tail.has_value());
  EXPECT_TRUE(*tail == "[only the last 8 MB of 10 MB are included]\n" + ten.substr(tail_start + 6));
}

TEST(ReadFileTail, BytesThatAreNoUtf8AreSingleByteTextAndNonFilesAreAbsent) {
  TempDir dir;
  // A Latin-1 line in a UTF-8 log keeps its letters; a character cut off at the end is U+FFFD.
  write_file(dir / "bytes.log", std::string("ok \xff end \xe2\x82", 11));
  EXPECT_EQ(read_file_tail(dir / "bytes.log"), "ok \xC3\xBF end \xEF\xBF\xBD");
  write_file(dir / "latin1.log", "Gr\xC3\xBC\xC3\x9F" "e\nParam\xe8tres r\xe9seau ok\n\x80 5\n");
  EXPECT_EQ(read_file_tail(dir / "latin1.log"), "Grüße\nParamètres réseau ok\n€ 5\n");
  // A tail without line feeds that starts inside a character.
  write_file(dir / "cut.log", "\xc3\xa9" + std::string(kReportTailBytes - 1, 'b'));
  const auto cut = read_file_tail(dir / "cut.log");
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(*cut == "[only the last 8 MB of 8 MB are included]\n\xEF\xBF\xBD" + std::string(kReportTailBytes - 1, 'b'));

  EXPECT_EQ(read_file_tail(dir / "missing.log"), std::nullopt);
  fs::create_directory(dir / "folder.log");
  EXPECT_EQ(read_file_tail(dir / "folder.log"), std::nullopt);
  fs::create_symlink(dir / "bytes.log", dir / "link.log");
  EXPECT_EQ(read_file_tail(dir / "link.log"), std::nullopt);
  // A pipe of that name is left out at once instead of blocking the report.
  ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0600), 0);
  EXPECT_EQ(read_file_tail(dir / "pipe.log"), std::nullopt);
}

// ---- text in any encoding --------------------------------------------------------------

std::string utf16(std::string_view ascii, bool little_endian) {
  std::string out;
  for (const char c : ascii) out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

std::string wide_text(std::u16string_view text, bool little_endian) {
  std::string out;
  for (const char16_t u : text) {
    const char low = static_cast<char>(u & 0xFF);
    const char high = static_cast<char>(u >> 8);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

std::string wide32(std::string_view ascii, bool little_endian) {
  std::string out;
  for (const char c : ascii) out += little_endian ? std::string{c, '\0', '\0', '\0'} : std::string{'\0', '\0', '\0', c};
  return out;
}

// The start of a minidump: its signature, small numbers in little-endian fields, a module name
// in UTF-16 and a password written into the process's memory.
std::string minidump() {
  std::string dump("MDMP\x93\xa7\0\0\x0c\0\0\0\x20\0\0\0\0\0\0\0\x3c\x6a\x61\x65\0\0\0\0\x25\x01\0\0\0\0\0\0", 32);
  for (std::uint32_t i = 0; i < 12; ++i) {
    const std::uint32_t fields[] = {i + 3, 0x40 + i * 0x10, 0x0001'0000u + i, 2};
    for (const std::uint32_t f : fields) dump.append(reinterpret_cast<const char*>(&f), 4);
  }
  const std::string module = utf16("C:\\Games\\Mirandel\\Tarvo_Mirandel.exe", true);
  dump += std::string("\x4a\0\0\0", 4) + module + std::string("\x07\0\x01\0\x02\0\0\0", 8);
  return dump + "password=hunter2\0\x01\x02\xff"s + utf16("token=abc", true);
}

TEST(TextForm, TheContentSaysTextInAnyEncodingAndADumpStaysRaw) {
  struct Case {
    const char* name;
    std::string bytes;
    TextForm want;
  };
  const std::string log = "[12:00] login player password=hunter2\r\n";
  std::u16string cyrillic_with_escape;
  for (int i = 0; i < 8; ++i) cyrillic_with_escape += u"Загрузка уровня завершена успешно\n";
  cyrillic_with_escape += u"\x1B[0m";
  std::u16string cjk;
  for (int i = 0; i < 8; ++i) cjk += u"游戏已启动，正在加载资源。玩家已登录。\n";
  std::mt19937 random(7);
  std::string random_bytes(64 * 1024, '\0');
  for (char& c : random_bytes) c = static_cast<char>(random());
  const std::vector<Case> cases = {
      {"UTF-8", log, {TextEncoding::Utf8, 0, true}},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + log, {TextEncoding::Utf8, 0, true}},
      {"16 NULs before the text, as a power cut leaves", std::string(16, '\0') + log, {TextEncoding::Utf8, 0, true}},
      {"a stray NUL after a record", log + '\0' + log, {TextEncoding::Utf8, 0, true}},
      {"NULs after the text", log + std::string(4096, '\0'), {TextEncoding::Utf8, 0, true}},
      {"UTF-16LE with its mark", "\xFF\xFE" + utf16(log, true), {TextEncoding::Utf16Le, 2, true}},
      {"UTF-16BE with its mark", "\xFE\xFF" + utf16(log, false), {TextEncoding::Utf16Be, 2, true}},
      {"UTF-16LE without a mark", utf16(log, true), {TextEncoding::Utf16Le, 0, true}},
      {"UTF-16BE without a mark", utf16(log, false), {TextEncoding::Utf16Be, 0, true}},
      {"UTF-16LE after NULs", std::string(16, '\0') + utf16(log + "Grüße", true), {TextEncoding::Utf16Le, 0, true}},
      {"UTF-16LE of another script without a mark", wide_text(u"Приветствую мир\n", true), {TextEncoding::Utf16Le, 0, true}},
      {"UTF-16BE of another script without a mark", wide_text(u"Приветствую мир\n", false), {TextEncoding::Utf16Be, 0, true}},
      {"a minidump", minidump(), {TextEncoding::Utf8, 0, false}},
      {"NULs only", std::string(1024, '\0'), {TextEncoding::Utf8, 0, false}},
      {"numbers in little-endian words", std::string("\x05\0\0\0\x10\0\0\0\x41\0\0\0", 12), {TextEncoding::Utf8, 0, false}},
      {"a text with a control in every few bytes", std::string("ab\x01\0cd\x02\0ef", 10), {TextEncoding::Utf8, 0, false}},
      {"UTF-16LE of another script with one escape", wide_text(cyrillic_with_escape, true), {TextEncoding::Utf16Le, 0, true}},
      {"UTF-16BE of another script with one escape", wide_text(cyrillic_with_escape, false), {TextEncoding::Utf16Be, 0, true}},
      {"UTF-16LE of another script with a cut surrogate pair",
       wide_text(cjk, true) + "\x3D\xD8"s + wide_text(cjk, true), {TextEncoding::Utf16Le, 0, true}},
      {"UTF-32LE", wide32(log, true), {TextEncoding::Utf32Le, 0, true}},
      {"UTF-32BE", wide32(log, false), {TextEncoding::Utf32Be, 0, true}},
      {"UTF-32LE with its mark", "\xFF\xFE\0\0"s + wide32(log, true), {TextEncoding::Utf32Le, 4, true}},
      {"UTF-32BE with its mark", "\0\0\xFE\xFF"s + wide32(log, false), {TextEncoding::Utf32Be, 4, true}},
      {"more than 64 KiB of NULs before the text", std::string(70'000, '\0') + log, {TextEncoding::Utf8, 0, true}},
      {"random bytes", random_bytes, {TextEncoding::Utf8, 0, false}},
  };
  for (const Case& c : cases) {
    const TextForm got = text_form(c.bytes);
    EXPECT_EQ(got.text, c.want.text) << c.name;
    if (c.want.text) {
      EXPECT_EQ(got.encoding, c.want.encoding) << c.name;
      EXPECT_EQ(got.mark_bytes, c.want.mark_bytes) << c.name;
    }
  }
  EXPECT_EQ(decode_text(utf16("a=1", false) + "\xD8\x3D\xDE\x00\xD8\x00\x00"s, TextEncoding::Utf16Be),
            "a=1\xF0\x9F\x98\x80\xEF\xBF\xBD"s);
  EXPECT_EQ(decode_text(std::string("a\0b", 3), TextEncoding::Utf8), std::string("a\0b", 3));
  for (const char* name : {"error.log", "crash.TXT", "x.Ips", "a.b.json"}) EXPECT_TRUE(name_says_text(name)) << name;
  for (const char* name : {"crash.dmp", ".log", "log", "log.txt.bak"}) EXPECT_FALSE(name_says_text(name)) << name;
}

TEST(ReadFileTail, UnicodeLogsInEitherByteOrderBecomeUtf8) {
  TempDir dir;
  write_file(dir / "le.log", "\xFF\xFE" + utf16("a=1\nb=2\n", true));
  EXPECT_EQ(read_file_tail(dir / "le.log"), "a=1\nb=2\n");
  write_file(dir / "be.log", utf16("a=1\nb=2\n", false));
  EXPECT_EQ(read_file_tail(dir / "be.log"), "a=1\nb=2\n");
  write_file(dir / "nul.log", std::string(16, '\0') + "a=1\n");
  EXPECT_EQ(read_file_tail(dir / "nul.log"), std::string(16, '\0') + "a=1\n");

  // A large UTF-16 log with its mark and one odd byte more: the tail starts at a unit, from
  // the next whole line, and is told from the mark at the file's start.
  std::string big = "\xFF\xFE" + utf16(std::string(kReportTailBytes / 2, 'x') + "\nlast line\n", true) + "!";
  write_file(dir / "big.log", big);
  EXPECT_EQ(read_file_tail(dir / "big.log"), "[only the last 8 MB of 8 MB are included]\nlast line\n");
  big = utf16(std::string(kReportTailBytes / 2, 'y') + "\nlast line\n", false);
  write_file(dir / "big-be.log", big);
  EXPECT_EQ(read_file_tail(dir / "big-be.log"), "[only the last 8 MB of 8 MB are included]\nlast line\n");
}

// A text whose form changes along the file is decoded run by run; what another reading of its
// bytes shows as a secret is gone before the scrubber sees the text, and a plain text is left
// as it is.
TEST(DecodeReportText, EachRunInItsOwnFormAndWhatAnyReadingShowsAsASecretGoes) {
  std::string latin;
  while (latin.size() < 70 * 1024) latin += "[12:00:00] frame took 16 ms\n";
  EXPECT_TRUE(decode_report_text(latin) == latin);
  const std::string nul16(16, '\0');
  EXPECT_EQ(decode_report_text(nul16 + "a=1\n" + nul16), nul16 + "a=1\n" + nul16);

  // UTF-16LE appended to UTF-8 past the first 64 KiB: both read as text.
  // Several runs: every reading is scrubbed, the runs' own ones too.
  const std::string line = "login password=hunter2\n";
  const std::string removed = "login password=[removed]\n";
  std::string text = decode_report_text(latin + utf16(latin + line, true));
  EXPECT_TRUE(text.starts_with(latin));
  EXPECT_TRUE(text.ends_with(latin.substr(latin.size() - 4096) + removed));
  // UTF-8 appended to a marked UTF-16LE text.
  text = decode_report_text("\xFF\xFE" + utf16(latin, true) + latin + line);
  EXPECT_TRUE(text.starts_with(latin));
  EXPECT_TRUE(text.ends_with(latin.substr(latin.size() - 4096) + removed));

  // A few UTF-16 or UTF-32 bytes inside a UTF-8 log: the UTF-8 reading is the log's, and the
  // secret that only the other reading shows is gone.
  for (const std::string& hidden : {utf16("password=hunter2", true), utf16("password=hunter2", false),
                                    "x" + utf16("password=hunter2", true), wide32("password=hunter2", true),
                                    "ab" + wide32("password=hunter2", false)}) {
    const std::string before = latin.substr(0, 4096);
    text = decode_report_text(before + hidden + "\nend\n");
    EXPECT_EQ(text.find("h\0u\0"s), std::string::npos);
    EXPECT_EQ(text.find("\0h\0u"s), std::string::npos);
    EXPECT_NE(text.find("[removed]"), std::string::npos);
    EXPECT_TRUE(text.starts_with(before) && text.ends_with("\nend\n"));
  }
  // UTF-8 inside a marked UTF-16LE text: the mojibake that would give it back is gone.
  text = decode_report_text("\xFF\xFE" + utf16(latin.substr(0, 4096), true) + "password=hunter2" + utf16("\nend\n", true));
  EXPECT_TRUE(text.starts_with(latin.substr(0, 4096))) << text;
  EXPECT_NE(text.find("[removed]"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xE7\x95\xA8"), std::string::npos) << text;  // U+7568, "hu" read as UTF-16LE
  // The same in a marked UTF-16LE text that holds no NUL byte (Chinese without blanks).
  const std::string chinese = wide_text(u"游戏已启动，正在加载资源。玩家已登录。", true);
  text = decode_report_text("\xFF\xFE" + chinese + "password=hunter2" + chinese);
  EXPECT_NE(text.find("[removed]"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xE7\x95\xA8"), std::string::npos) << text;
}

// ---- boot marker ------------------------------------------------------------------------

TEST(BootMarker, TheLastLineWithAStageFromTheEnd) {
  struct Case {
    std::string_view text;
    std::optional<BootMarker> want;
  };
  const std::vector<Case> cases = {
      {"x\n[TarvoBoot] stage=menu t=4.2\n", BootMarker{"menu", "4.2"}},
      {"[TarvoBoot] stage=load t=1\r\n[TarvoBoot] t=9 stage=\r\n", BootMarker{"load", "1"}},
      {"[TarvoBoot] stage=a stage=b", BootMarker{"b", ""}},
      {"[TarvoBoot] stage=a t=1 t=2\nlater line\n", BootMarker{"a", "2"}},
      // Words split at any Unicode white space; everything after the first marker counts.
      {"12:00 [Info] [TarvoBoot]\tstage=boot\u3000t=0.5 [TarvoBoot] stage=late", BootMarker{"late", "0.5"}},
      {"[TarvoBoot]stage=glued", BootMarker{"glued", ""}},
      {"[TarvoBoot] stagex=a t=1\n", std::nullopt},
      {"[tarvoboot] stage=a\n", std::nullopt},
      {"no markers at all\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(read_boot_marker(c.text), c.want);
  }
}

// ---- crash folders -----------------------------------------------------------------------

TEST(CrashFiles, RootUnderTheTemporaryFolderOnlyForPlainNames) {
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(game_crash_root(PlayerLog{"Palven", "Mirandel"}), fs::path("/var/tmp/x/Palven/Mirandel/Crashes"));
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(game_crash_root(PlayerLog{"Palven", "Mirandel"}), fs::path("/tmp/Palven/Mirandel/Crashes"));
  for (const PlayerLog& bad : {PlayerLog{"..", "x"}, PlayerLog{"a/b", "x"}, PlayerLog{"a", ""}, PlayerLog{"a", "."}}) {
    EXPECT_EQ(game_crash_root(bad), std::nullopt) << bad.company << "/" << bad.product;
  }
  if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// The temporary folder is shared with every account: the crash root is walked from it without
// following a link, and taken only when each level is this user's own folder that nobody else
// may change. Each case changes one level of a good tree.
TEST(CrashFiles, TheRootIsTakenOnlyThroughFoldersNobodyElseCanChange) {
  const PlayerLog log{"Palven", "Mirandel"};
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;  // giving a folder away needs root
  struct Case {
    const char* name;
    // Changes the good tree under the temporary folder; false when it cannot here (giving a
    // folder to another user needs root), and the case is passed over.
    std::function<bool(const fs::path& temp, const fs::path& elsewhere)> change;
    bool usable = false;
    // The warning's folder below the temporary folder and its reason; none: no warning.
    const char* folder = nullptr;
    const char* reason = nullptr;
  };
  const auto relink = [](const fs::path& level, const fs::path& target) {
    fs::rename(level, target);
    fs::create_directory_symlink(target, level);
  };
  const std::vector<Case> cases = {
      {"a tree of own folders", [](auto&, auto&) { return true; }, true},
      {"no crash folder yet", [](auto& t, auto&) { return fs::remove_all(t / "Palven/Mirandel/Crashes") > 0; }},
      {"no company folder", [](auto& t, auto&) { return fs::remove_all(t / "Palven") > 0; }},
      {"the company folder is a link", [&](auto& t, auto& e) { relink(t / "Palven", e / "Palven"); return true; },
       false, "Palven", "is a link"},
      {"the crash folder is a link to a home folder",
       [&](auto& t, auto& e) { relink(t / "Palven/Mirandel/Crashes", e / "home"); return true; }, false,
       "Palven/Mirandel/Crashes", "is a link"},
      {"the product folder is a file",
       [](auto& t, auto&) {
         fs::remove_all(t / "Palven/Mirandel");
         write_file(t / "Palven/Mirandel", "x");
         return true;
       },
       false, "Palven/Mirandel", "is not a folder"},
      {"the group may write to the product folder",
       [](auto& t, auto&) { return ::chmod((t / "Palven/Mirandel").c_str(), 0775) == 0; }, false, "Palven/Mirandel",
       "can be changed by other users"},
      {"others may write to the company folder, even with the sticky bit",
       [](auto& t, auto&) { return ::chmod((t / "Palven").c_str(), 01777) == 0; }, false, "Palven",
       "can be changed by other users"},
      {"another user's crash folder",
       [&](auto& t, auto&) { return ::chown((t / "Palven/Mirandel/Crashes").c_str(), other, other) == 0; }, false,
       "Palven/Mirandel/Crashes", "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    TempDir elsewhere;
    fs::create_directories(temp / "Palven/Mirandel/Crashes/crash-1");
    for (const char* level : {"Palven", "Palven/Mirandel", "Palven/Mirandel/Crashes"}) {
      fs::permissions(temp / level, fs::perms(0755));
    }
    if (!c.change(temp.path(), elsewhere.path())) continue;
    const auto result = check_crash_root(temp.path(), log);
    if (c.folder != nullptr) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), fmt::format("crash files left out of the report: {} {}", (temp / c.folder).string(),
                                            c.reason));
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.usable);
    }
  }
  TempDir temp;
  EXPECT_EQ(check_crash_root(temp / "missing", log), false);
  EXPECT_EQ(check_crash_root(temp.path(), PlayerLog{"..", "x"}), false);
}

TEST(CrashFiles, TheTwoNewestRecentFoldersWithTheirSmallPlainFiles) {
  TempDir dir;
  const fs::path root = dir / "Crashes";
  const platform::SystemTime now{1'800'000'000, 500};
  const std::int64_t hour = 3600;
  for (const char* name : {"a-old", "b-exactly-72h", "c-71h", "d-future", "e-1h"}) {
    fs::create_directories(root / name);
    write_file(root / name / "crash.log", std::string("log of ") + name);
  }
  // A link to a recent folder is not a crash folder.
  fs::create_directory_symlink(root / "e-1h", root / "f-link");

  // Content of the newest: files in name order, texts scrubbed whatever their name, size limit.
  write_file(root / "d-future" / "a.txt", "text");
  write_file(root / "d-future" / "b.ips", "ips");
  write_file(root / "d-future" / "c.json", "{}");
  write_file(root / "d-future" / "log.JSON", "raw json");
  write_file(root / "d-future" / "mini.dmp", std::string("\x00\xff", 2));
  write_file(root / "d-future" / "x.big", std::string(kCrashFileMaxBytes + 1, 'z'));
  write_file(root / "d-future" / "y.max", std::string(kCrashFileMaxBytes, '\0'));
  fs::create_directory(root / "d-future" / "sub");
  fs::create_symlink(root / "d-future" / "a.txt", root / "d-future" / "z-link.txt");
  // Times last: writing into a folder moves its time.
  set_time(root / "a-old", now.seconds - 100 * hour);
  set_time(root / "b-exactly-72h", now.seconds - 72 * hour, 500);
  set_time(root / "c-71h", now.seconds - 71 * hour);
  set_time(root / "d-future", now.seconds + 10 * hour);
  set_time(root / "e-1h", now.seconds - hour);

  const auto entries = crash_members(root, now);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"crashes/d-future/a.txt", "crashes/d-future/b.ips",
                                             "crashes/d-future/c.json", "crashes/d-future/crash.log",
                                             "crashes/d-future/log.JSON", "crashes/d-future/mini.dmp",
                                             "crashes/d-future/y.max", "crashes/e-1h/crash.log"}));
  EXPECT_EQ(entries[0].data, "<scrubbed>text");
  EXPECT_EQ(entries[1].data, "<scrubbed>ips");
  EXPECT_EQ(entries[4].data, "<scrubbed>raw json");
  EXPECT_EQ(entries[5].data, std::string("\x00\xff", 2));
  EXPECT_EQ(entries[6].data.size(), kCrashFileMaxBytes);
  EXPECT_EQ(entries[7].data, "<scrubbed>log of e-1h");

  // With the two newest gone, the folder written 71 hours ago comes next; 72 hours is too old.
  fs::remove_all(root / "d-future");
  fs::remove(root / "f-link");
  fs::remove_all(root / "e-1h");
  names.clear();
  for (const auto& e : crash_members(root, now)) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{"crashes/c-71h/crash.log"});

  EXPECT_TRUE(crash_members(dir / "none", now).empty());
}

// The budget goes to the newest files, wherever they are listed; each member reaches the sink
// before the next file is read, so the collection never holds two.
TEST(CrashFiles, TheBudgetGoesToTheNewestFilesAndEachMemberLeavesBeforeTheNextIsRead) {
  TempDir dir;
  const fs::path root = dir / "Crashes";
  const platform::SystemTime now{1'800'000'000, 0};
  struct File {
    const char* path;
    std::size_t bytes;
    std::int64_t minutes_ago;
  };
  // Newest first: c.dmp 30, a.log 40 (70), b.log 50 would make 120, d.log 20 (90), e.txt 10
  // (100). Taken in listing order instead, c.dmp and d.log would not fit.
  const std::vector<File> files = {{"new/a.log", 40, 10}, {"new/b.log", 50, 20}, {"new/c.dmp", 30, 5},
                                   {"old/d.log", 20, 180}, {"old/e.txt", 10, 240}};
  const std::string dump = std::string(15, '\0') + std::string(15, '\xff');
  for (const File& f : files) write_file(root / f.path, f.bytes == 30 ? dump : std::string(f.bytes, 'x'));
  for (const File& f : files) set_time(root / f.path, now.seconds - f.minutes_ago * 60);
  set_time(root / "new", now.seconds - 3600);
  set_time(root / "old", now.seconds - 7200);

  std::vector<std::string> given;
  std::vector<std::size_t> given_before_scrub;  // at each scrub, how many members the sink had
  const ScrubText scrub = [&](std::string_view text) {
    given_before_scrub.push_back(given.size());
    return "<scrubbed>" + std::string(text);
  };
  std::vector<ReportEntry> members;
  const CrashFiles result = collect_crash_files(
      root, now, scrub,
      [&](std::string_view name, std::string_view data) {
        given.emplace_back(name);
        members.push_back({std::string(name), std::string(data)});
      },
      100);

  std::vector<std::string> names;
  for (const ReportEntry& m : members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"crashes/new/a.log", "crashes/new/b.log", "crashes/new/c.dmp",
                                             "crashes/old/d.log", "crashes/old/e.txt"}));
  EXPECT_EQ(result.included, (std::vector<std::string>{"crashes/new/a.log", "crashes/new/c.dmp", "crashes/old/d.log",
                                                       "crashes/old/e.txt"}));
  EXPECT_EQ(result.left_out, std::vector<std::string>{"crashes/new/b.log"});
  EXPECT_EQ(members[0].data, "<scrubbed>" + std::string(40, 'x'));
  EXPECT_EQ(members[1].data,
            "[left out: the crash files of a report take 0 MB together at most, and newer ones came first; this "
            "file has 50 bytes]\n");
  EXPECT_EQ(members[2].data, dump);
  // The texts a.log, d.log and e.txt: each scrubbed only after every member before it left.
  EXPECT_EQ(given_before_scrub, (std::vector<std::size_t>{0, 3, 4}));
}

// A file that grows past its share after it was measured is left out and named, not read.
TEST(CrashFiles, AFileThatGrewPastItsShareIsLeftOut) {
  TempDir dir;
  const fs::path root = dir / "Crashes";
  const platform::SystemTime now{1'800'000'000, 0};
  write_file(root / "a" / "x.log", "0123456789");
  write_file(root / "a" / "y.log", "0123456789");
  set_time(root / "a" / "y.log", now.seconds - 120);
  set_time(root / "a", now.seconds - 60);
  // x.log is read first; while it is scrubbed, y.log grows.
  const ScrubText scrub = [&](std::string_view text) {
    std::ofstream(root / "a" / "y.log", std::ios::app) << "more";
    return std::string(text);
  };
  std::vector<std::string> names;
  const CrashFiles result =
      collect_crash_files(root, now, scrub, [&](std::string_view name, std::string_view) { names.emplace_back(name); }, 20);
  EXPECT_EQ(names, (std::vector<std::string>{"crashes/a/x.log", "crashes/a/y.log"}));
  EXPECT_EQ(result.included, std::vector<std::string>{"crashes/a/x.log"});
  EXPECT_EQ(result.left_out, std::vector<std::string>{"crashes/a/y.log"});
}

// A file larger than a text's tail that is no text takes its whole size; grown past its share
// after it was measured, it is left out and named as well, not read whole past the budget.
TEST(CrashFiles, ALargeFileThatGrewPastItsShareIsLeftOut) {
  TempDir dir;
  const fs::path root = dir / "Crashes";
  const platform::SystemTime now{1'800'000'000, 0};
  write_file(root / "a" / "x.log", "0123456789");
  write_file(root / "a" / "y.bin", std::string(9 * kMiB, '\0'));
  set_time(root / "a" / "y.bin", now.seconds - 120);
  set_time(root / "a", now.seconds - 60);
  // x.log is read first; while it is scrubbed, y.bin grows by a mebibyte.
  const ScrubText scrub = [&](std::string_view text) {
    std::ofstream(root / "a" / "y.bin", std::ios::app) << std::string(kMiB, '\0');
    return std::string(text);
  };
  std::vector<ReportEntry> members;
  const CrashFiles result = collect_crash_files(
      root, now, scrub,
      [&](std::string_view name, std::string_view data) { members.push_back({std::string(name), std::string(data)}); },
      9 * kMiB + 10);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].name, "crashes/a/y.bin");
  EXPECT_TRUE(members[1].data.starts_with("[left out:")) << members[1].data.size() << " bytes";
  EXPECT_EQ(result.included, std::vector<std::string>{"crashes/a/x.log"});
  EXPECT_EQ(result.left_out, std::vector<std::string>{"crashes/a/y.bin"});
}

// Of many files only the newest kCrashFilesMaxCount of both folders are read; equal times go in
// folder order, then name order. The others are counted, not named. Files too large for any
// report (the newest here) take no place among them.
TEST(CrashFiles, OnlyTheNewestFilesUpToTheirNumberAreTakenAndTheRestCounted) {
  TempDir dir;
  const fs::path root = dir / "Crashes";
  const platform::SystemTime now{1'800'000'000, 0};
  const std::size_t newer_files = kCrashFilesMaxCount / 2;
  const std::size_t older_files = kCrashFilesMaxCount;  // all of one time: the first by name are taken
  for (std::size_t i = 0; i < newer_files; ++i) {
    const fs::path file = root / "new" / fmt::format("n{:04}.log", i);
    write_file(file, "");
    set_time(file, now.seconds - 100 - static_cast<std::int64_t>(i));
  }
  for (std::size_t i = 0; i < older_files; ++i) {
    const fs::path file = root / "old" / fmt::format("o{:04}.dmp", older_files - 1 - i);  // listed in no order
    write_file(file, "");
    set_time(file, now.seconds - 1000);
  }
  for (const char* huge : {"huge.dmp", "huge.log"}) {
    const fs::path file = root / "new" / huge;
    write_file(file, "");
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kCrashFileMaxBytes + 1)), 0);
    set_time(file, now.seconds - 10);
  }
  set_time(root / "new", now.seconds - 100);
  set_time(root / "old", now.seconds - 1000);

  std::vector<std::string> names;
  const CrashFiles result = collect_crash_files(
      root, now, marked_scrub, [&](std::string_view name, std::string_view) { names.emplace_back(name); });
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < newer_files; ++i) expected.push_back(fmt::format("crashes/new/n{:04}.log", i));
  for (std::size_t i = 0; i < kCrashFilesMaxCount - newer_files; ++i) {
    expected.push_back(fmt::format("crashes/old/o{:04}.dmp", i));
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(result.included, expected);
  EXPECT_TRUE(result.left_out.empty());
  EXPECT_EQ(result.not_listed, newer_files + older_files - kCrashFilesMaxCount);
}

// Names that are no UTF-8 keep their bytes apart in readable escapes that no real name meets.
TEST(CrashFiles, MemberNamePartsKeepEveryByteApart) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"crash.log", "crash.log"},
      {"Absturz-\xc3\xa4.txt", "Absturz-\xc3\xa4.txt"},  // valid UTF-8 stays
      {"a\xff.txt", "a%FF.txt"},
      {"a\xfe.txt", "a%FE.txt"},
      {"a%FF.txt", "a%25FF.txt"},                  // a name that spells an escape
      {"100%", "100%25"},
      {"\xc3(", "%C3("},                           // a cut sequence, byte by byte
      {"\xed\xa0\x80", "%ED%A0%80"},               // a surrogate is no UTF-8
      {"..\xc0\xaf.txt", "..%C0%AF.txt"},           // overlong forms of "/" are no UTF-8
      {"\xc1\xbf", "%C1%BF"},
      {"\xe0\x80\xaf", "%E0%80%AF"},
      {"\xf0\x80\x80\xaf", "%F0%80%80%AF"},
      {"\xf0\x9f\x92\xa5 boom", "\xf0\x9f\x92\xa5 boom"},
      {"line\nbreak\x7f", "line%0Abreak%7F"},
  };
  for (const auto& [name, part] : rows) EXPECT_EQ(member_name_part(name), part) << name;
}

// A text larger than a log tail takes only its tail of the budget, and is written as the tail
// read_file_tail gives; a file that is no text takes its whole size.
TEST(CrashFiles, ALargeTextTakesItsTailOfTheBudgetAndAnotherFileItsSize) {
  TempDir dir;
  const fs::path root = dir / "Crashes";
  const platform::SystemTime now{1'800'000'000, 0};
  std::string big = "first line\n" + std::string(9 * kMiB, 'y') + "\nlast line\n";
  write_file(root / "a" / "big.log", big);
  write_file(root / "a" / "dump.bin", std::string(9 * kMiB, '\0'));
  set_time(root / "a" / "big.log", now.seconds - 60);
  set_time(root / "a" / "dump.bin", now.seconds - 120);
  set_time(root / "a", now.seconds - 60);

  // 8 MiB for the newer text's tail; the older 9 MiB dump does not fit in 16 MiB beside it.
  const auto members = crash_members(root, now, 16 * kMiB);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].data, "<scrubbed>" + *read_file_tail(root / "a" / "big.log"));
  EXPECT_TRUE(members[1].data.starts_with("[left out:")) << members[1].data.substr(0, 40);
  // With room for both, the dump goes in whole.
  const auto roomy = crash_members(root, now, 17 * kMiB);
  ASSERT_EQ(roomy.size(), 2u);
  EXPECT_EQ(roomy[1].data.size(), 9 * kMiB);
}

// ---- newest first --------------------------------------------------------------------------

TEST(NewestFirst, StableWithUnreadableTimesAsOld) {
  TempDir dir;
  for (const char* name : {"a", "b", "c", "d"}) write_file(dir / name, name);
  set_time(dir / "a", 1000);
  set_time(dir / "b", 3000);
  set_time(dir / "c", 1000);
  set_time(dir / "d", 2000, 1);
  const auto sorted = sort_paths_by_modified_time({dir / "a", dir / "missing", dir / "b", dir / "c", dir / "d"});
  EXPECT_EQ(sorted, (std::vector<fs::path>{dir / "b", dir / "d", dir / "a", dir / "c", dir / "missing"}));
}

TEST(NewestFirst, PlainFilesOfAFolderInNameOrder) {
  TempDir dir;
  write_file(dir / "launcher.log", "x");
  write_file(dir / "b.log", "x");
  fs::create_directory(dir / "old");
  fs::create_symlink(dir / "b.log", dir / "c.log");
  EXPECT_EQ(plain_files_in(dir.path()), (std::vector<fs::path>{dir / "b.log", dir / "launcher.log"}));
  EXPECT_TRUE(plain_files_in(dir / "missing").empty());
}

// ---- dump budget ---------------------------------------------------------------------------

TEST(DumpBudget, LaterSmallerDumpsStillFit) {
  TempDir dir;
  write_file(dir / "20a", std::string(20 * kMiB, 'a'));
  write_file(dir / "20b", std::string(20 * kMiB, 'b'));
  write_file(dir / "10", std::string(10 * kMiB, 'c'));
  write_file(dir / "empty", "");
  write_file(dir / "5", std::string(5 * kMiB, 'd'));
  write_file(dir / "1", "e");
  const auto selection = select_dumps({{"captures/r1/game.dmp", dir / "20a"},
                                       {"captures/r2/game.dmp", dir / "20b"},
                                       {"wer/A/x.mdmp", dir / "empty"},
                                       {"wer/A/y.mdmp", dir / "missing"},
                                       {"wer/B/z.mdmp", dir / "10"},
                                       {"wer/B/w.mdmp", dir / "5"},
                                       {"wer/C/one-byte.mdmp", dir / "1"}});
  std::vector<std::string> kept;
  for (const auto& d : selection.dumps) kept.push_back(d.name);
  // 20 + 10 + 5 MiB is exactly the budget, so it fits; one more byte does not.
  EXPECT_EQ(kept, (std::vector<std::string>{"captures/r1/game.dmp", "wer/B/z.mdmp", "wer/B/w.mdmp"}));
  EXPECT_EQ(selection.left_out, (std::vector<std::string>{"captures/r2/game.dmp", "wer/A/x.mdmp", "wer/A/y.mdmp",
                                                          "wer/C/one-byte.mdmp"}));
  EXPECT_EQ(selection.dumps[1].data, std::string(10 * kMiB, 'c'));
}

// Capabilities belong to a thread: this one gives up the right to read past file modes (root's
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH) and every other, for good, and then ends; the rest
// of the process keeps them. So the case runs the same way under root, as CI runs it.
void without_capabilities(const std::function<void()>& body) {
  std::thread worker([&body] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capset, &header, none), 0) << std::strerror(errno);
    body();
  });
  worker.join();
}

TEST(DumpBudget, AnUnreadableDumpIsLeftOutAndTheNextStillConsidered) {
  TempDir dir;
  write_file(dir / "locked", "secret");
  write_file(dir / "ok", "dump");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  DumpSelection selection;
  without_capabilities([&] {
    const int fd = ::open((dir / "locked").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0) << "the file is still readable";
    selection = select_dumps({{"a.dmp", dir / "locked"}, {"b.dmp", dir / "ok"}});
  });
  ASSERT_EQ(selection.dumps.size(), 1u);
  EXPECT_EQ(selection.dumps[0], (ReportEntry{"b.dmp", "dump"}));
  EXPECT_EQ(selection.left_out, std::vector<std::string>{"a.dmp"});
}

}  // namespace
}  // namespace tarvo::launcher
