// Values on the lines below their key: a YAML block scalar ("password: |"), a YAML list ("secrets:"
// and "- x" items), a JSON list of strings, and a value alone on the next line. Called by the
// key-word rule (key_word_value.cpp); the scrubber removes what they find when its scan reaches it.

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

std::optional<SecretSpan> block_scalar(std::string_view text, std::size_t at, std::size_t key_indent) {
  const std::size_t n = text.size();
  if (at >= n || (text[at] != '|' && text[at] != '>')) return std::nullopt;
  std::size_t i = at + 1;
  for (int k = 0; k < 2 && i < n && (text[i] == '+' || text[i] == '-' || (text[i] >= '1' && text[i] <= '9')); ++k) ++i;
  i = skip_blanks(text, i);
  if (i < n && text[i] == '#' && i > at + 1 && is_blank(text[i - 1])) {
    const std::size_t comment = i;
    i = line_end(text, i);
    // A private key that starts in the comment runs through its END line, which the scan removes
    // with it: the block's lines are those below that line, as a scrubbed text shows them.
    for (std::size_t k = comment; k < i; ++k) {
      if (text[k] != '-') continue;
      if (const auto key = private_key_block(text, k); key && *key > i) {
        i = line_end(text, *key);
        break;
      }
    }
  }
  if (i >= n || !is_line_end(text[i])) return std::nullopt;
  std::optional<SecretSpan> span;
  for (std::size_t line = next_line(text, i); line < n;) {
    const std::size_t content = skip_blanks(text, line);
    const std::size_t end = line_end(text, content);
    if (content < end) {
      if (content - line <= key_indent) break;
      if (!span) span = SecretSpan{content, end};
      span->end = end;
    }
    if (end >= n) break;
    line = next_line(text, end);
  }
  return span;
}

bool block_comment_holds_a_removal(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  if (at >= n || (text[at] != '|' && text[at] != '>')) return false;
  std::size_t i = at + 1;
  for (int k = 0; k < 2 && i < n && (text[i] == '+' || text[i] == '-' || (text[i] >= '1' && text[i] <= '9')); ++k) ++i;
  const std::size_t comment = skip_blanks(text, i);
  if (comment == i || comment >= n || text[comment] != '#') return false;
  return text.substr(comment, line_end(text, comment) - comment).find(kRemoved) != std::string_view::npos;
}

std::optional<SecretSpan> string_list(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  if (at >= n || text[at] != '[' || text.substr(at).starts_with(kRemoved)) return std::nullopt;
  std::size_t i = skip_blanks(text, at + 1);
  if (i >= n || text[i] != '"') return std::nullopt;
  while (i < n && !is_line_end(text[i]) && text[i] != ']') {
    if (text[i] == '"') i = quoted_value_end(text, i + 1, '"');
    if (i < n && !is_line_end(text[i])) ++i;
  }
  return SecretSpan{at, i};
}

std::optional<SecretSpan> yaml_list(std::string_view text, std::size_t at, std::size_t key_indent) {
  const std::size_t n = text.size();
  if (at >= n) return std::nullopt;
  std::optional<SecretSpan> span;
  for (std::size_t line = next_line(text, at); line < n;) {
    const std::size_t content = skip_blanks(text, line);
    const std::size_t end = line_end(text, content);
    if (content < end) {
      if (content - line < key_indent || text[content] != '-' || content + 1 >= end || !is_blank(text[content + 1])) break;
      if (!span) span = SecretSpan{skip_blanks(text, content + 1), end};
      span->end = end;
    }
    if (end >= n) break;
    line = next_line(text, end);
  }
  return span;
}

std::optional<SecretSpan> next_line_value(std::string_view text, std::size_t at, const KeyWord& key,
                                          std::size_t key_indent) {
  const std::size_t n = text.size();
  if (at >= n) return std::nullopt;
  const std::size_t line = next_line(text, at);
  std::size_t v = skip_blanks(text, line);
  if (key.form == ValueForm::Phrase && v - line > key_indent && v < n && text[v] != '"' && text[v] != '\'' &&
      !marker_at(text, v) && !names_a_value(text, v)) {
    const std::size_t end = phrase_end(text, v);
    // A marker inside stands for a removal that may have changed how the phrase read before
    // ("+pass x=\"" left "+pass [removed]\""): it was read then.
    const bool removal_inside = text.substr(v, end > v ? end - v : 0).find(kRemoved) != std::string_view::npos;
    if (end > v && white_end(text, v) < end && !removal_inside) {
      if (every_word_says_nothing_secret(text, v, end)) return std::nullopt;
      return SecretSpan{v, end};
    }
  }
  char quote = '\0';
  if (v < n && (text[v] == '"' || text[v] == '\'')) quote = text[v++];
  const std::size_t end = word_value_end(text, v);
  if (marker_at(text, v)) return marker_span(v);
  if (end == v) return std::nullopt;
  std::size_t rest = end;
  if (quote != '\0' && rest < n && text[rest] == quote) ++rest;
  if (rest < n && (text[rest] == ',' || text[rest] == ';')) ++rest;
  rest = skip_blanks(text, rest);
  if (rest < n && !is_line_end(text[rest])) return std::nullopt;
  // A name and ':' or '=' is the next key ("Authorization:" above "password:", "secret=" below
  // "token:"), not a value.
  if ((text[end - 1] == ':' || text[end - 1] == '=') && name_end(text, v) == end - 1) return std::nullopt;
  if (!value_is_secret(text, v, end, key)) return std::nullopt;
  return SecretSpan{v, end};
}

}  // namespace tarvo::launcher::scrub_detail
