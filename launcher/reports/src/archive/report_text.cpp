#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "collect.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/reports/scrub.hpp"
#include "text_chars.hpp"

namespace tarvo::launcher {

namespace {

using report_detail::for_each_char;
using report_detail::TextChar;

// The parts the form is judged on: small enough that a form changing along a text is seen near
// where it changes, large enough for a sure judgement.
constexpr std::size_t kPartBytes = 16 * 1024;
// The steps in which a change of form is placed within a part.
constexpr std::size_t kStepBytes = 64;
constexpr std::string_view kRemoved = "[removed]";

// Bytes [begin, end) of the text, read in one form.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  TextEncoding encoding = TextEncoding::Utf8;
};

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Every way the bytes might be text: each form from each byte a unit may start at.
struct Reading {
  TextEncoding encoding;
  std::size_t offset;
};
constexpr std::array<Reading, 13> kReadings = {{
    {TextEncoding::Utf8, 0},
    {TextEncoding::Utf16Le, 0},
    {TextEncoding::Utf16Le, 1},
    {TextEncoding::Utf16Be, 0},
    {TextEncoding::Utf16Be, 1},
    {TextEncoding::Utf32Le, 0},
    {TextEncoding::Utf32Le, 1},
    {TextEncoding::Utf32Le, 2},
    {TextEncoding::Utf32Le, 3},
    {TextEncoding::Utf32Be, 0},
    {TextEncoding::Utf32Be, 1},
    {TextEncoding::Utf32Be, 2},
    {TextEncoding::Utf32Be, 3},
}};

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Bytes 80-9F of the Windows code page that Western single-byte text is written in (a superset
// of Latin-1's letters); the five it leaves free stay the C1 controls Latin-1 has there.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Appends bytes that are no UTF-8 as the single-byte text they are: a line of a log written in
// Latin-1 or Windows-1252 ("Param\xE8tres") keeps its letters rather than becoming U+FFFD. At
// the text's start (`first`), bytes that can only continue a character are the end of one that
// a tail cut off: U+FFFD.
void append_single_bytes(std::string& out, std::string_view bytes, bool first) {
  for (const char b : bytes) {
    const auto c = static_cast<unsigned char>(b);
    if (first && c >= 0x80 && c < 0xC0) {
      core::append_utf8(out, report_detail::kReplacement);
      continue;
    }
    core::append_utf8(out, c >= 0x80 && c < 0xA0 ? static_cast<char32_t>(kWindows1252High[c - 0x80]) : static_cast<char32_t>(c));
  }
}

// Whether the bytes up to and at `at` (at most three) only continue a character: the start of a
// tail that cut one.
bool cut_at_start(std::string_view bytes, std::size_t at) {
  if (at >= 3) return false;
  for (std::size_t i = 0; i <= at; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80 || c >= 0xC0) return false;
  }
  return true;
}

// Whether the bytes of `c` are the start of a character that the text's end cut off: a lead
// byte and one or more of the bytes that continue it, and nothing after them.
bool cut_at_end(std::string_view bytes, const TextChar& c, bool text_ends) {
  if (!text_ends || c.end != bytes.size() || c.end - c.begin < 2) return false;
  const auto lead = static_cast<unsigned char>(bytes[c.begin]);
  return lead >= 0xC2 && lead < 0xF5;
}

// Whether the UTF-8 character `c` of `bytes` stands on bytes that are no UTF-8 (a U+FFFD
// written in UTF-8 is a character of its own).
bool no_utf8(std::string_view bytes, const TextChar& c) {
  return c.code_point == report_detail::kReplacement && bytes.substr(c.begin, c.end - c.begin) != "\xEF\xBF\xBD";
}

// Appends `bytes` read in `encoding` to `out` as UTF-8; in a UTF-8 run, bytes that are no UTF-8
// as single-byte text, but for a character cut off at the text's start or end (`at_start`,
// `at_end`: the run starts or ends the text).
void append_text(std::string& out, std::string_view bytes, TextEncoding encoding, bool at_start, bool at_end) {
  if (encoding != TextEncoding::Utf8) {
    report_detail::append_decoded(out, bytes, encoding);
    return;
  }
  std::size_t copied = 0;
  for_each_char(bytes, encoding, [&](const TextChar& c) {
    if (!no_utf8(bytes, c)) return;
    out.append(bytes.substr(copied, c.begin - copied));
    if (cut_at_end(bytes, c, at_end)) core::append_utf8(out, report_detail::kReplacement);
    else append_single_bytes(out, bytes.substr(c.begin, c.end - c.begin), at_start && cut_at_start(bytes, c.begin));
    copied = c.end;
  });
  out.append(bytes.substr(copied));
}

// Where a form ends and the next begins, to within kStepBytes: the change was seen in the
// part at `at`, which reads as `next` as a whole; the steps before it that read as `next` and
// those after it that still read as `before` move the change.
std::size_t change_point(std::string_view bytes, std::size_t floor, std::size_t at, std::size_t end,
                         TextEncoding before, TextEncoding next) {
  const auto reads_as = [&](std::size_t from, TextEncoding form) {
    return text_form_of_part(bytes.substr(from, kStepBytes), true) == form;
  };
  std::size_t change = at;
  while (change >= floor + kStepBytes && reads_as(change - kStepBytes, next)) change -= kStepBytes;
  if (change == at) {
    while (change + kStepBytes <= end && reads_as(change, before)) change += kStepBytes;
  }
  return change;
}

// The text split where its form changes: a mark (of the whole file, or `marked` for its tail)
// decides the first part; each later part of kPartBytes is judged on its own, and a part that
// says no text (NUL padding, a binary stretch) goes on in the form before it.
std::vector<Run> text_runs(std::string_view bytes, std::optional<TextEncoding> marked) {
  const TextForm head = text_form(bytes);
  const bool has_mark = head.mark_bytes > 0 || bytes.starts_with("\xEF\xBB\xBF");
  std::vector<Run> runs{{head.mark_bytes, head.mark_bytes, head.encoding}};
  if (!has_mark && marked) runs.front().encoding = *marked;
  const bool first_is_settled = has_mark || marked.has_value();
  for (std::size_t at = head.mark_bytes; at < bytes.size(); at += kPartBytes) {
    const std::size_t end = std::min(bytes.size(), at + kPartBytes);
    std::optional<TextEncoding> form = text_form_of_part(bytes.substr(at, end - at), end < bytes.size());
    if (first_is_settled && at == head.mark_bytes) form.reset();
    Run& last = runs.back();
    if (form && *form != last.encoding) {
      if (last.end == last.begin) {
        last.encoding = *form;
      } else {
        const std::size_t change =
            change_point(bytes, std::max(last.begin, at - std::min(at, kPartBytes)), at, end, last.encoding, *form);
        last.end = change;
        runs.push_back({change, change, *form});
      }
    }
    runs.back().end = end;
  }
  return runs;
}

// The characters of UTF-16 text (`little`: little-endian) read unit by unit, but a byte that
// stands between a unit and an ASCII character's unit, a byte off, is passed over: one stray
// byte does not put the rest of the text a byte off.
template <class Each>
void for_each_resynced_char(std::string_view bytes, bool little, Each&& each) {
  const auto zero = [&](std::size_t k) { return k < bytes.size() && bytes[k] == '\0'; };
  const TextEncoding encoding = little ? TextEncoding::Utf16Le : TextEncoding::Utf16Be;
  for (std::size_t at = 0; at + 1 < bytes.size();) {
    // An ASCII character's unit has its zero byte in the high half.
    const bool aligned = little ? zero(at + 1) : zero(at);
    const bool one_off = little ? !zero(at) && !zero(at + 1) && zero(at + 2) : !zero(at) && zero(at + 1) && !zero(at + 2);
    if (!aligned && one_off) {
      ++at;
      continue;
    }
    const TextChar c = report_detail::char_at(bytes, at, encoding);
    if (c.end == c.begin) break;
    each(c);
    at = c.end;
  }
}

// Whether a reading shows three ASCII letters or digits in a row: every secret the scrubber
// knows is found by an ASCII word at least that long, so a reading without one holds none.
bool shows_a_word(std::string_view bytes, TextEncoding encoding) {
  int in_a_row = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const TextChar c = report_detail::char_at(bytes, at, encoding);
    if (c.end == c.begin) break;
    at = c.end;
    const char32_t u = c.code_point;
    const bool alnum = (u >= U'a' && u <= U'z') || (u >= U'A' && u <= U'Z') || (u >= U'0' && u <= U'9');
    in_a_row = alnum ? in_a_row + 1 : 0;
    if (in_a_row == 3) return true;
  }
  return false;
}

