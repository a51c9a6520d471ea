#include <algorithm>

#include "collect.hpp"
#include "tarvo/core/utf8.hpp"

namespace tarvo::launcher {

namespace {

// How much of a file's start decides how it reads.
constexpr std::size_t kProbeBytes = 64 * 1024;

// A byte that no text holds but where a file was cut or padded: C0 controls other than
// tab, line feed, vertical tab, form feed, carriage return and escape, and DEL.
bool is_control(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1B) || c == 0x7F;
}

// The character of a UTF-16 unit whose other byte is zero: text unless it is a control (C1
// controls, 0x80-0x9F, included: Latin-1 text never holds them).
bool is_text_unit(unsigned char c) { return !is_control(c) && !(c >= 0x80 && c < 0xA0); }

// UTF-16 without a byte-order mark, told by where the zero bytes stand: a text written mostly
// in Latin letters has one in every unit, always in the same half. A dump's small numbers put
// controls beside their zeros, and its zeros stand in both halves.
std::optional<TextEncoding> utf16_by_its_zeros(std::string_view probe) {
  std::size_t le_text = 0, le_other = 0, be_text = 0, be_other = 0, wide = 0;
  for (std::size_t i = 0; i + 1 < probe.size(); i += 2) {
    const auto a = static_cast<unsigned char>(probe[i]);
    const auto b = static_cast<unsigned char>(probe[i + 1]);
    if (a == 0 && b == 0) continue;  // a NUL, as a cut or padded file holds
    if (b == 0) {
      ++(is_text_unit(a) ? le_text : le_other);
    } else if (a == 0) {
      ++(is_text_unit(b) ? be_text : be_other);
    } else {
      ++wide;
    }
  }
  const auto judge = [&](std::size_t text, std::size_t against) {
    return text >= 2 && text >= 16 * against && text * 4 >= wide;
  };
  if (judge(le_text, le_other + be_text + be_other)) return TextEncoding::Utf16Le;
  if (judge(be_text, be_other + le_text + le_other)) return TextEncoding::Utf16Be;
  return std::nullopt;
}

// Whether the bytes other than NUL are UTF-8 text with hardly a control among them: a log
// that a power cut padded with NULs, or with a stray NUL after a record. `cut` tells that the
// probe ends inside the file, perhaps inside a character.
bool utf8_text_around_nuls(std::string_view probe, bool cut) {
  if (cut) {
    std::size_t end = probe.size();
    for (int k = 0; k < 3 && end > 0 && (static_cast<unsigned char>(probe[end - 1]) & 0xC0) == 0x80; ++k) --end;
    if (end > 0 && static_cast<unsigned char>(probe[end - 1]) >= 0xC0) --end;
    probe = probe.substr(0, end);
  }
  std::string rest;
  rest.reserve(probe.size());
  std::size_t controls = 0;
  for (const char c : probe) {
    if (c == '\0') continue;
    rest += c;
    if (is_control(static_cast<unsigned char>(c))) ++controls;
  }
  if (rest.empty() || controls * 64 > rest.size()) return false;
  return core::utf8_lossy(rest) == rest;
}

// UTF-16 without a mark in a script other than Latin ("Привет"): every unit is a character a
// text holds (no control, no unpaired surrogate), and blanks or line feeds stand among them.
// A dump's numbers give controls within a few units.
bool every_unit_is_text(std::string_view probe, bool little_endian, bool cut) {
  const std::size_t units = probe.size() / 2;
  const auto unit = [&](std::size_t k) {
    const auto first = static_cast<unsigned char>(probe[2 * k]);
    const auto second = static_cast<unsigned char>(probe[2 * k + 1]);
    return static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second);
  };
  bool spaced = false;
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    if (u == 0) continue;  // padding
    if (u == u' ' || u == u'\n') spaced = true;
    if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || (u >= 0x7F && u < 0xA0) || u >= 0xFFFE) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 == units) return cut;
      const char16_t low = unit(k + 1);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return spaced;
}

void append_unit_text(std::string& out, std::string_view bytes, bool little_endian) {
  const std::size_t units = bytes.size() / 2;  // an odd last byte is no character
  const auto unit = [&](std::size_t k) {
    const auto first = static_cast<unsigned char>(bytes[2 * k]);
    const auto second = static_cast<unsigned char>(bytes[2 * k + 1]);
    return static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second);
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char16_t low = unit(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        core::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    core::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? U'\uFFFD' : static_cast<char32_t>(u));
  }
}

}  // namespace

TextForm text_form(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) return {TextEncoding::Utf8, 0, true};
  if (head.starts_with("\xFF\xFE")) return {TextEncoding::Utf16Le, 2, true};
  if (head.starts_with("\xFE\xFF")) return {TextEncoding::Utf16Be, 2, true};
  const std::string_view probe = head.substr(0, kProbeBytes);
  if (probe.find('\0') == std::string_view::npos) return {TextEncoding::Utf8, 0, true};
  if (const auto wide = utf16_by_its_zeros(probe)) return {*wide, 0, true};
  const bool cut = head.size() > probe.size();
  if (utf8_text_around_nuls(probe, cut)) return {TextEncoding::Utf8, 0, true};
  if (every_unit_is_text(probe, true, cut)) return {TextEncoding::Utf16Le, 0, true};
  if (every_unit_is_text(probe, false, cut)) return {TextEncoding::Utf16Be, 0, true};
  return {TextEncoding::Utf8, 0, false};
}

std::string decode_text(std::string_view bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8) return core::utf8_lossy(bytes);
  std::string out;
  out.reserve(bytes.size());
  append_unit_text(out, bytes, encoding == TextEncoding::Utf16Le);
  return out;
}

bool name_says_text(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension == "log" || extension == "txt" || extension == "ips" || extension == "json";
}

}  // namespace tarvo::launcher
