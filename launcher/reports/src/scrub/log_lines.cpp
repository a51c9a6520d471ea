// The prefix a log puts before a line's own text (dates, times, a level, tags, a direction
// marker), where a protocol's or a console's command is read, and a test runner's test names.
// Called by the scrubber when it follows the lines of a text.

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

// Levels that a log writes before a line's own text.
constexpr std::string_view kLevels[] = {"trace", "debug", "info", "notice", "warn", "warning", "error",
                                        "err",   "fatal", "critical", "verbose"};

// The end of one piece of the prefix that a log puts before a line's own text at `at`, or `at`
// when none stands there: a tag in brackets ("[chat]", "[12:00:01]"), a date or a time
// ("2026-12-15", "13:40:00.123", "2026-12-15T13:40:00Z"), a level ("INFO", "warn:") or a
// direction marker ("<", ">", ">>", "->", "<--"). Each is followed by blanks.
std::size_t log_prefix_piece_end(std::string_view text, std::size_t at) {
  constexpr std::size_t kMostTag = 64;
  const std::size_t n = text.size();
  std::size_t end = at;
  const char c = text[at];
  // A removal's marker stands for a secret, not for a tag: the line's text started there.
  if (marker_at(text, at)) return at;
  if (c == '[') {
    std::size_t i = at + 1;
    while (i < n && i - at <= kMostTag && text[i] != ']' && text[i] != '[' && !is_line_end(text[i])) ++i;
    if (i < n && text[i] == ']') end = i + 1;
  } else if (c == '<' || c == '>' || c == '-') {
    std::size_t i = at;
    while (i < n && i - at < 4 && (text[i] == '<' || text[i] == '>' || text[i] == '-')) ++i;
    if (text.substr(at, i - at).find_first_of("<>") != std::string_view::npos) end = i;
  } else if (c >= '0' && c <= '9') {
    constexpr auto kStamp = make_table("0123456789:.,-+TZ");
    const std::size_t i = run_end(text, at, kStamp);
    if (i - at >= 5 && text.substr(at, i - at).find_first_of(":-") != std::string_view::npos) end = i;
  } else if (in(kLetter, c)) {
    const std::size_t i = run_end(text, at, kLetter);
    if (is_one_of(text, at, i, kLevels)) end = i < n && text[i] == ':' ? i + 1 : i;
  }
  if (end == at || end >= n || !is_blank(text[end])) return at;
  return end;
}

}  // namespace

std::size_t after_log_prefix(std::string_view text, std::size_t from) {
  for (;;) {
    if (from >= text.size()) return from;
    const std::size_t end = log_prefix_piece_end(text, from);
    if (end == from) return from;
    from = skip_blanks(text, end);
  }
}

bool names_a_test(std::string_view text, std::size_t begin, std::size_t end) {
  constexpr auto kJoins = make_table("_./:-");
  std::size_t parts = 0;
  bool first_is_test = false;
  bool last_is_test = false;
  for (std::size_t i = begin; i < end;) {
    const std::size_t part = i;
    i = run_end(text, i, kLetter);
    if (i == part || (i < end && !in(kJoins, text[i]))) return false;
    last_is_test = is_word(text, part, i, "test") || is_word(text, part, i, "tests");
    if (parts++ == 0) first_is_test = last_is_test;
    i = run_end(text, i, kJoins);
  }
  return parts >= 2 && (first_is_test || last_is_test);
}

}  // namespace tarvo::launcher::scrub_detail
