// The two report scripts run for real: the survey's twelve sections in order, the game-folder
// lines only with a folder, an exe name that is only ever data, and the summary's lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "tarvo/launcher/reports/diagnostics.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// Splits on line feeds; a final line feed adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines between the header `title` and the next header (the empty line before it dropped).
std::vector<std::string> section_body(const std::string& text, std::string_view title) {
  std::vector<std::string> body;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    // Every "== " line ends the section being read and may start the wanted one.
    if (line.starts_with("== ")) {
      if (inside) break;
      inside = line == "== " + std::string(title);
      continue;
    }
    if (inside) body.push_back(line);
  }
  // Only one trailing empty line is dropped: the one separating this section from the next header.
  if (!body.empty() && body.back().empty()) body.pop_back();
  return body;
}

TEST(DiagnosticScript, TwelveSectionsInOrderAndTheGameFolder) {
  // Two file names that the survey should report in the overlay section as found in the game
  // folder.
  test::TempDir game;
  test::write_file(game / "dxgi.dll", "");
  test::write_file(game / "ReShade.ini", "");
  // Runs the real survey script, so this test depends on the machine it runs on.
  const std::string text = run_diagnostic_script(diagnostic_script_command("Game.exe", game.path().string()), 90);

  std::vector<std::string> headers;
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with("== ")) headers.push_back(line);
  }
  EXPECT_EQ(headers, (std::vector<std::string>{
                         "== Crashes of Game.exe (last 14 days, system journal)",
                         "== GPU resets and hangs (last 14 days, kernel journal)",
                         "== Distribution and video playback (the splash video and cutscenes use GStreamer or FFmpeg)",
                         "== Displays",
                         "== Audio (videos play their sound through the sound server)",
                         "== Overlay, capture and injector programs running now",
                         "== Epic Online Services overlay (it injects into games)",
                         "== Antivirus",
                         "== Memory and swap",
                         "== Game drive",
                         "== Game display settings (PlayerPrefs, display values only)",
                         "== All running programs (names only)",
                     }))
      << text;
  // The output opens with an empty line before the first header; the diagnostics entry gets its
  // blank line after the header from it.
  EXPECT_TRUE(text.starts_with("\n== Crashes of Game.exe")) << text;
  for (const char* title : {"Epic Online Services overlay (it injects into games)", "Antivirus",
                            "Game display settings (PlayerPrefs, display values only)"}) {
    // On the test system these three sections hold only the not-available line.
    EXPECT_EQ(section_body(text, title), (std::vector<std::string>{"not available on this system"})) << title;
  }
  const auto overlays = section_body(text, "Overlay, capture and injector programs running now");
  EXPECT_NE(std::find(overlays.begin(), overlays.end(), "In the game folder: dxgi.dll (a mod or injector?)"), overlays.end());
  EXPECT_NE(std::find(overlays.begin(), overlays.end(), "In the game folder: ReShade.ini (a mod or injector?)"),
            overlays.end());
  const auto drive = section_body(text, "Game drive");
  ASSERT_FALSE(drive.empty());
  EXPECT_TRUE(drive[0].starts_with("Drive ")) << drive[0];
  const auto memory = section_body(text, "Memory and swap");
  ASSERT_FALSE(memory.empty());
  // RAM is printed in GB with exactly one decimal.
  EXPECT_TRUE(std::regex_match(memory[0], std::regex(R"(RAM: \d+\.\d GB)"))) << memory[0];
  // The sh of the survey itself is running while the list is taken.
  const auto all = section_body(text, "All running programs (names only)");
  ASSERT_EQ(all.size(), 1u);
  // The names come on a single line, which must contain the survey's own sh.
  EXPECT_NE(all[0].find("sh"), std::string::npos);
}

TEST(DiagnosticScript, AnEmptyInstallFolderSkipsTheGameFolderLines) {
  // With no install folder, the overlay section has no game-folder lines and the Game drive
  // section stays empty.
  const std::string text = run_diagnostic_script(diagnostic_script_command("Game.exe", ""), 90);
  EXPECT_EQ(text.find("In the game folder"), std::string::npos);
  EXPECT_TRUE(section_body(text, "Game drive").empty()) << text;
}

TEST(DiagnosticScript, TheExeNameIsOnlyData) {
  test::TempDir dir;
  const fs::path marker = dir / "ran";
  // The name mixes quotes, both forms of command substitution, a glob and a command separator; if
  // the script ever ran it as code, the marker file would appear.
  const std::string exe = "a\"b' $(touch " + marker.string() + ") `touch " + marker.string() + "` * ; x.exe";
  const std::string text = run_diagnostic_script(diagnostic_script_command(exe, ""), 90);
  // The name must come back byte for byte in the crash header.
  EXPECT_NE(text.find("== Crashes of " + exe + " (last 14 days, system journal)\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(marker));
  const std::string entry = diagnostics_entry_text("d", exe, text);
  // The blank line after the entry header comes from the survey's own leading empty line.
  EXPECT_TRUE(entry.starts_with("Collected by the Tarvo Launcher on d for " + exe + ".\n\n== Crashes")) << entry;
}

TEST(DiagnosticScript, TheSystemSummaryNamesTheSystem) {
  // The summary's first three lines must be the product name, version and build, in that order,
  // followed by the memory line.
  const std::string output = run_diagnostic_script(system_query_command(), 20);
  const auto lines = lines_of(output);
  ASSERT_GE(lines.size(), 4u) << output;
  EXPECT_TRUE(lines[0].starts_with("ProductName: ")) << output;
  EXPECT_TRUE(lines[1].starts_with("ProductVersion: ")) << output;
  EXPECT_TRUE(lines[2].starts_with("BuildVersion: ")) << output;
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(Memory: \d+\.\d GB, \d+\.\d GB free)"))) << lines[3];
  const std::string os = pick_os_version(output);
  EXPECT_FALSE(os.empty());
  // pick_os_version puts the build last in parentheses, as in "A 1 (2)", so it must match the
  // BuildVersion line.
  EXPECT_TRUE(os.ends_with("(" + lines[2].substr(std::string("BuildVersion: ").size()) + ")")) << os;
  EXPECT_NE(output.find("\nCPU: "), std::string::npos) << output;
  EXPECT_NE(output.find("\nDisk"), std::string::npos) << output;  // "Disk: unreadable" in a container
}

}  // namespace
}  // namespace tarvo::launcher
