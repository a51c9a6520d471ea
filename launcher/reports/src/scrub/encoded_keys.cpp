// Keys whose quotes or letters an encoding hides: "%22password%22", "\u0022token\u0022",
// "&quot;pass&quot;", and a JSON key spelled with escapes ("p\u0061ssword"). Called by the name
// rules (encoded quotes) and the scrubber's scan at a '"' (escaped keys).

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

// Reads the encoded quote that ends just before the key text starting at `p`, sets `key` to where
// the key's letters begin, and returns the quote's full spelling, or an empty view when no
// encoding matches.
std::string_view encoded_quote(std::string_view text, std::size_t p, std::size_t end, std::size_t& key) {
  constexpr std::string_view kAfterPercent[] = {"22", "27"};
  constexpr std::string_view kAfterBackslash[] = {"u0022", "u0027", "x22", "x27"};
  constexpr std::string_view kEntities[] = {"&quot;", "&#34;", "&#39;", "&apos;", "&#x22;"};
  if (p == 0) return {};
  if (text[p - 1] == '%') {
    for (const std::string_view code : kAfterPercent) {
      // Greater than, not equal: at least one key letter must follow the code, so for
      // "%22password" with `p` at the first '2', `key` lands on 'p'.
      if (end - p > code.size() && text.substr(p).starts_with(code)) {
        key = p + code.size();
        return text.substr(p - 1, code.size() + 1);
      }
    }
  } else if (text[p - 1] == '\\') {
    for (const std::string_view code : kAfterBackslash) {
      if (end - p > code.size() && matches_at(text, p, code)) {
        key = p + code.size();
        return text.substr(p - 1, code.size() + 1);
      }
    }
  } else if (text[p - 1] == ';') {
    for (const std::string_view entity : kEntities) {
      // An entity ends at the ';' before `p`, so it is sought backwards and the key starts at `p`
      // itself.
      if (p >= entity.size() && matches_at(text, p - entity.size(), entity)) {
        key = p;
        return text.substr(p - entity.size(), entity.size());
      }
    }
  }
  return {};
}

// The value of a member whose key is spelled between two copies of `quote`; the key word must end
// right at `end`, where the closing copy of `quote` must stand.
std::optional<SecretSpan> encoded_member(std::string_view text, std::size_t key, std::size_t end,
                                         std::string_view quote) {
  const std::size_t n = text.size();
  const KeyWord* found = key_word_ending(text, key, end);
  if (found == nullptr && is_word(text, key, end, "pass")) found = &kPass;
  if (found == nullptr || !matches_at(text, end, quote)) return std::nullopt;
  // Skips blanks and encoded spaces; '+' counts as a space only in percent-encoding, where forms
  // write a space as '+'.
  const auto skip_spaces = [&](std::size_t i) {
    for (;;) {
      i = skip_blanks(text, i);
      if (matches_at(text, i, "%20")) i += 3;
      else if (i < n && text[i] == '+' && quote[0] == '%') ++i;
      else return i;
    }
  };
  // A separator is required: without ':' or '=' (raw or encoded), the key word is not a member's
  // key.
  std::size_t v = skip_spaces(end + quote.size());
  if (v < n && (text[v] == ':' || text[v] == '=')) ++v;
  else if (matches_at(text, v, "%3a") || matches_at(text, v, "%3d")) v += 3;
  else return std::nullopt;
  v = skip_spaces(v);
  // Trace: in "%22password%22%3a%22x%22", `v` passes "%3a" and the opening "%22", stops at 'x',
  // and the value ends at the next "%22".
  const bool quoted = matches_at(text, v, quote);
  if (quoted) v += quote.size();
  if (marker_at(text, v)) return marker_span(v);
  std::size_t value_end = v;
  if (quoted) {
    // Blanks belong to the value; a raw '"' closes the string the member stands in.
    while (value_end < n && !is_line_end(text[value_end]) && text[value_end] != '"' &&
           !matches_at(text, value_end, quote) && !(quote[0] == '%' && in(kTerminator, text[value_end]))) {
      ++value_end;
    }
  } else {
    // Unquoted, the value also ends at the encoding's first character ('%', '\\' or '&'), where
    // the next encoded piece starts.
    value_end = word_value_end(text, v);
    for (std::size_t i = v; i < value_end; ++i) {
      if (text[i] == quote[0]) {
        value_end = i;
        break;
      }
    }
  }
  if (value_end == v || !value_is_secret(text, v, value_end, *found)) return std::nullopt;
  return SecretSpan{v, value_end};
}

// `p` is at a JSON string's opening '"'; returns the lower-cased, decoded key and the index of its
// closing '"'.
std::optional<std::pair<std::string, std::size_t>> escaped_key(std::string_view text, std::size_t p) {
  constexpr std::size_t kMostKey = 64;
  std::string key;
  bool escaped = false;
  // The scan stops 64 characters past `p`; a key that is not closed by then gives nothing.
  for (std::size_t i = p + 1; i < text.size() && i - p <= kMostKey;) {
    const char c = text[i];
    if (c == '"') {
      if (!escaped || key.empty()) return std::nullopt;
      return std::pair{std::move(key), i};
    }
    if (is_line_end(c)) return std::nullopt;
    if (c != '\\') {
      key += ascii_lower(c);
      ++i;
      continue;
    }
    // The check on `i + 5` keeps all four hex digits inside the text.
    if (i + 5 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
      unsigned value = 0;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const char h = ascii_lower(text[k]);
        const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
      }
      // Zero and surrogate halves are refused rather than decoded.
      if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
      if (value < 0x80) {
        key += ascii_lower(static_cast<char>(value));
      } else if (value < 0x800) {
        key += static_cast<char>(0xC0 | (value >> 6));
        key += static_cast<char>(0x80 | (value & 0x3F));
      } else {
        key += static_cast<char>(0xE0 | (value >> 12));
        key += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        key += static_cast<char>(0x80 | (value & 0x3F));
      }
      escaped = true;
      i += 6;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace tarvo::launcher::scrub_detail
