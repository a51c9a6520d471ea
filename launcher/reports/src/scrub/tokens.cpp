// Tokens known by their own form rather than a key word: an access key of a documented form,
// "Basic" and base64 credentials, a bare bearer's token and a JSON Web Token. Called by the
// scrubber's scan and the name rules.

#include "rules.hpp"
#include "tables.hpp"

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

bool is_known_token(std::string_view text, std::size_t p, std::size_t end) {
  const auto token = scrub_detail::known_token_end(text.substr(0, end), p);
  return token && *token == end;
}

bool removed_wherever_it_starts(std::string_view text, std::size_t p) {
  if (p >= text.size()) return false;
  std::size_t first_end = p;
  if (text[p] == 'e' && json_web_token(text, p, first_end)) return true;
  if (text[p] == '-' && private_key_block(text, p)) return true;
  // A bot's token after the letters of a word its service glues to it ("bot7012345678:AA...").
  return text[p] >= '0' && text[p] <= '9' && scrub_detail::known_token_end(text, p).has_value();
}

bool removal_marker_at(std::string_view text, std::size_t p) { return marker_at(text, p); }

std::optional<SecretSpan> basic_credentials(std::string_view text, std::size_t p, std::size_t end) {
  if (!is_word(text, p, end, "basic") || end + 1 >= text.size() || !is_blank(text[end])) return std::nullopt;
  const std::size_t v = end + 1;
  std::size_t e = run_end(text, v, kBase64);
  const std::size_t letters = e - v;
  while (e < text.size() && text[e] == '=') ++e;
  if (letters < 4 || (e < text.size() && !in(kTerminator, text[e]))) return std::nullopt;
  std::uint32_t bits = 0;
  int held = 0;
  bool colon = false;
  for (std::size_t i = v; i < v + letters; ++i) {
    const char c = text[i];
    const std::uint32_t sextet = c >= 'A' && c <= 'Z'   ? static_cast<std::uint32_t>(c - 'A')
                                 : c >= 'a' && c <= 'z' ? static_cast<std::uint32_t>(c - 'a' + 26)
                                 : c >= '0' && c <= '9' ? static_cast<std::uint32_t>(c - '0' + 52)
                                 : c == '+'             ? 62u
                                                        : 63u;
    bits = (bits << 6) | sextet;
    held += 6;
    if (held >= 8) {
      held -= 8;
      const std::uint32_t byte = (bits >> held) & 0xFF;
      if (byte < 0x20 || byte > 0x7E) return std::nullopt;
      colon = colon || byte == ':';
    }
  }
  if (!colon) return std::nullopt;
  return SecretSpan{v, e};
}

bool looks_like_token(std::string_view text, std::size_t begin, std::size_t end) {
  if (counts_or_tells_a_state(text, begin, end)) return false;  // "Flag bearer 2nd squad"
  return end - begin >= 20 || run_end(text, begin, kLetter) < end;
}

std::optional<std::size_t> json_web_token(std::string_view text, std::size_t p, std::size_t& first_end) {
  if (!text.substr(p).starts_with("eyJ")) return std::nullopt;
  const std::size_t n = text.size();
  first_end = name_end(text, p);
  std::size_t i = first_end;
  if (i >= n || text[i] != '.') return std::nullopt;
  const std::size_t second = name_end(text, i + 1);
  if (second == i + 1 || second >= n || text[second] != '.') return std::nullopt;
  i = name_end(text, second + 1);
  while (i + 1 < n && text[i] == '.' && is_name(text[i + 1])) i = name_end(text, i + 1);
  return i;
}

}  // namespace tarvo::launcher::scrub_detail
