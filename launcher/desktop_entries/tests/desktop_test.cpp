// The desktop shortcut and the start-at-login entry: desktop entry files under a temporary
// HOME and XDG_CONFIG_HOME.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../src/desktop_entry.hpp"
#include "session_env.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app/judged_path.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/platform/accounts.hpp"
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

// A fresh folder of the player's own (0755) on a way no other account may make names on, as the
// system's temporary folder is not, and that others may still reach, so that a folder opened in it
// is open to them: the account's home folder (from the account database, not HOME) where others
// may search it, else the folder of the test program (root's home is closed to others). Removed
// with everything in it. Empty when neither is such a place.
class OwnFolder {
 public:
  OwnFolder() {
    std::vector<fs::path> places;
    if (const struct passwd* account = ::getpwuid(::geteuid()); account != nullptr && account->pw_dir != nullptr) {
      places.emplace_back(account->pw_dir);
    }
    if (const auto exe = platform::current_executable()) places.push_back(exe->parent_path());
    for (const fs::path& place : places) {
      const auto judged = judge_path(place, Kept::Later, Expect::Folder);
      if (!judged || ::access(place.c_str(), W_OK) != 0 || platform::shut_out_above(judged->fd.get(), ::geteuid())) {
        continue;
      }
      std::string pattern = (place / ".tarvo-test-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) continue;
      path_ = pattern;
      return;
    }
  }
  ~OwnFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

#define NEED_OWN_FOLDER(folder)                                                                         \
  if ((folder).path().empty())                                                                          \
  GTEST_SKIP() << "neither the account's home folder nor the test program's is a folder of its own that " \
                  "others may reach but not make names in, so no test path can pass or fail the entries' judgement"

// A program file of the player's, for an entry to start.
fs::path program_in(const fs::path& folder) {
  const fs::path program = folder / "TarvoLauncher";
  test::write_file(program, "#!/bin/sh\n");
  EXPECT_EQ(::chmod(program.c_str(), 0755), 0);
  return program;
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

// The tests of the running executable need it where an entry may start it: a build made under
// the system's temporary folder is not.
#define NEED_THIS_PROGRAM_PASSES()                                                                       \
  if (!judge_path(this_program(), Kept::Later, Expect::RegularFile))                                      \
  GTEST_SKIP() << "the test program lies where other accounts may put their own, so no entry may start it"

TEST(DesktopShortcut, PointsAtTheRunningExecutableAndReplacesAnEarlierOne) {
  NEED_THIS_PROGRAM_PASSES();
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
  NEED_THIS_PROGRAM_PASSES();
  TempSession session;
  test::write_file(session.config() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  ASSERT_TRUE(create_shortcut().has_value());
  EXPECT_TRUE(fs::exists(session.home() / "Bureau" / "Tarvo Launcher.desktop"));
  EXPECT_FALSE(fs::exists(session.home() / "Desktop"));
}

TEST(DesktopShortcut, AnUnwritableDesktopGivesAnIoText) {
  NEED_THIS_PROGRAM_PASSES();
  TempSession session;
  // A file where the desktop folder should be: nothing can be created inside it.
  test::write_file(session.home() / "Desktop", "not a folder");
  const auto made = create_shortcut();
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("io:")) << made.error();
  EXPECT_NE(made.error().find(" (os error "), std::string::npos) << made.error();
}

TEST(StartAtLogin, EnablingWritesTheEntryAndDisablingRemovesIt) {
  NEED_THIS_PROGRAM_PASSES();
  TempSession session;
  Capture capture;
  const fs::path entry = session.config() / "autostart" / "tarvo-launcher.desktop";

  EXPECT_TRUE(set_start_with_windows(true).has_value());
  EXPECT_EQ(test::read_file(entry), "[Desktop Entry]\nType=Application\nName=Tarvo Launcher\nExec=" +
                                        this_program().string() + " --minimized\n");
  EXPECT_TRUE(set_start_with_windows(true).has_value());
  EXPECT_EQ(names_in(entry.parent_path()), std::vector<std::string>{"tarvo-launcher.desktop"});

  set_start_with_windows(false);
  EXPECT_FALSE(fs::exists(entry));
  set_start_with_windows(false);  // nothing to remove is no failure
  EXPECT_TRUE(capture.lines().empty());
}

// A launcher started on its own configuration and data folder: both entries start it the same
// way, and name a real copy of its icon.
TEST(DesktopEntries, StartTheLauncherAsItRunsWithItsIcon) {
  OwnFolder own;
  NEED_OWN_FOLDER(own);
  TempSession session;
  Capture capture;
  const fs::path exe = program_in(own / "launcher 1.0");
  const fs::path config = own / "my games/launcher \"demo\".json";
  const fs::path data = own / "data 100%";
  const fs::path icon = data / "tarvo-launcher.png";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "icon bytes";
  fs::create_directories(data);
  test::write_file(config, "{}");
  struct Case {
    LaunchIdentity identity;
    std::vector<std::string> command;
  };
  const std::vector<Case> cases = {
      {{config, data, png, icon, exe},
       {"/usr/bin/env", "TARVO_LAUNCHER_DATA_DIR=" + data.string(), exe.string(), "--config", config.string()}},
      {{config, std::nullopt, png, icon, exe}, {exe.string(), "--config", config.string()}},
      {{std::nullopt, data, png, icon, exe},
       {"/usr/bin/env", "TARVO_LAUNCHER_DATA_DIR=" + data.string(), exe.string()}},
  };
  for (const Case& c : cases) {
    fs::remove(icon);
    set_launch_identity(c.identity);
    ASSERT_TRUE(create_shortcut().has_value());
    EXPECT_TRUE(set_start_with_windows(true).has_value());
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
  set_launch_identity({std::nullopt, std::nullopt, png, icon, exe});
  ASSERT_TRUE(create_shortcut().has_value());
  EXPECT_EQ(value_of(test::read_file(session.home() / "Desktop" / "Tarvo Launcher.desktop"), "Icon"), "<absent>");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].message.starts_with("could not write the launcher's icon: ")) << capture.lines()[0].message;
  set_launch_identity({});
}

TEST(StartAtLogin, AFailureIsOnlyAWarning) {
  NEED_THIS_PROGRAM_PASSES();
  TempSession session;
  Capture capture;
  test::write_file(session.config() / "autostart", "not a folder");
  EXPECT_TRUE(set_start_with_windows(true).has_value());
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

// What an entry would start at a later login, as the player, lies where other people may put
// their own or change it: a program run from a world-writable sticky folder (as /tmp is, which is
// emptied at boot, so its names are anyone's to make), a configuration in a folder others may
// write to, a data folder in one, a program others may write to. No entry is written, the page
// reads the sentence, and one warning says why. None of it needs a second account.
TEST(DesktopEntries, NoEntryStartsWhatOthersMayPutInItsPlace) {
  OwnFolder own;
  NEED_OWN_FOLDER(own);
  TempSession session;
  const fs::path good = program_in(own / "bin");
  const fs::path sticky = own / "sticky";
  const fs::path in_sticky = program_in(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const fs::path open = own / "open";
  test::write_file(open / "launcher.json", "{}");
  fs::create_directories(open / "data");
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const fs::path writable = program_in(own / "writable");
  ASSERT_EQ(::chmod(writable.c_str(), 0777), 0);
  test::TempDir temporary;
  const fs::path in_temporary = program_in(temporary.path());
  const fs::path login = session.config() / "autostart" / "tarvo-launcher.desktop";
  const fs::path shortcut = session.home() / "Desktop" / "Tarvo Launcher.desktop";

  struct Case {
    std::string name;
    LaunchIdentity identity;
    std::string sentence;  // with "{again}" for what the player does next
    std::string who;
  };
  std::vector<Case> cases = {
      {"a program in a world-writable sticky folder",
       {std::nullopt, std::nullopt, "", "", in_sticky},
       "The launcher runs from " + sticky.string() +
           ", where other people on this computer can put their own program (everyone may write to " +
           sticky.string() + "). Move it to a folder of your own, then {again}.",
       "everyone may write to " + sticky.string()},
      {"a configuration in a folder others may write to",
       {open / "launcher.json", std::nullopt, "", "", good},
       "The launcher's configuration " + (open / "launcher.json").string() + " lies in " + open.string() +
           ", where other people on this computer can put their own (everyone may write to " + open.string() +
           "). Keep it in a folder of your own, then {again}.",
       "everyone may write to " + open.string()},
      {"a data folder in a folder others may write to",
       {std::nullopt, open / "data", "", "", good},
       "The launcher's data folder " + (open / "data").string() + " lies in " + open.string() +
           ", where other people on this computer can make their own (everyone may write to " + open.string() +
           "). Use a data folder of your own, then {again}.",
       "everyone may write to " + open.string()},
      {"a program others may write to",
       {std::nullopt, std::nullopt, "", "", writable},
       "Other people on this computer can change the launcher's program " + writable.string() +
           ": everyone may write to " + writable.string() + ". Move the launcher to a folder of your own, then {again}.",
       "everyone may write to " + writable.string()},
  };
  // The system's temporary folder itself, where it is the usual one.
  if (temporary.path().parent_path() == "/tmp") {
    cases.push_back({"a program in /tmp",
                     {std::nullopt, std::nullopt, "", "", in_temporary},
                     "The launcher runs from /tmp, where other people on this computer can put their own program "
                     "(everyone may write to /tmp). Move it to a folder of your own, then {again}.",
                     "everyone may write to /tmp"});
  }
  const auto with = [](std::string text, std::string_view again) {
    return text.replace(text.find("{again}"), 7, again);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_launch_identity(c.identity);
    Capture capture;
    const auto at_login = set_start_with_windows(true);
    ASSERT_FALSE(at_login.has_value());
    EXPECT_EQ(at_login.error(), with(c.sentence, "turn this on"));
    const auto made = create_shortcut();
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), with(c.sentence, "make the shortcut again"));
    EXPECT_FALSE(fs::exists(login));
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_EQ(capture.messages(Level::Warn), (std::vector<std::string>{"not writing the start-at-login entry: " + c.who,
                                                                      "not writing the desktop shortcut: " + c.who}));
  }
  // The same entries from the player's own folder are written.
  set_launch_identity({own / "launcher.json", own / "data", "", "", good});
  test::write_file(own / "launcher.json", "{}");
  fs::create_directories(own / "data");
  EXPECT_TRUE(set_start_with_windows(true).has_value());
  EXPECT_TRUE(create_shortcut().has_value());
  EXPECT_EQ(read_exec(value_of(test::read_file(login), "Exec"))[2], good.string());
  EXPECT_TRUE(fs::exists(shortcut));
  set_launch_identity({});
}

// An entry an earlier start wrote, whose program now lies where others may put their own (a
// folder the player opened since, a /tmp emptied at boot), is written again at start for this
// launcher when its own paths pass, else removed, with a warning; an entry whose program is only
// gone, or that the launcher did not write, is left alone.
TEST(DesktopEntries, AnEntryThatNoLongerPassesIsWrittenAgainOrRemovedAtStart) {
  OwnFolder own;
  NEED_OWN_FOLDER(own);
  TempSession session;
  const fs::path good = program_in(own / "bin");
  const fs::path earlier = program_in(own / "old");
  const fs::path login = session.config() / "autostart" / "tarvo-launcher.desktop";
  const fs::path shortcut = session.home() / "Desktop" / "Tarvo Launcher.desktop";
  const auto write_entries = [&](const fs::path& program) {
    set_launch_identity({std::nullopt, std::nullopt, "", "", program});
    ASSERT_TRUE(set_start_with_windows(true).has_value());
    ASSERT_TRUE(create_shortcut().has_value());
  };
  const auto program_of = [](const fs::path& entry) {
    const std::vector<std::string> command = read_exec(value_of(test::read_file(entry), "Exec"));
    return command.empty() ? std::string() : command[0];
  };

  {
    SCOPED_TRACE("passing entries stay as they are");
    write_entries(earlier);
    set_launch_identity({std::nullopt, std::nullopt, "", "", good});
    Capture capture;
    review_desktop_entries();
    EXPECT_EQ(program_of(login), earlier.string());
    EXPECT_EQ(program_of(shortcut), earlier.string());
    EXPECT_TRUE(capture.lines().empty());
  }
  {
    SCOPED_TRACE("opened since: written again for this launcher");
    ASSERT_EQ(::chmod(earlier.parent_path().c_str(), 0777), 0);
    Capture capture;
    review_desktop_entries();
    EXPECT_EQ(program_of(login), good.string());
    EXPECT_EQ(program_of(shortcut), good.string());
    const std::string why = " names " + earlier.string() + ", which other people on this computer can change "
                            "(everyone may write to " + earlier.parent_path().string() + "): written again to start " +
                            good.string();
    EXPECT_EQ(capture.messages(Level::Warn),
              (std::vector<std::string>{"the start-at-login entry " + login.string() + why,
                                        "the desktop shortcut " + shortcut.string() + why}));
  }
  {
    SCOPED_TRACE("this launcher runs from such a place too: removed");
    ASSERT_EQ(::chmod(earlier.parent_path().c_str(), 0755), 0);
    write_entries(earlier);
    ASSERT_EQ(::chmod(earlier.parent_path().c_str(), 0777), 0);
    set_launch_identity({std::nullopt, std::nullopt, "", "", earlier});
    Capture capture;
    review_desktop_entries();
    EXPECT_FALSE(fs::exists(login));
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_EQ(capture.messages(Level::Warn).size(), 2u);
    for (const std::string& line : capture.messages(Level::Warn)) EXPECT_TRUE(line.ends_with(": removed")) << line;
  }
  {
    SCOPED_TRACE("a program only gone, and an entry the launcher did not write, are left");
    ASSERT_EQ(::chmod(earlier.parent_path().c_str(), 0755), 0);
    write_entries(earlier);
    fs::remove(earlier);
    const std::string players = "[Desktop Entry]\nType=Application\nName=My Launcher\nExec=/tmp/their-program\n";
    test::write_file(shortcut, players);
    set_launch_identity({std::nullopt, std::nullopt, "", "", good});
    Capture capture;
    review_desktop_entries();
    EXPECT_EQ(program_of(login), earlier.string());
    EXPECT_EQ(test::read_file(shortcut), players);
    EXPECT_TRUE(capture.lines().empty());
  }
  set_launch_identity({});
}

}  // namespace
}  // namespace tarvo::launcher
