/*
 * Makes the shell commands and the entry texts of a problem report's system and diagnostic
 * sections. The two command builders wrap the constant scripts in "/bin/sh -c"; the diagnostic one
 * passes the game's exe name and folder as environment variables instead of splicing them into the
 * script. report_date_text stamps local time with its UTC offset, and the entry texts put a header
 * line before the script output, passing the diagnostics text through scrub_report_text.
 * find_line_value and pick_os_version read "Key: value" lines from that output through
 * for_each_line.
 */
#include <fmt/format.h>

#include <cstdlib>

#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/reports/diagnostics.hpp"
#include "tarvo/launcher/reports/scrub.hpp"

namespace tarvo::launcher {

namespace {

// Calls `visit` with each line of `text` (split at LF, a CR before the LF dropped) until it
// returns true.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  // Trailing text without an LF is still visited, and a final LF adds no empty line. For example,
  // "a\r\nb" visits "a" and "b".
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A CR is dropped only before an LF, so a last line of "a\r" keeps its CR.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (visit(line)) return;
    start = next;
  }
}

}  // namespace

DiagnosticCommand system_query_command() {
  return DiagnosticCommand{{"/bin/sh", "-c", std::string(system_query_script())}, {}};
}

DiagnosticCommand diagnostic_script_command(std::string_view exe_name, std::string_view install_dir) {
  return DiagnosticCommand{{"/bin/sh", "-c", std::string(diagnostic_script())},
                           {{"TARVO_EXE_NAME", std::string(exe_name)}, {"TARVO_INSTALL_DIR", std::string(install_dir)}}};
}

std::string report_date_text(std::time_t when) {
  std::tm local{};
  // If local time cannot be worked out, the date falls back to UTC with a zero offset.
  if (localtime_r(&when, &local) == nullptr) {
    gmtime_r(&when, &local);
    local.tm_gmtoff = 0;
  }
  const long offset = local.tm_gmtoff;
  // An offset of -16200 seconds gives magnitude 16200, so the text ends "-04:30" (16200/3600 = 4
  // and 16200%3600/60 = 30).
  const long magnitude = std::labs(offset);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} {}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, offset < 0 ? '-' : '+', magnitude / 3600,
                     (magnitude % 3600) / 60);
}

std::string system_entry_text(std::string_view date, std::string_view output) {
  return fmt::format("Collected by the Tarvo Launcher on {} (x86_64).\n\n{}", date, output);
}

std::string diagnostics_entry_text(std::string_view date, std::string_view exe_name, std::string_view output) {
  return scrub_report_text(fmt::format("Collected by the Tarvo Launcher on {} for {}.\n{}", date, exe_name, output));
}

std::optional<std::string> find_line_value(std::string_view text, std::string_view key) {
  std::optional<std::string> value;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view trimmed = core::trim_white_space(line);
    // Returns the first line whose trimmed text starts with the key; for "  ProductName: X " and
    // the key "ProductName:" the value is "X". With no match, the result is none.
    if (!trimmed.starts_with(key)) return false;
    value = std::string(core::trim_white_space(trimmed.substr(key.size())));
    return true;
  });
  return value;
}

std::string pick_os_version(std::string_view output) {
  constexpr std::string_view kWindows = "Windows: ";
  std::optional<std::string> windows;
  for_each_line(output, [&](std::string_view line) {
    // This line must start at column 0 without trimming, and when present it wins over the three
    // keys below.
    if (!line.starts_with(kWindows)) return false;
    windows = std::string(core::trim_white_space(line.substr(kWindows.size())));
    return true;
  });
  if (windows) return *windows;

  const auto name = find_line_value(output, "ProductName:");
  const auto version = find_line_value(output, "ProductVersion:");
  const auto build = find_line_value(output, "BuildVersion:");
  // With name "N", version "V" and build "B", the result is "N V (B)"; without build it is "N V".
  if (name && version && build) return fmt::format("{} {} ({})", *name, *version, *build);
  if (name && version) return fmt::format("{} {}", *name, *version);
  // A build alone is not enough; missing name or version gives an empty string.
  return {};
}

}  // namespace tarvo::launcher
