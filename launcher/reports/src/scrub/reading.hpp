#pragma once
// The scrubber's reading of a text: the byte classes, the small steps over blanks, lines, names
// and words, and the removal's marker and span. Used by every rule of the scrubber; any thread.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::launcher::scrub_detail {

inline constexpr std::string_view kRemoved = "[removed]";

constexpr std::array<bool, 256> make_table(std::string_view members) {
  std::array<bool, 256> t{};
  for (const char c : members) t[static_cast<unsigned char>(c)] = true;
  return t;
}

inline constexpr auto kTerminator = make_table("\t\n\f\r \"&'),;<>]}");

inline constexpr auto kLetter = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");

inline constexpr auto kAlnum = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");

// What a name is made of; also base64url, the alphabet of a JWT's parts.
inline constexpr auto kName = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");

inline constexpr auto kBase64 = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/");

// What ends a word of a command line or a .netrc file.
inline constexpr auto kWhite = make_table("\t\n\v\f\r ");

inline constexpr auto kDash = make_table("-");

inline bool in(const std::array<bool, 256>& table, char c) { return table[static_cast<unsigned char>(c)]; }

inline bool is_name(char c) { return in(kName, c); }

inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Horizontal white space: what may stand between a key, its separator and its value.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `lower_word` stands at `at`, compared without regard to ASCII case.
inline bool matches_at(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (text.size() < at || text.size() - at < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (ascii_lower(text[at + i]) != lower_word[i]) return false;
  }
  return true;
}

// Whether [begin, end) is `lower_word`, compared without regard to ASCII case.
inline bool is_word(std::string_view text, std::size_t begin, std::size_t end, std::string_view lower_word) {
  return end - begin == lower_word.size() && matches_at(text, begin, lower_word);
}

inline std::size_t skip_blanks(std::string_view text, std::size_t from) {
  while (from < text.size() && is_blank(text[from])) ++from;
  return from;
}

// Blanks, and the spaces that do not break a line, as French puts one before ':' ("mot de
// passe\u00a0: x"): U+00A0 and U+202F.
inline std::size_t skip_spaces(std::string_view text, std::size_t from) {
  for (;;) {
    from = skip_blanks(text, from);
    if (text.substr(from).starts_with("\xC2\xA0")) from += 2;
    else if (text.substr(from).starts_with("\xE2\x80\xAF")) from += 3;
    else return from;
  }
}

inline std::size_t line_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_line_end(text[from])) ++from;
  return from;
}

// The start of the line after the line end at `at` ("\r\n" counts as one).
inline std::size_t next_line(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '\r') ++at;
  if (at < text.size() && text[at] == '\n') ++at;
  return at;
}

inline std::size_t run_end(std::string_view text, std::size_t from, const std::array<bool, 256>& table) {
  while (from < text.size() && in(table, text[from])) ++from;
  return from;
}

inline std::size_t name_end(std::string_view text, std::size_t from) { return run_end(text, from, kName); }

// Whether a removal's marker stands at `at`. A rule whose value starts there takes the marker
// alone, as it stands: the text was scrubbed already, what follows the marker was judged with
// the value it replaced, and no later rule may read the marker as a value of its own.
inline bool marker_at(std::string_view text, std::size_t at) { return text.substr(at).starts_with(kRemoved); }

struct SecretSpan {
  std::size_t begin;
  std::size_t end;
};

inline SecretSpan marker_span(std::size_t at) { return SecretSpan{at, at + kRemoved.size()}; }

// The end of a word of a command line or a .netrc file: the next white space.
inline std::size_t white_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !in(kWhite, text[from])) ++from;
  return from;
}

inline bool is_one_of(std::string_view text, std::size_t begin, std::size_t end, std::span<const std::string_view> words) {
  for (const std::string_view word : words) {
    if (is_word(text, begin, end, word)) return true;
  }
  return false;
}

}  // namespace tarvo::launcher::scrub_detail
