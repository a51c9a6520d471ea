#include <cstddef>

#include "collect.hpp"

namespace tarvo::launcher {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes` (a code point of 1 to
// 4 bytes), or 0 when it does not start with one.
std::size_t utf8_sequence(std::string_view bytes) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

bool escaped_as_is(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

}  // namespace

std::string member_name_part(std::string_view name) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t len = utf8_sequence(name.substr(i));
    const auto c = static_cast<unsigned char>(name[i]);
    if (len > 1 || (len == 1 && !escaped_as_is(c))) {
      out.append(name.substr(i, len));
      i += len;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    ++i;
  }
  return out;
}

}  // namespace tarvo::launcher
