// Pruning the reports folder: the ten newest archives stay, other archives go, and nothing
// that is not an archive is touched.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "tarvo/launcher/reports/report_folder.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(ReportFolder, KeepsTheTenNewestArchivesAndLeavesEverythingElse) {
  test::TempDir dir;
  const fs::path folder = dir / "reports";
  const auto base = fs::file_time_type::clock::now() - 1h;
  auto put = [&](const std::string& name, int minutes) {
    test::write_file(folder / name, "x");
    fs::last_write_time(folder / name, base + std::chrono::minutes(minutes));
  };
  // Twelve archives, written a minute apart; the oldest two must go. Written out of order so
  // listing order does not hide a missing sort.
  for (int i : {5, 0, 11, 3, 1, 8, 2, 10, 4, 9, 6, 7}) put("r" + std::to_string(i) + ".zip", 10 + i);
  // Older than every archive, yet none of them is an archive.
  put(".zip", 0);
  put("x.ZIP", 0);
  put("notes.txt", 0);
  put("r.zip.part", 0);
  put("zip", 0);

  list_report_folder(folder);
  std::set<std::string> expected = {".zip", "x.ZIP", "notes.txt", "r.zip.part", "zip"};
  for (int i = 2; i < 12; ++i) expected.insert("r" + std::to_string(i) + ".zip");
  EXPECT_EQ(names_in(folder), expected);

  list_report_folder(folder);  // ten left: nothing more goes
  EXPECT_EQ(names_in(folder), expected);
}

TEST(ReportFolder, TiesKeepListingOrderAndAMissingFolderIsNoError) {
  test::TempDir dir;
  const fs::path folder = dir / "reports";
  const auto at = fs::file_time_type::clock::now() - 1h;
  for (int i = 0; i < 11; ++i) {
    test::write_file(folder / ("r" + std::to_string(i) + ".zip"), "x");
    fs::last_write_time(folder / ("r" + std::to_string(i) + ".zip"), at);
  }
  // The one that goes is the last in listing order.
  std::string last;
  for (const auto& entry : fs::directory_iterator(folder)) last = entry.path().filename().string();
  list_report_folder(folder);
  const auto left = names_in(folder);
  EXPECT_EQ(left.size(), 10u);
  EXPECT_FALSE(left.contains(last));

  list_report_folder(dir / "missing");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A reports folder that is a link (into the player's downloads) is not followed: the player's
// archives there all stay.
TEST(ReportFolder, AReportsLinkIsNotFollowed) {
  test::TempDir dir;
  const fs::path downloads = dir / "Downloads";
  for (int i = 0; i < 12; ++i) test::write_file(downloads / ("mine" + std::to_string(i) + ".zip"), "mine");
  fs::create_directory_symlink(downloads, dir / "reports");
  list_report_folder(dir / "reports");
  EXPECT_EQ(names_in(downloads).size(), 12u);
}

}  // namespace
}  // namespace tarvo::launcher
