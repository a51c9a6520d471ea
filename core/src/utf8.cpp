/*
 * Handles UTF-8 text with three tools. A lossy decoder keeps well-formed sequences and replaces
 * each ill-formed run with one U+FFFD. An encoder writes one code point. A trim removes Unicode
 * white space from both ends of a view. The byte ranges exclude overlong forms, surrogates and
 * values above U+10FFFF.
 */
#include "tarvo/core/utf8.hpp"

namespace tarvo::core {

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    // lo and hi bound only the second byte. E0, ED, F0 and F4 narrow that range to rule out
    // overlongs, surrogates and code points past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // Walk the sequence as far as it stays well-formed; what was walked is one bad subsequence
    // when it ends early.
    std::size_t good = 1;
    if (len != 0) {
      while (good < len && i + good < in.size()) {
        const unsigned char b = byte(i + good);
        const bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) break;
        ++good;
      }
    }
    // A lead byte with no length (80-C1, F5-FF) or a cut sequence emits one U+FFFD and skips the
    // bytes walked. For example, E2 82 41 gives U+FFFD and then A.
    if (len != 0 && good == len) {
      out.append(in.substr(i, len));
    } else {
      // EF BF BD is the UTF-8 encoding of U+FFFD.
      out += "\xEF\xBF\xBD";
    }
    i += good;
  }
  return out;
}

// Picks 1 to 4 bytes by the size of the code point. For example, U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tarvo::core

namespace tarvo::core {

namespace {

// The length of the white-space character that starts at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // Bytes past the end read as 0, which matches no white space, so a sequence cut off at the end
  // does not count.
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // These are U+0085 and U+00A0.
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(i + 1) == 0x80) {
    const unsigned d = b(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// The length of the white-space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  // Tries lengths 1 to 3 ending at end. A lone continuation byte never matches, because a match
  // must start at the lead byte.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (white_space_at(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t len = white_space_at(text, begin);
    if (len == 0) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Cutting the view at end keeps a match from using bytes already trimmed off.
    const std::size_t len = white_space_before(text.substr(0, end), end);
    // Stops a trailing match from reaching back past begin.
    if (len == 0 || end - len < begin) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tarvo::core
