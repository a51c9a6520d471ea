#include <algorithm>

#include "collect.hpp"
#include "tarvo/core/utf8.hpp"
#include "text_chars.hpp"

namespace tarvo::launcher {

namespace {

using report_detail::char_at;
using report_detail::kReplacement;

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

// A character a text holds: no control but tab, line feed and carriage return (C1 controls
// included), no noncharacter, no bytes that are no character.
bool is_text_char(char32_t c) {
  return !((c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || (c >= 0x7F && c < 0xA0) ||
           (c & 0xFFFE) == 0xFFFE || c == kReplacement);
}

bool is_spacing(char32_t c) { return c == U' ' || c == U'\n'; }

// UTF-32 without a mark: nearly every four bytes a character a text holds, with blanks or line
// feeds among them. UTF-16 reads as no character here (its second unit lands above U+10FFFF),
// and a dump's small numbers read as controls.
std::optional<TextEncoding> utf32_by_its_units(std::string_view probe) {
  for (const TextEncoding encoding : {TextEncoding::Utf32Le, TextEncoding::Utf32Be}) {
    std::size_t text = 0, other = 0;
    bool spaced = false;
    for (std::size_t at = 0; at + 4 <= probe.size(); at += 4) {
      const char32_t c = char_at(probe, at, encoding).code_point;
      if (c == 0) continue;  // padding
      if (!is_text_char(c)) {
        ++other;
        continue;
      }
      ++text;
      spaced = spaced || is_spacing(c);
    }
    if (spaced && text >= 2 && text >= 16 * other) return encoding;
  }
  return std::nullopt;
}

// UTF-16 without a mark in a script other than Latin ("Привет"): hardly a unit (one in 64) is
// a control or a cut surrogate pair, and (when `need_space`) blanks or line feeds stand among
// them. A dump's numbers give controls within a few units; random bytes give unpaired
// surrogates in one unit in twenty.
bool units_read_as_text(std::string_view probe, TextEncoding encoding, bool cut, bool need_space) {
  std::size_t good = 0, bad = 0;
  bool spaced = false;
  for (std::size_t at = 0; at + 2 <= probe.size();) {
    const auto c = char_at(probe, at, encoding);
    at = c.end;
    if (c.code_point == 0) continue;  // padding
    // The probe may end between the two units of a pair.
    if (c.code_point == kReplacement && cut && c.end + 2 > probe.size()) break;
    if (!is_text_char(c.code_point)) {
      ++bad;
      continue;
    }
    ++good;
    spaced = spaced || is_spacing(c.code_point);
  }
  return good >= 2 && bad * 64 <= good && (spaced || !need_space);
}

// Whether a part without NULs reads as UTF-8: hardly a byte (one in eight) starts a bad
// sequence or is a control. Latin-1 text stays UTF-8 (its few letters become U+FFFD), while
// UTF-16 of another script gives controls (Cyrillic's 04) or bad sequences in every few bytes.
bool utf8_reads_as_text(std::string_view part, bool cut) {
  std::size_t faults = 0;
  for (std::size_t at = 0; at < part.size();) {
    const auto c = char_at(part, at, TextEncoding::Utf8);
    if (c.code_point == kReplacement && !(cut && c.end == part.size())) ++faults;
    if (c.code_point < 0x80 && is_control(static_cast<unsigned char>(c.code_point))) ++faults;
    at = c.end;
  }
  return faults * 8 <= part.size();
}

}  // namespace

std::size_t unit_bytes(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8: return 1;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: return 2;
    case TextEncoding::Utf32Le:
    case TextEncoding::Utf32Be: return 4;
  }
  return 1;
}

std::optional<TextEncoding> text_form_of_part(std::string_view part, bool cut) {
  if (part.find('\0') == std::string_view::npos) {
    // A few bytes say too little to read them as anything but UTF-8.
    if (part.size() < 64 || utf8_reads_as_text(part, cut)) return TextEncoding::Utf8;
    if (units_read_as_text(part, TextEncoding::Utf16Le, cut, false)) return TextEncoding::Utf16Le;
    if (units_read_as_text(part, TextEncoding::Utf16Be, cut, false)) return TextEncoding::Utf16Be;
    return TextEncoding::Utf8;
  }
  if (const auto wide = utf32_by_its_units(part)) return wide;
  if (const auto wide = utf16_by_its_zeros(part)) return wide;
  if (utf8_text_around_nuls(part, cut)) return TextEncoding::Utf8;
  if (units_read_as_text(part, TextEncoding::Utf16Le, cut, true)) return TextEncoding::Utf16Le;
  if (units_read_as_text(part, TextEncoding::Utf16Be, cut, true)) return TextEncoding::Utf16Be;
  return std::nullopt;
}

TextForm text_form(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) return {TextEncoding::Utf8, 0, true};
  if (head.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return {TextEncoding::Utf32Le, 4, true};
  if (head.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return {TextEncoding::Utf32Be, 4, true};
  if (head.starts_with("\xFF\xFE")) return {TextEncoding::Utf16Le, 2, true};
  if (head.starts_with("\xFE\xFF")) return {TextEncoding::Utf16Be, 2, true};
  // NULs a power cut left before the text say nothing; the judgement starts after them, on a
  // four-byte boundary so that every form keeps its units.
  std::size_t start = head.find_first_not_of('\0');
  if (start == std::string_view::npos) return {TextEncoding::Utf8, 0, false};
  start -= start % 4;
  const std::string_view probe = head.substr(start, kProbeBytes);
  const bool cut = head.size() > start + probe.size();
  if (const auto form = text_form_of_part(probe, cut)) return {*form, 0, true};
  return {TextEncoding::Utf8, 0, false};
}

std::string decode_text(std::string_view bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8) return core::utf8_lossy(bytes);
  std::string out;
  report_detail::append_decoded(out, bytes, encoding);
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
