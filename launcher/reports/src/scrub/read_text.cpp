// The text as the rules read it, and the way back: a copy in which a zero-width character, a soft
// hyphen or a terminal's control sequence reads as nothing, a full-width letter, digit, ':' or '='
// and a percent-encoded letter or digit as its ASCII self and the ideographic space as a blank,
// and the original text with the copy's removals put where its own bytes stand. Called by
// scrub_report_text.

#include "rules.hpp"
#include "read_text.hpp"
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

// Whether the byte at `at`, the last of a control sequence, begins a word of its own that no
// rule would see if it read as nothing: a token ("\x1b[eyJ...", "\x1beyJ...") or a removal's
// marker ("\x1b[[removed]"). The sequence is then no sequence: its bytes read as they stand.
bool begins_a_word(std::string_view text, std::size_t at) {
  if (marker_at(text, at)) return true;
  if (!in(kLetter, text[at])) return false;
  std::size_t first_end = at;
  return json_web_token(text, at, first_end).has_value() || known_token_end(text, at).has_value();
}

// A terminal's control sequence at the ESC at `at`, as a log written for a terminal keeps it in
// its file: a colour code or a cursor move ("\x1b[31m", "\x1b[1C": ESC '[', parameters,
// intermediates and a final byte), an escape of two bytes ("\x1b7", "\x1b\\") or with
// intermediates ("\x1b(B"), or a string such as a hyperlink ("\x1b]8;;URL\x1b\\": ESC ']',
// 'P', 'X', '^' or '_', its text, then BEL or ESC '\\'). No part of the words around it: a
// complete one reads as nothing. `payload` gets a string's text, which the rules read on its own.
std::optional<Read> control_sequence_at(std::string_view text, std::size_t at, SecretSpan& payload) {
  constexpr std::size_t kMostParameters = 32;
  // A sequence has one intermediate byte, two at most: more dashes are a private key's armour
  // ("\x1b[-----BEGIN ..."), not a sequence.
  constexpr std::size_t kMostIntermediates = 2;
  const std::size_t n = text.size();
  // A removal's marker right after the escape: the escape stood before a secret.
  if (at + 1 >= n || marker_at(text, at + 1)) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char kind = byte(at + 1);
  if (kind == '[') {
    std::size_t i = at + 2;
    while (i < n && i - at - 2 <= kMostParameters && byte(i) >= 0x30 && byte(i) <= 0x3F) ++i;
    const std::size_t parameters_end = i;
    while (i < n && i - parameters_end < kMostIntermediates && byte(i) >= 0x20 && byte(i) <= 0x2F) ++i;
    // No sequence ends in '[': a removal's marker after the escape's bracket is one.
    if (i >= n || byte(i) < 0x40 || byte(i) > 0x7E || text[i] == '[' || begins_a_word(text, i)) return std::nullopt;
    return Read{i + 1 - at, '\0'};
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // No bound on its length: a removal in its text may make it longer. The scan ends at the
    // next control character, so no byte is scanned twice from here.
    for (std::size_t i = at + 2; i < n; ++i) {
      if (byte(i) == 0x07 || (byte(i) == 0x1B && i + 1 < n && text[i + 1] == '\\')) {
        payload = SecretSpan{at + 2, i};
        return Read{i + (byte(i) == 0x07 ? 1 : 2) - at, '\0'};
      }
      // Another control character (a line's end, an escape that is no terminator) cuts it off.
      if (byte(i) < 0x20) return std::nullopt;
    }
    return std::nullopt;
  }
  std::size_t i = at + 1;
  while (i < n && i - at - 1 < kMostIntermediates && byte(i) >= 0x20 && byte(i) <= 0x2F) ++i;
  if (i >= n || byte(i) < 0x30 || byte(i) > 0x7E || begins_a_word(text, i)) return std::nullopt;
  return Read{i + 1 - at, '\0'};
}

std::optional<Read> reading_at(std::string_view text, std::size_t at, SecretSpan& payload) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead == 0x1B) return control_sequence_at(text, at, payload);
  // A name's letter, digit, '_' or '-' percent-encoded, as a URL may spell a query's key
  // ("?%70assword=x"): what it encodes. Other encoded characters (quotes, '=') the rules read as
  // they stand.
  if (lead == '%') {
    const auto hex = [&](std::size_t i) -> int {
      if (i >= text.size()) return -1;
      const char h = ascii_lower(text[i]);
      return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
    };
    const int high = hex(at + 1);
    const int low = hex(at + 2);
    if (high < 0 || low < 0) return std::nullopt;
    const char encoded = static_cast<char>(high * 16 + low);
    // An escape whose last digit starts a token ("%6eyJ..."): read as a letter, it would take
    // the token's start, and the rest would no longer read as a token.
    if (!is_name(encoded) || begins_a_word(text, at + 2)) return std::nullopt;
    return Read{3, encoded};
  }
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
  SecretSpan payload{0, 0};
  while (at < text.size() && !reading_at(text, at, payload)) ++at;
  if (at == text.size()) return std::nullopt;
  ReadText read;
  read.read_.reserve(text.size());
  read.read_.append(text.substr(0, at));
  std::size_t dropped = 0;
  while (at < text.size()) {
    payload = SecretSpan{0, 0};
    const auto reading = reading_at(text, at, payload);
    if (!reading) {
      read.read_ += text[at++];
      continue;
    }
    if (payload.end > payload.begin) read.strings_.push_back(payload);
    if (reading->reads_as != '\0') read.read_ += reading->reads_as;
    dropped += reading->bytes - (reading->reads_as != '\0' ? 1 : 0);
    read.shifts_.push_back({read.read_.size(), dropped, reading->reads_as != '\0'});
    at += reading->bytes;
  }
  return read;
}

void ReadText::in_text(std::span<const SecretSpan> removals, std::size_t offset, std::vector<Removal>& out) const {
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
    out.push_back({offset + begin, offset + end, read_.compare(span.begin, span.end - span.begin, kRemoved) == 0});
  }
}

std::string ReadText::with_removals(std::string_view text, std::vector<Removal> removals) {
  // The removals in a string's text lie inside a sequence that reads as nothing: between the
  // others, or inside one that took the whole sequence.
  std::stable_sort(removals.begin(), removals.end(), [](const Removal& a, const Removal& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t k = 0; k < removals.size(); ++k) {
    Removal removal = removals[k];
    if (removal.begin < copied) continue;
    while (k + 1 < removals.size() && removals[k + 1].begin < removal.end) {
      removal.end = std::max(removal.end, removals[++k].end);
      removal.keep = false;
    }
    out.append(text.substr(copied, removal.begin - copied));
    if (removal.keep) out.append(text.substr(removal.begin, removal.end - removal.begin));
    else out += kRemoved;
    copied = removal.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tarvo::launcher::scrub_detail
