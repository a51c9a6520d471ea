// The text as the rules read it, and the way back: a copy in which a zero-width character, a soft
// hyphen or a terminal's colour code reads as nothing, a full-width letter, digit, ':' or '=' as
// its ASCII self and the ideographic space as a blank, and the original text with the copy's
// removals put where its own bytes stand. Called by scrub_report_text.

#include "rules.hpp"
#include "read_text.hpp"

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

// Characters that read as another or as nothing: the zero-width ones and the soft hyphen, which
// a copy from a page or a chat may leave inside a word ("pass\u200Bword"), the full-width ':'
// and '=' that Chinese and Japanese text writes after a word ("密码：x"), the full-width Latin
// letters, digits and '_' of the same texts ("ｐａｓｓｗｏｒｄ"), and the ideographic space. The
// rules read a copy of the text in which each stands as it reads; the result keeps the text's
// own bytes.
struct Reading {
  std::string_view character;
  char reads_as;  // '\0': nothing
};

constexpr Reading kReadings[] = {
    {"\u200B", '\0'}, {"\u200C", '\0'}, {"\u200D", '\0'}, {"\u2060", '\0'}, {"\uFEFF", '\0'},
    {"\u00AD", '\0'}, {"\uFF1A", ':'},  {"\uFF1D", '='},  {"\uFF3F", '_'},  {"\u3000", ' '},
};

// What the bytes at `at` read as: how many bytes, and the byte they stand for ('\0': nothing).
struct Read {
  std::size_t bytes;
  char reads_as;
};

// A terminal's colour code (ESC '[', parameters, 'm'), as a log written for a terminal keeps
// it in its file ("\x1b[31mpassword\x1b[0m: x"): no part of the words around it.
std::optional<Read> colour_code_at(std::string_view text, std::size_t at) {
  constexpr std::size_t kMostParameters = 32;
  if (at + 2 >= text.size() || text[at + 1] != '[') return std::nullopt;
  std::size_t i = at + 2;
  while (i < text.size() && i - at - 2 <= kMostParameters && ((text[i] >= '0' && text[i] <= '9') || text[i] == ';')) ++i;
  // A colour code's final 'm': another byte after the parameters may begin a word of its own (a
  // token's "\x1b[eyJ...", a removal's marker "\x1b[[removed]"), which no rule would see if it
  // read as nothing.
  if (i >= text.size() || text[i] != 'm') return std::nullopt;
  return Read{i + 1 - at, '\0'};
}

std::optional<Read> reading_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead == 0x1B) return colour_code_at(text, at);
  if (lead != 0xC2 && lead != 0xE2 && lead != 0xE3 && lead != 0xEF) return std::nullopt;
  // The full-width forms of ASCII's letters and digits: U+FF10..FF19, U+FF21..FF3A, U+FF41..FF5A.
  if (lead == 0xEF && at + 2 < text.size()) {
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if (second == 0xBC && third >= 0x90 && third <= 0x99) return Read{3, static_cast<char>('0' + (third - 0x90))};
    if (second == 0xBC && third >= 0xA1 && third <= 0xBA) return Read{3, static_cast<char>('A' + (third - 0xA1))};
    if (second == 0xBD && third >= 0x81 && third <= 0x9A) return Read{3, static_cast<char>('a' + (third - 0x81))};
  }
  for (const Reading& reading : kReadings) {
    if (text.substr(at).starts_with(reading.character)) return Read{reading.character.size(), reading.reads_as};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ReadText> ReadText::of(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && !reading_at(text, at)) ++at;
  if (at == text.size()) return std::nullopt;
  ReadText read;
  read.read_.reserve(text.size());
  read.read_.append(text.substr(0, at));
  std::size_t dropped = 0;
  while (at < text.size()) {
    const auto reading = reading_at(text, at);
    if (!reading) {
      read.read_ += text[at++];
      continue;
    }
    if (reading->reads_as != '\0') read.read_ += reading->reads_as;
    dropped += reading->bytes - (reading->reads_as != '\0' ? 1 : 0);
    read.shifts_.push_back({read.read_.size(), dropped, reading->reads_as != '\0'});
    at += reading->bytes;
  }
  return read;
}

std::string ReadText::with_removals(std::string_view text, std::span<const SecretSpan> removals) const {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t shift = 0;  // the shifts before the byte at the span's start
  for (const SecretSpan& span : removals) {
    while (shift < shifts_.size() && shifts_[shift].at <= span.begin) ++shift;
    const std::size_t begin = span.begin + dropped_before(shift);
    std::size_t last = shift;  // the shifts before the span's last byte
    std::size_t end = begin;
    if (span.end > span.begin) {
      while (last < shifts_.size() && shifts_[last].at <= span.end - 1) ++last;
      end = span.end + dropped_before(last);
      // The span's last byte stands for a wider character: all of its bytes go.
      if (last < shifts_.size() && shifts_[last].at == span.end && shifts_[last].replaced) {
        end += shifts_[last].dropped - dropped_before(last);
      }
    }
    out.append(text.substr(copied, begin - copied));
    if (read_.compare(span.begin, span.end - span.begin, kRemoved) == 0) out.append(text.substr(begin, end - begin));
    else out += kRemoved;
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tarvo::launcher::scrub_detail
