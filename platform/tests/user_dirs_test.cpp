// Folders of the player's session and the running executable, under a temporary HOME.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tarvo/platform/executable.hpp"
#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

// A temporary HOME with XDG_CONFIG_HOME and XDG_DATA_HOME unset; restores the environment.
class SessionFolders : public ::testing::Test {
 protected:
  // Saves each variable's value, or its absence as nullopt, so TearDown can unset what was unset
  // rather than set it to empty. The XDG overrides are then unset, so every path starts from the
  // temporary HOME.
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::string pattern = (fs::temp_directory_path() / "tarvo-dirs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  // Restores variables in the order saved. The error_code overload of remove_all keeps a failed
  // cleanup from throwing out of TearDown.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  // Writes under home_/.config, where config_home() points while XDG_CONFIG_HOME is unset. Each
  // call replaces the file rather than appending to it.
  void write_user_dirs(const std::string& text) {
    fs::create_directories(home_ / ".config");
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << text;
  }

  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SessionFolders, BaseFoldersFollowHomeUnlessAbsoluteOverridesAreSet) {
  EXPECT_EQ(home_dir(), home_);
  EXPECT_EQ(config_home(), home_ / ".config");
  EXPECT_EQ(data_home(), home_ / ".local" / "share");
  EXPECT_EQ(autostart_dir(), home_ / ".config" / "autostart");

  // Relative overrides are ignored and the HOME-based folders stay, as the expectations below
  // show.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(config_home(), home_ / ".config");
  EXPECT_EQ(data_home(), home_ / ".local" / "share");

  setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  setenv("XDG_DATA_HOME", "/elsewhere/data", 1);
  EXPECT_EQ(config_home(), fs::path("/elsewhere/config"));
  EXPECT_EQ(data_home(), fs::path("/elsewhere/data"));
  EXPECT_EQ(autostart_dir(), fs::path("/elsewhere/config/autostart"));
}

TEST_F(SessionFolders, DesktopAndDownloadsComeFromUserDirsOrTheirDefaults) {
  EXPECT_EQ(desktop_dir(), home_ / "Desktop");
  EXPECT_EQ(downloads_dir(), home_ / "Downloads");

  struct Case {
    std::string line;
    fs::path desktop;  // relative values are taken under the temporary home
  };
  // In each case, a quoted "$HOME/" prefix becomes home_ and an absolute quoted value is kept.
  // Relative, unquoted or commented lines, and lines with another key, fall back to Desktop. Of
  // two entries, the later one wins.
  const Case cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", "Schreibtisch"},
      {"  XDG_DESKTOP_DIR = \"$HOME/My Desk\"  # comment", "My Desk"},
      {"XDG_DESKTOP_DIR=\"/srv/desk\"", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/with \\\"quote\\\"\"", "with \"quote\""},
      {"XDG_DESKTOP_DIR=\"$HOME/\"", ""},
      {"XDG_DESKTOP_DIR=\"relative/desk\"", "Desktop"},
      {"XDG_DESKTOP_DIR=$HOME/unquoted", "Desktop"},
      {"# XDG_DESKTOP_DIR=\"$HOME/commented\"", "Desktop"},
      {"XDG_DESKTOP_DIRECTORY=\"$HOME/other\"", "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/first\"\nXDG_DESKTOP_DIR=\"$HOME/second\"", "second"},
  };
  for (const Case& c : cases) {
    write_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n" + c.line + "\n");
    // For example, "Schreibtisch" gives home_/Schreibtisch, "/srv/desk" stays as it is, and the
    // empty desktop from "$HOME/" means home_ itself.
    const fs::path want = c.desktop.is_absolute() ? c.desktop : (c.desktop.empty() ? home_ : home_ / c.desktop);
    EXPECT_EQ(desktop_dir(), want) << c.line;
    EXPECT_EQ(downloads_dir(), home_ / "Telechargements") << c.line;
  }
}

// No user-dirs file exists under home_/.config here, so the answer can only come from the file
// under XDG_CONFIG_HOME.
TEST_F(SessionFolders, UserDirsAreReadFromTheConfigFolderInUse) {
  const fs::path config = home_ / "cfg";
  fs::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/FromCfg\"\n";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(desktop_dir(), home_ / "FromCfg");
}

// The expected file name ties this test to the binary built as user_dirs_test.
TEST(Executable, IsTheAbsolutePathOfThisProgram) {
  const auto exe = current_executable();
  ASSERT_TRUE(exe.has_value()) << exe.error().text();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "user_dirs_test");
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

}  // namespace
}  // namespace tarvo::platform
