#include "desktop_entry.hpp"

#include <string_view>

namespace tarvo::launcher {

namespace {

// Escapes of string values: a backslash, control characters that would end or bend the line,
// and a leading space that readers would strip.
std::string escape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of Exec: quoted when it holds a character that the format reserves (or '=',
// which some readers take for a variable assignment), and '%' doubled so no field code is
// expanded. A path with spaces or quotes then still names one file.
std::string quote_argument(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`=";
  std::string out;
  const bool quoted = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quoted) out += '"';
  for (const char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace

std::vector<std::string> read_exec_value(std::string_view value) {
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
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
      continue;
    }
    in_arg = true;
    if (c == '"') {
      for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
        if (unescaped[i] == '\\' && i + 1 < unescaped.size()) ++i;
        current += unescaped[i];
        if (unescaped[i] == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') ++i;
      }
      continue;
    }
    current += c;
    if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') ++i;
  }
  if (in_arg) args.push_back(std::move(current));
  return args;
}

std::string desktop_entry_text(const DesktopEntry& entry) {
  std::string exec;
  for (const std::string& arg : entry.exec) {
    if (!exec.empty()) exec += ' ';
    exec += quote_argument(arg);
  }
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + escape_value(entry.name) + "\n";
  // Quoting comes first and the string escapes apply on top, as readers undo them in reverse.
  text += "Exec=" + escape_value(exec) + "\n";
  if (entry.path) text += "Path=" + escape_value(*entry.path) + "\n";
  if (entry.icon) text += "Icon=" + escape_value(*entry.icon) + "\n";
  return text;
}

}  // namespace tarvo::launcher
