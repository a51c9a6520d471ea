// The desktop shortcut and the start-at-login entry: desktop entry files under a temporary
// HOME and XDG_CONFIG_HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../src/desktop_entry.hpp"
#include "session_env.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/platform/executable.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using test::TempSession;

// How a reader of desktop entries gets the argument list back from an Exec value: string
// escapes first, then the quoting, and "%%" anywhere is one percent sign.
std::vector<std::string> read_exec(std::string_view value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    const char c = value[++i];
    unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (c == ' ') {
      if (in_arg) args.push_back(current);
      current.clear();
      in_arg = false;
    } else if (c == '"') {
      in_arg = true;
      for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
        if (unescaped[i] == '\\') ++i;
        current += unescaped[i];
        if (unescaped[i] == '%') ++i;  // "%%" is one percent sign inside quotes too
      }
    } else if (c == '%') {
      in_arg = true;
      current += '%';
      ++i;  // "%%" is one percent sign
    } else {
      in_arg = true;
      current += c;
    }
  }
  if (in_arg) args.push_back(current);
  return args;
}

std::string value_of(const std::string& text, const std::string& key) {
  const std::string prefix = "\n" + key + "=";
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return "<absent>";
  const std::size_t start = at + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

TEST(DesktopEntryText, PlainEntry) {
  EXPECT_EQ(desktop_entry_text({"Tarvo Launcher", {"/opt/tarvo/tarvo-launcher"}, "/opt/tarvo", "/opt/tarvo/tarvo-launcher"}),
            "[Desktop Entry]\nType=Application\nName=Tarvo Launcher\nExec=/opt/tarvo/tarvo-launcher\n"
            "Path=/opt/tarvo\nIcon=/opt/tarvo/tarvo-launcher\n");
  EXPECT_EQ(desktop_entry_text({"Tarvo Launcher", {"/opt/tarvo/tarvo-launcher", "--minimized"}, {}, {}}),
            "[Desktop Entry]\nType=Application\nName=Tarvo Launcher\nExec=/opt/tarvo/tarvo-launcher --minimized\n");
}

TEST(DesktopEntryText, ExecArgumentsReadBackExactly) {
  const std::vector<std::string> programs = {
      "/home/p/My Games/tarvo launcher",
      "/home/p/a\"b'c/run",
      "/home/p/back\\slash/run",
      "/home/p/$HOME/`x`/run",
      "/home/p/100%/%f/run",
      "/home/p/semi;amp&pipe|/run",
      "/home/p/new\nline/tab\t/run",
      "/home/p/key=value/run",
      "/home/p/ünïcødé/run",
  };
  for (const std::string& program : programs) {
    const std::string text = desktop_entry_text({"Tarvo Launcher", {program, "--minimized"}, {}, {}});
    const std::string exec = value_of(text, "Exec");
    EXPECT_EQ(read_exec(exec), (std::vector<std::string>{program, "--minimized"})) << exec;
    EXPECT_EQ(exec.find('\n'), std::string::npos);
  }
}

TEST(DesktopEntryText, PathAndIconKeepOneLine) {
  const std::string text =
      desktop_entry_text({"Tarvo Launcher", {"/x/run"}, " lead/back\\slash/new\nline", "/x/icon"});
  EXPECT_EQ(value_of(text, "Path"), "\\slead/back\\\\slash/new\\nline");
  EXPECT_EQ(value_of(text, "Icon"), "/x/icon");
}

fs::path this_program() {
  const auto exe = platform::current_executable();
  EXPECT_TRUE(exe.has_value());
  return exe.value_or(fs::path());
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

TEST(DesktopShortcut, PointsAtTheRunningExecutableAndReplacesAnEarlierOne) {
  TempSession session;
  const fs::path exe = this_program();
  const fs::path shortcut = session.home() / "Desktop" / "Tarvo Launcher.desktop";
  test::write_file(shortcut, "[Desktop Entry]\nType=Application\nName=Old\nExec=/old/launcher\n");

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(create_shortcut().has_value());
    EXPECT_EQ(test::read_file(shortcut), "[Desktop Entry]\nType=Application\nName=Tarvo Launcher\nExec=" +
                                             exe.string() + "\nPath=" + exe.parent_path().string() + "\n");
    EXPECT_EQ(names_in(session.home() / "Desktop"), std::vector<std::string>{"Tarvo Launcher.desktop"});
    struct stat info {};
    ASSERT_EQ(::stat(shortcut.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
  }
}

TEST(DesktopShortcut, GoesToTheDesktopFolderTheSessionNames) {
  TempSession session;
  test::write_file(session.config() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  ASSERT_TRUE(create_shortcut().has_value());
  EXPECT_TRUE(fs::exists(session.home() / "Bureau" / "Tarvo Launcher.desktop"));
  EXPECT_FALSE(fs::exists(session.home() / "Desktop"));
}

TEST(DesktopShortcut, AnUnwritableDesktopGivesAnIoText) {
  TempSession session;
  // A file where the desktop folder should be: nothing can be created inside it.
  test::write_file(session.home() / "Desktop", "not a folder");
  const auto made = create_shortcut();
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("io:")) << made.error();
  EXPECT_NE(made.error().find(" (os error "), std::string::npos) << made.error();
}

TEST(StartAtLogin, EnablingWritesTheEntryAndDisablingRemovesIt) {
  TempSession session;
  Capture capture;
  const fs::path entry = session.config() / "autostart" / "tarvo-launcher.desktop";

  set_start_with_windows(true);
  EXPECT_EQ(test::read_file(entry), "[Desktop Entry]\nType=Application\nName=Tarvo Launcher\nExec=" +
                                        this_program().string() + " --minimized\n");
  set_start_with_windows(true);
  EXPECT_EQ(names_in(entry.parent_path()), std::vector<std::string>{"tarvo-launcher.desktop"});

  set_start_with_windows(false);
  EXPECT_FALSE(fs::exists(entry));
  set_start_with_windows(false);  // nothing to remove is no failure
  EXPECT_TRUE(capture.lines().empty());
}

// A launcher started on its own configuration and data folder: both entries start it the same
// way, and name a real copy of its icon.
TEST(DesktopEntries, StartTheLauncherAsItRunsWithItsIcon) {
  TempSession session;
  Capture capture;
  const fs::path exe = this_program();
  const fs::path config = session.home() / "my games/launcher \"demo\".json";
  const fs::path data = session.home() / "data 100%";
  const fs::path icon = data / "tarvo-launcher.png";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "icon bytes";
  fs::create_directories(data);
  struct Case {
    LaunchIdentity identity;
    std::vector<std::string> command;
  };
  const std::vector<Case> cases = {
      {{config, data, png, icon},
       {"/usr/bin/env", "TARVO_LAUNCHER_DATA_DIR=" + data.string(), exe.string(), "--config", config.string()}},
      {{config, std::nullopt, png, icon}, {exe.string(), "--config", config.string()}},
      {{std::nullopt, data, png, icon}, {"/usr/bin/env", "TARVO_LAUNCHER_DATA_DIR=" + data.string(), exe.string()}},
  };
  for (const Case& c : cases) {
    fs::remove(icon);
    set_launch_identity(c.identity);
    ASSERT_TRUE(create_shortcut().has_value());
    set_start_with_windows(true);
    const std::string shortcut = test::read_file(session.home() / "Desktop" / "Tarvo Launcher.desktop");
    const std::string login = test::read_file(session.config() / "autostart" / "tarvo-launcher.desktop");
    EXPECT_EQ(read_exec(value_of(shortcut, "Exec")), c.command) << shortcut;
    std::vector<std::string> minimized = c.command;
    minimized.push_back("--minimized");
    EXPECT_EQ(read_exec(value_of(login, "Exec")), minimized) << login;
    EXPECT_EQ(value_of(shortcut, "Icon"), icon.string());
    EXPECT_EQ(value_of(login, "Icon"), icon.string());
    EXPECT_EQ(test::read_file(icon), png);
  }
  // An icon that cannot be written leaves it out of the entry, with a warning.
  fs::remove(icon);
  fs::create_directories(icon / "in the way");
  set_launch_identity({std::nullopt, std::nullopt, png, icon});
  ASSERT_TRUE(create_shortcut().has_value());
  EXPECT_EQ(value_of(test::read_file(session.home() / "Desktop" / "Tarvo Launcher.desktop"), "Icon"), "<absent>");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].message.starts_with("could not write the launcher's icon: ")) << capture.lines()[0].message;
  set_launch_identity({});
}

TEST(StartAtLogin, AFailureIsOnlyAWarning) {
  TempSession session;
  Capture capture;
  test::write_file(session.config() / "autostart", "not a folder");
  set_start_with_windows(true);
  fs::remove(session.config() / "autostart");
  fs::create_directories(session.config() / "autostart" / "tarvo-launcher.desktop");
  set_start_with_windows(false);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.target, "tarvo_launcher::commands");
    EXPECT_EQ(line.level, Level::Warn);
    EXPECT_TRUE(line.message.starts_with("could not change start-with-Windows: could not ")) << line.message;
  }
}

}  // namespace
}  // namespace tarvo::launcher
