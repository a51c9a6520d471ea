// Crash-report folders of the game: which folders count, their order, the ten-folder limit,
// the decoding of Report.wer and which dumps qualify.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tarvo/launcher/reports/wer.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Builds error-report trees under a temporary folder: ProgramData holds ReportArchive and
// ReportQueue, and Local holds its own ReportArchive.
class WerFolders : public ::testing::Test {
 protected:
  WerRoots roots() const { return {dir_ / "ProgramData", dir_ / "Local"}; }
  fs::path archive() const { return dir_ / "ProgramData" / "Microsoft" / "Windows" / "WER" / "ReportArchive"; }
  fs::path queue() const { return dir_ / "ProgramData" / "Microsoft" / "Windows" / "WER" / "ReportQueue"; }
  fs::path local_archive() const { return dir_ / "Local" / "Microsoft" / "Windows" / "WER" / "ReportArchive"; }

  // A report folder with a Report.wer, last modified `age` seconds before a fixed instant.
  fs::path folder(const fs::path& root, std::string_view name, int age, std::string_view report = "Version=1\n") {
    const fs::path f = root / name;
    fs::create_directories(f);
    write_file(f / "Report.wer", report);
    // The age is set after Report.wer is written, because writing into the folder changes its
    // modification time.
    set_age(f, age);
    return f;
  }
  // Sets both access and modification times to kBase minus age, so a larger age means an older
  // folder; the result of utimensat is not checked.
  static void set_age(const fs::path& f, int age) {
    const timespec times[2] = {{kBase - age, 0}, {kBase - age, 0}};
    ::utimensat(AT_FDCWD, f.c_str(), times, 0);
  }

  static constexpr time_t kBase = 1'800'000'000;
  TempDir dir_;
};

std::vector<std::string> names_of(const std::vector<fs::path>& folders) {
  std::vector<std::string> names;
  for (const auto& f : folders) names.push_back(f.filename().string());
  return names;
}

TEST_F(WerFolders, MatchingNamesNewestFirstAcrossRoots) {
  folder(archive(), "AppCrash_Tarvo_Mirandel.e_3f2b9c", 30);
  folder(queue(), "AppHang_tarvo_mirandel_abc", 10);
  folder(local_archive(), "APPCRASH_TARVO_MIRANDEL_x", 20);
  folder(archive(), "AppCrash_Other.exe_1", 5);
  folder(archive(), "NonCritical_Tarvo_Mirandel_1", 1);
  write_file(archive() / "AppCrash_Tarvo_Mirandel_file", "not a folder");
  fs::create_directory_symlink(archive() / "AppCrash_Tarvo_Mirandel.e_3f2b9c", archive() / "AppCrash_Tarvo_Mirandel_link");

  // Ages 10, 20 and 30 give the order queue, local archive, archive, and the case of the name is
  // ignored. The NonCritical kind, the plain file and the directory symlink are not counted.
  EXPECT_EQ(names_of(wer_report_folders("Tarvo_Mirandel.exe", roots())),
            (std::vector<std::string>{"AppHang_tarvo_mirandel_abc", "APPCRASH_TARVO_MIRANDEL_x",
                                      "AppCrash_Tarvo_Mirandel.e_3f2b9c"}));
  // Every trailing ".exe" goes, exact case only.
  EXPECT_EQ(wer_report_folders("Tarvo_Mirandel.exe.exe", roots()).size(), 3u);
  // The upper-case .EXE is not stripped, so no folder matches.
  EXPECT_TRUE(wer_report_folders("Tarvo_Mirandel.EXE", roots()).empty());
}

// With equal times, names keep their sorted order within each listing, and the ProgramData archive
// comes before its queue.
TEST_F(WerFolders, EqualTimesKeepTheListingOrderInNameOrder) {
  folder(archive(), "AppCrash_game_b", 7);
  folder(archive(), "AppCrash_game_a", 7);
  folder(queue(), "AppCrash_game_0", 7);
  EXPECT_EQ(names_of(wer_report_folders("game.exe", roots())),
            (std::vector<std::string>{"AppCrash_game_a", "AppCrash_game_b", "AppCrash_game_0"}));
}

TEST_F(WerFolders, AnUnsetRootIsLeftOut) {
  folder(archive(), "AppCrash_game_1", 1);
  folder(local_archive(), "AppCrash_game_2", 2);
  // A root of nullopt adds no search folders, so the local archive's folder is skipped.
  EXPECT_EQ(names_of(wer_report_folders("game.exe", {dir_ / "ProgramData", std::nullopt})),
            (std::vector<std::string>{"AppCrash_game_1"}));

  // Keeps a variable's value, or none when it is unset, so it can be restored exactly.
  const auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v) ::setenv(name, v->c_str(), 1);
    else ::unsetenv(name);
  };
  const auto program_data = saved("ProgramData");
  const auto local_app_data = saved("LOCALAPPDATA");
  ::setenv("ProgramData", (dir_ / "ProgramData").c_str(), 1);
  ::unsetenv("LOCALAPPDATA");
  // The original values are restored right after reading, before any assertion could end the test
  // early.
  const WerRoots from_env = WerRoots::from_environment();
  restore("ProgramData", program_data);
  restore("LOCALAPPDATA", local_app_data);
  // With LOCALAPPDATA unset, only the ProgramData archive and queue are searched, archive first.
  EXPECT_EQ(wer_search_folders(from_env), (std::vector<fs::path>{archive(), queue()}));
}

