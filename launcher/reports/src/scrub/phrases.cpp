// The phrase rules: where a password's value after ':' ends on its line (the next "name=" or
// "name:"), and when "pass" on its own names a password rather than a test's, a renderer's or a
// game's pass. Called by the key-word rule, the values below a key and the credential syntaxes.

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

bool names_a_thing(std::string_view text, std::size_t begin, std::size_t end) {
  constexpr auto kJoins = make_table("_./:-");
  std::size_t parts = 0;
  for (std::size_t i = begin; i < end;) {
    const std::size_t part = i;
    i = run_end(text, i, kLetter);
    if (i == part || (i < end && !in(kJoins, text[i]))) return false;
    ++parts;
    i = run_end(text, i, kJoins);
  }
  return parts >= 2;
}

bool names_a_value(std::string_view text, std::size_t at) {
  std::size_t i = at;
  // A marker stands for the token it replaced: "eyJ...=x" named a value before its removal.
  while (i < text.size()) {
    if (marker_at(text, i)) i += kRemoved.size();
    else if (is_name(text[i]) || text[i] == '.') ++i;
    else break;
  }
  if (i == at || i >= text.size()) return false;
  // Base64's padding ("QQ==") names nothing.
  if (text[i] == '=') return i + 1 < text.size() && text[i + 1] != '=' && !in(kWhite, text[i + 1]);
  return text[i] == ':' && (i + 1 == text.size() || in(kWhite, text[i + 1]));
}

std::size_t phrase_end(std::string_view text, std::size_t begin, std::size_t most) {
  std::size_t last_word_end = begin;
  bool nothing_secret = true;  // every word so far says nothing secret
  bool separated = false;      // the last word ends with ',' or ';'
  for (std::size_t i = begin; i < text.size() && !is_line_end(text[i]) && i - begin < most;) {
    if (in(kWhite, text[i])) {
      ++i;
      continue;
    }
    if (i > begin && names_a_value(text, i)) {
      const std::size_t name = run_end(text, i, kName);
      const bool word_of_the_phrase = nothing_secret && !separated && name < text.size() && text[name] == ':';
      if (!word_of_the_phrase) return last_word_end;
    }
    const std::size_t word = i;
    i = white_end(text, i);
    nothing_secret = nothing_secret && says_nothing_secret(text, word, i);
    separated = text[i - 1] == ',' || text[i - 1] == ';';
    last_word_end = i;
  }
  return last_word_end;
}

bool opened_before(std::string_view text, std::size_t p) {
  std::size_t i = p;
  while (i > 0 && is_blank(text[i - 1])) --i;
  return i > 0 && text[i - 1] == '(';
}

bool pass_names_a_password(std::string_view text, std::size_t p) {
  std::size_t i = p;
  while (i > 0 && is_blank(text[i - 1])) --i;
  // A marker stands for the word it replaced.
  const bool word_before = i > 0 && (in(kAlnum, text[i - 1]) || text.substr(0, i).ends_with(kRemoved));
  if (i < p && word_before) {
    // The word before may be the end of a log's prefix ("2026-12-16 02:00:00 PASS: x"): "pass"
    // then starts the line's own text. The prefix is short: a line that starts farther back has
    // none that reaches here.
    constexpr std::size_t kMostPrefix = 256;
    std::size_t line = i;
    while (line > 0 && p - line < kMostPrefix && !is_line_end(text[line - 1])) --line;
    if (line > 0 && !is_line_end(text[line - 1])) return false;
    return after_log_prefix(text, skip_blanks(text, line)) == p;
  }
  return true;
}

bool pass_value_reads_as_a_result(std::string_view text, std::size_t begin, std::size_t end) {
  const std::size_t first = std::min(white_end(text, begin), end);
  // A removal inside the first word came after the value was judged a result: a password's value
  // would have gone whole.
  if (text.substr(begin, first - begin).find(kRemoved) != std::string_view::npos) return true;
  // A count of a total: "12/12".
  const std::size_t slash = text.substr(begin, first - begin).find('/');
  const bool fraction = slash != std::string_view::npos && counts(text, begin, begin + slash) &&
                        counts(text, begin + slash + 1, first);
  if (fraction || counts_or_tells_a_state(text, begin, first) || names_a_thing(text, begin, first)) return true;
  return first < end && run_end(text, begin, kLetter) == first && every_word_says_nothing_secret(text, first, end);
}

}  // namespace tarvo::launcher::scrub_detail
