#pragma once
// The characters of bytes read in one form, each with the bytes it stands on: what the text
// judgement counts and what the report texts' decoding maps back to the file. Any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "collect.hpp"

namespace tarvo::launcher::report_detail {

inline constexpr char32_t kReplacement = U'\uFFFD';

// One character: the bytes [begin, end) it is read from and its code point (U+FFFD for bytes
// that are no character).
struct TextChar {
  std::size_t begin = 0;
  std::size_t end = 0;
  char32_t code_point = 0;
};

// The character that starts at `at` (< bytes.size()); end == begin when less than a unit is
// left. UTF-8 is read as utf8_lossy reads it: each maximal ill-formed subsequence is one U+FFFD.
inline TextChar char_at(std::string_view bytes, std::size_t at, TextEncoding encoding) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  const std::size_t left = bytes.size() - at;
  switch (encoding) {
    case TextEncoding::Utf8: {
      const std::uint32_t c = byte(at);
      if (c < 0x80) return {at, at + 1, c};
      std::size_t length = 0;
      std::uint32_t lo = 0x80, hi = 0xBF, cp = 0;
      if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
      } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      std::size_t good = 1;
      while (good < length && good < left) {
        const std::uint32_t b = byte(at + good);
        if (good == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
        cp = (cp << 6) | (b & 0x3F);
        ++good;
      }
      return {at, at + good, length != 0 && good == length ? static_cast<char32_t>(cp) : kReplacement};
    }
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
      if (left < 2) return {at, at, 0};
      const bool little = encoding == TextEncoding::Utf16Le;
      const auto unit = [&](std::size_t k) { return little ? byte(k) | (byte(k + 1) << 8) : (byte(k) << 8) | byte(k + 1); };
      const std::uint32_t u = unit(at);
      if (u >= 0xD800 && u <= 0xDBFF && left >= 4) {
        const std::uint32_t low = unit(at + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) return {at, at + 4, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)};
      }
      return {at, at + 2, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : static_cast<char32_t>(u)};
    }
    case TextEncoding::Utf32Le:
    case TextEncoding::Utf32Be: {
      if (left < 4) return {at, at, 0};
      const std::uint32_t u = encoding == TextEncoding::Utf32Le
                                  ? byte(at) | (byte(at + 1) << 8) | (byte(at + 2) << 16) | (byte(at + 3) << 24)
                                  : (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
      const bool scalar = u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF);
      return {at, at + 4, scalar ? static_cast<char32_t>(u) : kReplacement};
    }
  }
  return {at, at, 0};
}

// Calls `each(TextChar)` for every character of `bytes`, in order.
template <class Each>
void for_each_char(std::string_view bytes, TextEncoding encoding, Each&& each) {
  for (std::size_t at = 0; at < bytes.size();) {
    const TextChar c = char_at(bytes, at, encoding);
    if (c.end == c.begin) break;
    each(c);
    at = c.end;
  }
}

// Writes the UTF-8 form of `c` (a scalar value) at `at` and gives the place after it.
inline char* put_utf8(char* at, char32_t c) {
  if (c < 0x80) {
    *at++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *at++ = static_cast<char>(0xC0 | (c >> 6));
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *at++ = static_cast<char>(0xE0 | (c >> 12));
    *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | (c >> 18));
    *at++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return at;
}

// Appends `bytes` read in `encoding` to `out` as UTF-8 (no byte gives more than three).
inline void append_decoded(std::string& out, std::string_view bytes, TextEncoding encoding) {
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + 3 * bytes.size(), [&](char* data, std::size_t) {
    char* at = data + start;
    for_each_char(bytes, encoding, [&](const TextChar& c) { at = put_utf8(at, c.code_point); });
    return static_cast<std::size_t>(at - data);
  });
}

}  // namespace tarvo::launcher::report_detail
