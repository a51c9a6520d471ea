/*
 * Turns tab-separated table text and character-class specs into lookup data. rows_of cuts a table
 * into lines, drops a trailing CR, skips empty and '#' lines, and splits each line at tabs into
 * views of the table's own text, so the rows stay valid only as long as that text does. Character
 * classes are 256-entry bool arrays indexed by the byte as unsigned char; they are built from
 * literal members, from a listed form with ranges, or from a class name. The byte tests compare
 * single ASCII bytes only.
 */
#pragma once
// Reading the scrubber's data files (reports/data/*.tsv, embedded at build time): their rows and
// columns, and the classes of characters a row names. Used by token_formats.cpp,
// credential_syntaxes.cpp and password_words.cpp when they build their tables, once, on first use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::launcher::scrub_detail::table_rows {

using CharSet = std::array<bool, 256>;

inline constexpr std::uint32_t kNoLimit = 1u << 20;

inline CharSet set_of(std::string_view members) {
  CharSet set{};
  for (const char c : members) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// "A-Za-z0-9-": ranges and single characters.
inline CharSet set_of_listed(std::string_view listed) {
  CharSet set{};
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // A '-' with a character on each side makes an inclusive range: "A-Z" sets 26 entries. In
    // "0-9-", the last '-' has no byte after it, so it is set as itself. A range whose first byte
    // is above its last sets nothing.
    if (i + 2 < listed.size() && listed[i + 1] == '-') {
      for (int c = static_cast<unsigned char>(listed[i]); c <= static_cast<unsigned char>(listed[i + 2]); ++c) set[c] = true;
      i += 2;
    } else {
      set[static_cast<unsigned char>(listed[i])] = true;
    }
  }
  return set;
}

inline constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kDigits = "0123456789";

inline std::optional<CharSet> named_class(std::string_view name) {
  const std::string upper(kUpper), lower(kLower), digits(kDigits);
  // Each call builds the set anew from the ASCII strings. An unknown name gives nullopt, which
  // leaves the caller to reject the row.
  if (name == "alnum") return set_of(upper + lower + digits);
  if (name == "upper_alnum") return set_of(upper + digits);
  if (name == "lower_alnum") return set_of(lower + digits);
  if (name == "hex") return set_of(digits + "abcdef");
  if (name == "any_hex") return set_of(digits + "abcdefABCDEF");
  if (name == "digit") return set_of(digits);
  if (name == "b64url") return set_of(upper + lower + digits + "_-");
  if (name == "b64") return set_of(upper + lower + digits + "+/=");
  if (name == "name") return set_of(upper + lower + digits + "_");
  return std::nullopt;
}

inline bool in(const CharSet& set, char c) { return set[static_cast<unsigned char>(c)]; }
// Only ASCII capitals change; bytes of multi-byte characters pass unchanged.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }
inline bool is_white(char c) { return is_blank(c) || is_line_end(c) || c == '\v' || c == '\f'; }
inline bool is_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The rows of a table: its lines that are neither empty nor comments, split at tabs.
inline std::vector<std::vector<std::string_view>> rows_of(std::string_view table) {
  std::vector<std::vector<std::string_view>> rows;
  while (!table.empty()) {
    const std::size_t feed = table.find('\n');
    std::string_view line = table.substr(0, feed);
    // The last line needs no '\n': with no feed, the whole rest is taken and the loop ends.
    table.remove_prefix(feed == std::string_view::npos ? table.size() : feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string_view> columns;
    for (;;) {
      const std::size_t tab = line.find('\t');
      // Empty columns are kept: "a\t\tb" gives three columns, the middle one empty, and a trailing
      // tab gives an empty last column.
      columns.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    rows.push_back(std::move(columns));
  }
  return rows;
}

}  // namespace tarvo::launcher::scrub_detail::table_rows