std::string read_as(std::string_view bytes, TextEncoding encoding) {
  std::string out;
  report_detail::append_decoded(out, bytes, encoding);
  return out;
}

// The first place at or after `from` where `pattern` (not empty) stands in `text` (Knuth, Morris,
// Pratt: linear, whatever the text).
std::size_t find_from(std::string_view text, std::string_view pattern, std::size_t from) {
  std::vector<std::size_t> fallback(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fallback[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fallback[i] = k;
  }
  for (std::size_t i = from, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != pattern[k]) k = fallback[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) return i + 1 - k;
  }
  return std::string_view::npos;
}

// Everything from the first difference to the last: what the scrubber changed lies inside.
std::vector<Span> around_all_changes(std::string_view text, std::string_view scrubbed) {
  const std::size_t shorter = std::min(text.size(), scrubbed.size());
  std::size_t prefix = 0;
  while (prefix < shorter && text[prefix] == scrubbed[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && text[text.size() - 1 - suffix] == scrubbed[scrubbed.size() - 1 - suffix]) ++suffix;
  if (prefix >= text.size()) return {{0, text.size()}};
  return {{prefix, std::max(text.size() - suffix, prefix + 1)}};
}

// The stretches of `text` that the scrubber replaced by the marker in `scrubbed`. The scrubber
// copies everything else byte for byte, so the two texts line up between the markers; a marker
// that `text` holds itself was kept as it stands. Where they cannot be lined up, everything
// from the first difference to the last.
std::vector<Span> removed_spans(std::string_view text, std::string_view scrubbed) {
  std::vector<Span> spans;
  std::size_t i = 0, j = 0;
  while (true) {
    while (i < text.size() && j < scrubbed.size()) {
      if (scrubbed[j] == '[' && scrubbed.substr(j).starts_with(kRemoved)) {
        if (!text.substr(i).starts_with(kRemoved)) break;
        i += kRemoved.size();
        j += kRemoved.size();
        continue;
      }
      if (text[i] != scrubbed[j]) return around_all_changes(text, scrubbed);
      ++i;
      ++j;
    }
    if (j == scrubbed.size()) return i == text.size() ? spans : around_all_changes(text, scrubbed);
    if (i == text.size()) return around_all_changes(text, scrubbed);
    // A new marker at j: the value starts at i and ends where the text after the marker (up to
    // the next marker) stands again.
    const std::size_t value = i;
    std::size_t after = j;
    while (scrubbed.substr(after).starts_with(kRemoved)) after += kRemoved.size();
    const std::size_t next = std::min(scrubbed.find(kRemoved, after), scrubbed.size());
    const std::string_view anchor = scrubbed.substr(after, next - after);
    if (next == scrubbed.size()) {
      // The rest of the scrubbed text ends the text.
      if (text.size() < value + 1 + anchor.size() || !text.ends_with(anchor)) return around_all_changes(text, scrubbed);
      spans.push_back({value, text.size() - anchor.size()});
      return spans;
    }
    const std::size_t found = find_from(text, anchor, value + 1);
    if (found == std::string_view::npos) return around_all_changes(text, scrubbed);
    spans.push_back({value, found});
    i = found + anchor.size();
    j = next;
  }
}

// Adds to `out` the bytes of `bytes` (read in `encoding`, `offset` bytes into the file) that
// the characters of each span of its text stand on. A span ends early at a byte 0A that this
// reading does not read as a line feed: there the text has a line of its own in another form,
// which a value running to the end of its line in this reading (the mojibake after a secret
// hidden in a log of another form) must not take along.
template <class ForEachChar>
void add_byte_spans(std::string_view bytes, ForEachChar&& each_char, std::size_t offset, const std::vector<Span>& spans,
                    std::vector<Span>& out) {
  std::size_t k = 0, text_at = 0;
  bool open = false;
  bool cut = false;  // the open span ended early; its characters up to its end are passed over
  std::size_t open_at = 0;
  each_char([&](const TextChar& c) {
    const std::size_t text_end = text_at + utf8_length(c.code_point);
    text_at = text_end;
    while (k < spans.size()) {
      if (!open) {
        if (spans[k].begin >= text_end) break;
        open = true;
        cut = false;
        open_at = c.begin;
      }
      if (!cut && c.code_point != U'\n') {
        const std::size_t lf = bytes.substr(c.begin, c.end - c.begin).find('\n');
        if (lf != std::string_view::npos) {
          if (c.begin + lf > open_at) out.push_back({offset + open_at, offset + c.begin + lf});
          cut = true;
        }
      }
      if (spans[k].end > text_end) break;
      if (!cut) out.push_back({offset + open_at, offset + c.end});
      open = false;
      ++k;
    }
  });
  if (open && !cut) out.push_back({offset + open_at, offset + bytes.size()});
}

// A span less the zero bytes at its ends: in a wide reading those belong to the characters
// beside the secret as much as to the secret (a UTF-16 reading one byte off shares them with the
// text's own characters), and they are no part of what a secret says.
void trim_zeros(std::string_view bytes, Span& span) {
  while (span.begin < span.end && bytes[span.begin] == '\0') ++span.begin;
  while (span.end > span.begin && bytes[span.end - 1] == '\0') --span.end;
}

// The bytes of every secret that a reading other than the runs' own shows.
std::vector<Span> hidden_secrets(std::string_view bytes, const std::vector<Run>& runs) {
  std::vector<Span> found;
  // A reading in UTF-16 or UTF-32 shows an ASCII character only where a byte is zero.
  const bool has_nul = bytes.find('\0') != std::string_view::npos;
  for (const Reading& reading : kReadings) {
    if (reading.offset >= bytes.size()) continue;
    if (reading.encoding != TextEncoding::Utf8 && !has_nul) continue;
    // One run in this very reading: the scrubber sees it whole after the decoding.
    const Run& only = runs.front();
    if (runs.size() == 1 && only.encoding == reading.encoding &&
        only.begin % unit_bytes(only.encoding) == reading.offset) {
      continue;
    }
    const std::string_view read = bytes.substr(reading.offset);
    if (!shows_a_word(read, reading.encoding)) continue;
    const std::string text = read_as(read, reading.encoding);
    const std::string scrubbed = scrub_report_text(text);
    if (scrubbed == text) continue;
    add_byte_spans(
        read, [&](auto&& each) { for_each_char(read, reading.encoding, each); }, reading.offset,
        removed_spans(text, scrubbed), found);
  }
  // A stray byte in UTF-16 (a lone byte a program wrote into the text) puts every reading a
  // byte off after it, in the middle of a word: the reading that steps over it shows the word.
  for (const bool little : {true, false}) {
    if (!has_nul) break;
    const auto each_char = [&](auto&& each) { for_each_resynced_char(bytes, little, each); };
    std::string text;
    each_char([&](const TextChar& c) { core::append_utf8(text, c.code_point); });
    const std::string scrubbed = scrub_report_text(text);
    if (scrubbed != text) add_byte_spans(bytes, each_char, 0, removed_spans(text, scrubbed), found);
  }
  for (Span& s : found) trim_zeros(bytes, s);
  std::erase_if(found, [](const Span& s) { return s.begin == s.end; });
  std::sort(found.begin(), found.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& s : found) {
    if (!merged.empty() && s.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

}  // namespace

std::string decode_report_text(std::string_view bytes, std::optional<TextEncoding> marked) {
  const std::vector<Run> runs = text_runs(bytes, marked);
  const std::vector<Span> removed = hidden_secrets(bytes, runs);
  std::string out;
  out.reserve(bytes.size());
  std::size_t r = 0;
  std::size_t marked_span = removed.size();
  for (const Run& run : runs) {
    const std::string_view part = bytes.substr(run.begin, run.end - run.begin);
    while (r < removed.size() && removed[r].end <= run.begin) ++r;
    if (r == removed.size() || removed[r].begin >= run.end) {
      append_text(out, part, run.encoding, run.begin == 0, run.end == bytes.size());  // nothing left out: the quick way
      continue;
    }
    for_each_char(part, run.encoding, [&](const TextChar& c) {
      const std::size_t begin = run.begin + c.begin, end = run.begin + c.end;
      while (r < removed.size() && removed[r].end <= begin) ++r;
      if (r < removed.size() && removed[r].begin < end) {
        // A character that stands on a secret's bytes in any reading goes, the marker once.
        if (marked_span != r) out += kRemoved;
        marked_span = r;
        return;
      }
      if (run.encoding == TextEncoding::Utf8 && no_utf8(part, c) && !cut_at_end(part, c, run.end == bytes.size())) {
        append_single_bytes(out, part.substr(c.begin, c.end - c.begin), run.begin == 0 && cut_at_start(part, c.begin));
      } else {
        core::append_utf8(out, c.code_point);
      }
    });
  }
  return out;
}

}  // namespace tarvo::launcher