TEST_F(WerFolders, TwelveFoldersWithTheThirdNewestUnreadableGiveNine) {
  for (int i = 0; i < 12; ++i) folder(archive(), "AppCrash_game_" + std::to_string(i), i + 1);
  fs::remove(archive() / "AppCrash_game_2" / "Report.wer");
  // Removing the file changed the folder's time, so its age is set again to keep it third newest.
  set_age(archive() / "AppCrash_game_2", 3);
  const auto reports = read_wer_reports(wer_report_folders("game.exe", roots()));
  ASSERT_EQ(reports.size(), 9u);
  EXPECT_EQ(reports[0].folder_name, "AppCrash_game_0");
  EXPECT_EQ(reports[1].folder_name, "AppCrash_game_1");
  EXPECT_EQ(reports[2].folder_name, "AppCrash_game_3");
  // The last report is game_9, because game_10 and game_11 lie beyond the ten-folder limit.
  EXPECT_EQ(reports[8].folder_name, "AppCrash_game_9");
}

TEST_F(WerFolders, ReportTextInBothEncodings) {
  const std::string text = "Version=1\r\nEventType=APPCRASH\r\nSig[0].Value=Tarvo_Mirandel.exe ✓ 😀\r\n";
  // FF FE is the UTF-16LE byte-order mark, and its presence selects UTF-16 decoding.
  std::string utf16 = "\xFF\xFE";
  // UTF-16LE by hand: every character here is in the BMP except the last emoji.
  for (char32_t c : std::u32string(U"Version=1\r\nEventType=APPCRASH\r\nSig[0].Value=Tarvo_Mirandel.exe ✓ 😀\r\n")) {
    auto put = [&](char16_t u) {
      utf16 += static_cast<char>(u & 0xFF);
      utf16 += static_cast<char>(u >> 8);
    };
    // A code point above the BMP becomes a surrogate pair: subtract 0x10000, add the high ten bits
    // to 0xD800 and the low ten bits to 0xDC00.
    if (c >= 0x10000) {
      put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  EXPECT_EQ(decode_wer_text(utf16), text);
  EXPECT_EQ(decode_wer_text(text), text);
  // An odd trailing byte is dropped, a lone surrogate becomes U+FFFD, bytes that are no UTF-8
  // are read as single-byte text.
  EXPECT_EQ(decode_wer_text(std::string("\xFF\xFE" "A\0\x00\xD8" "B\0" "C", 9)), "A\xEF\xBF\xBD" "B");
  // 0xFF cannot start valid UTF-8, so each byte is read as one character and 0xFF becomes U+00FF,
  // encoded as C3 BF.
  EXPECT_EQ(decode_wer_text("a\xFF" "b"), "a\xC3\xBF" "b");
  // A single FF is not a byte-order mark, which needs two bytes.
  EXPECT_EQ(decode_wer_text("\xFF"), "\xC3\xBF");

  folder(archive(), "AppCrash_game_16", 1, utf16);
  folder(archive(), "AppCrash_game_8", 2, text);
  const auto reports = read_wer_reports(wer_report_folders("game.exe", roots()));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, text);
  EXPECT_EQ(reports[1].text, text);
}

// Only regular files with an .mdmp extension in any case count, up to kWerDumpMaxBytes. hdmp
// files, a bare ".mdmp" name, no extension, .mdmpx, a directory and a symlink are all left out,
// while an empty file qualifies.
TEST_F(WerFolders, DumpsByExtensionAndSize) {
  const fs::path f = folder(archive(), "AppCrash_game_1", 1);
  write_file(f / "memory.hdmp", "x");
  write_file(f / "WER1234.tmp.mdmp", "x");
  write_file(f / "triagedump.MDMP", "");
  write_file(f / ".mdmp", "x");
  write_file(f / "mdmp", "x");
  write_file(f / "report.mdmpx", "x");
  fs::create_directory(f / "folder.mdmp");
  fs::create_symlink(f / "WER1234.tmp.mdmp", f / "link.mdmp");
  {
    // Created empty here, then grown with resize_file, so no large data is written.
    std::ofstream(f / "at_limit.mdmp").close();
    std::ofstream(f / "over_limit.mdmp").close();
  }
  fs::resize_file(f / "at_limit.mdmp", kWerDumpMaxBytes);
  fs::resize_file(f / "over_limit.mdmp", kWerDumpMaxBytes + 1);

  const auto reports = read_wer_reports({f});
  ASSERT_EQ(reports.size(), 1u);
  // Sorted by byte order of names, so the upper-case W comes before lower-case letters. Each entry
  // pairs a name under wer/<folder>/ with its full path.
  EXPECT_EQ(reports[0].dumps, (std::vector<DumpCandidate>{{"wer/AppCrash_game_1/WER1234.tmp.mdmp", f / "WER1234.tmp.mdmp"},
                                                          {"wer/AppCrash_game_1/at_limit.mdmp", f / "at_limit.mdmp"},
                                                          {"wer/AppCrash_game_1/triagedump.MDMP", f / "triagedump.MDMP"}}));
}

}  // namespace
}  // namespace tarvo::launcher
