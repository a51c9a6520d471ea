// Private keys written as blocks: a PEM, OpenPGP or SSH2 armoured key through its END line, and
// the base64 lines under a PuTTY key file's "Private-Lines: N". Called by the scrubber's scan at
// a dash, by the key-word rule (a private key as a key's value) and by the name rules.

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

std::optional<SecretSpan> putty_private_lines(std::string_view text, std::size_t p, std::size_t end) {
  if (!is_word(text, p, end, "private-lines") || end >= text.size() || text[end] != ':') return std::nullopt;
  std::size_t i = skip_blanks(text, end + 1);
  std::uint64_t lines = 0;
  const std::size_t digits = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (lines < 1'000'000) lines = lines * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i == digits) return std::nullopt;
  i = skip_blanks(text, i);
  if (i >= text.size() || !is_line_end(text[i])) return std::nullopt;
  std::optional<SecretSpan> span;
  for (std::size_t line = next_line(text, i); lines > 0 && line < text.size(); --lines) {
    std::size_t e = run_end(text, line, kBase64);
    while (e < text.size() && text[e] == '=') ++e;
    if (e == line || (e < text.size() && !is_line_end(text[e]))) break;
    if (!span) span = SecretSpan{line, e};
    span->end = e;
    line = next_line(text, e);
  }
  return span;
}

std::optional<std::size_t> private_key_block(std::string_view text, std::size_t p) {
  constexpr std::size_t kMostLabel = 64;
  if (p >= text.size() || text[p] != '-') return std::nullopt;
  // At the start of a run of 4 or 5 dashes; longer runs are no armour, and are not counted
  // again at each of their dashes.
  if (p > 0 && text[p - 1] == '-') return std::nullopt;
  std::size_t i = p;
  while (i < text.size() && i - p < 6 && text[i] == '-') ++i;
  if (i - p < 4 || i - p > 5) return std::nullopt;
  if (i < text.size() && text[i] == ' ') ++i;
  if (!text.substr(i).starts_with("BEGIN ")) return std::nullopt;
  const std::size_t label = i + 6;
  i = label;
  while (i < text.size() && i - label <= kMostLabel && (in(kAlnum, text[i]) || text[i] == ' ')) ++i;
  std::size_t label_end = i;
  while (label_end > label && text[label_end - 1] == ' ') --label_end;
  const std::string_view words = text.substr(label, label_end - label);
  if (!text.substr(i).starts_with("----") || words.find("PRIVATE KEY") == std::string_view::npos) {
    return std::nullopt;
  }
  for (std::size_t from = i;;) {
    const std::size_t end = text.find("END ", from);
    if (end == std::string_view::npos) return text.size();
    from = end + 4;
    if (text.substr(from).starts_with(words)) {
      const std::size_t close = skip_blanks(text, from + words.size());
      const std::size_t dashes_end = run_end(text, close, kDash);
      return dashes_end > close ? dashes_end : line_end(text, close);
    }
  }
}

}  // namespace tarvo::launcher::scrub_detail
