// The desktop shortcut and the start-at-login entry: desktop entry files under a temporary
// HOME and XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/commands/desktop_entry.hpp"

namespace tarvo::launcher {
namespace {

// How a reader of desktop entries gets the argument list back from an Exec value: string
// escapes first, then the quoting, then "%%".
std::vector<std::string> read_exec(std::string_view value) {
  // First pass: a backslash before s, n, t or r becomes that character, before any other byte it
  // yields that byte, and a lone trailing backslash is kept.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    const char c = value[++i];
    unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  // Second pass: unquoted blanks split arguments, and in_arg lets a quoted empty string still
  // count as an argument.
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
      // Inside quotes a backslash takes the next byte literally; the closing quote is passed over
      // by the outer loop's increment.
      for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
        if (unescaped[i] == '\\') ++i;
        current += unescaped[i];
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

// Looks for key= at the start of any line after the first and returns "<absent>" when it is
// missing. With no following newline, npos minus start makes substr take the rest.
std::string value_of(const std::string& text, const std::string& key) {
  const std::string prefix = "\n" + key + "=";
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return "<absent>";
  const std::size_t start = at + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

// An empty working folder and icon leave the Path and Icon lines out entirely.
TEST(DesktopEntryText, PlainEntry) {
  EXPECT_EQ(desktop_entry_text({"Tarvo Launcher", {"/opt/tarvo/tarvo-launcher"}, "/opt/tarvo", "/opt/tarvo/tarvo-launcher"}),
            "[Desktop Entry]\nType=Application\nName=Tarvo Launcher\nExec=/opt/tarvo/tarvo-launcher\n"
            "Path=/opt/tarvo\nIcon=/opt/tarvo/tarvo-launcher\n");
  EXPECT_EQ(desktop_entry_text({"Tarvo Launcher", {"/opt/tarvo/tarvo-launcher", "--minimized"}, {}, {}}),
            "[Desktop Entry]\nType=Application\nName=Tarvo Launcher\nExec=/opt/tarvo/tarvo-launcher --minimized\n");
}

// Each path holds characters that the Exec quoting or escaping must handle: blanks, quotes,
// backslashes, shell signs, percent signs, control characters and non-ASCII. The round trip must
// give back the exact arguments, and the value must stay on one line.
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
  // The leading blank becomes \s, the backslash is doubled and the newline becomes \n, so the
  // value stays on one line.
  EXPECT_EQ(value_of(text, "Path"), "\\slead/back\\\\slash/new\\nline");
  EXPECT_EQ(value_of(text, "Icon"), "/x/icon");
}

}  // namespace
}  // namespace tarvo::launcher
