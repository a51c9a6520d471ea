// Where a key word's value ends, by its form: an unquoted word, a quoted value, a JSON string
// inside a JSON string, a password's token right after '=', and where the secret starts after an
// authorization scheme. Called by the key-word rule and the other rules that take a value.

#include "rules.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::launcher::scrub_detail {

namespace {

// Authorization schemes that a key word's value may start with; the credentials follow them.
constexpr std::array<std::string_view, 2> kSchemes = {"bearer", "basic"};

bool is_known_scheme(std::string_view text, std::size_t at, std::size_t end) {
  for (const std::string_view scheme : kSchemes) {
    if (is_word(text, at, end, scheme)) return true;
  }
  return false;
}

}  // namespace

std::size_t word_value_end(std::string_view text, std::size_t from) {
  if (text.substr(from).starts_with(kRemoved)) from += kRemoved.size();
  const std::size_t end = scrub_value_end(text, from);
  return end > from && end < text.size() && text[end] == '"' && text[end - 1] == '\\' ? end - 1 : end;
}

std::size_t quoted_value_end(std::string_view text, std::size_t from, char quote) {
  std::size_t i = from;
  while (i < text.size() && text[i] != quote && !is_line_end(text[i])) {
    i += (text[i] == '\\' && i + 1 < text.size() && !is_line_end(text[i + 1])) ? 2 : 1;
  }
  return i;
}

std::size_t escaped_value_end(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  bool escaped = false;  // the inner string's backslash came before
  std::size_t i = from;
  while (i < n && !is_line_end(text[i]) && text[i] != '"') {
    const std::size_t at = i;
    char c = text[i];
    if (c == '\\' && i + 1 < n && !is_line_end(text[i + 1])) {
      c = text[i + 1];
      i += 2;
    } else {
      ++i;
    }
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      return at;
    }
  }
  return i;
}

std::size_t secret_start(std::string_view text, std::size_t at, ValueForm form, char quote) {
  const std::size_t n = text.size();
  std::size_t end = at;
  if (form == ValueForm::Credentials) {
    while (end < n && (in(kLetter, text[end]) || text[end] == '-')) ++end;
  } else if (form == ValueForm::Word) {
    for (const std::string_view scheme : kSchemes) {
      if (matches_at(text, at, scheme)) end = at + scheme.size();
    }
  }
  if (end == at || end >= n || !is_blank(text[end])) return at;
  const std::size_t credentials = skip_blanks(text, end);
  if (credentials < n && !is_line_end(text[credentials]) && (quote == '\0' || text[credentials] != quote)) {
    return credentials;
  }
  // Nothing after the scheme word: it is the value, unless it names a scheme in a header.
  return form == ValueForm::Credentials && is_known_scheme(text, at, end) ? std::string_view::npos : at;
}

std::size_t token_end(std::string_view text, std::size_t begin) {
  if (marker_at(text, begin)) return begin + kRemoved.size();
  std::size_t end = begin;
  int open = 0;
  while (end < text.size() && !in(kWhite, text[end]) && text[end] != '"' && text[end] != '\'' && text[end] != '&' &&
         text[end] != ';') {
    if (text[end] == '(' || text[end] == '[' || text[end] == '{') ++open;
    ++end;
  }
  while (end > begin && open == 0 && (text[end - 1] == ')' || text[end - 1] == ']' || text[end - 1] == '}')) --end;
  // The backslash of an escaped quote stays with its quote.
  if (end > begin && end < text.size() && text[end] == '"' && text[end - 1] == '\\') --end;
  return end;
}

}  // namespace tarvo::launcher::scrub_detail
