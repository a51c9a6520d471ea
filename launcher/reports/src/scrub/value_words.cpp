// What the words of a value say: a count, a state, a measure, a mask, speech or a title, and so
// whether a key word's value is a secret at all (value_is_secret). Called by every rule that
// judges a value before it removes it.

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

namespace {

// Words that tell a state, not a secret ("remember_password=true", "auth: ok").
constexpr std::string_view kStateWords[] = {
    "true",     "false",   "yes",       "no",       "on",        "off",      "null",      "nil",
    "none",     "empty",   "unset",     "set",      "enabled",   "disabled", "required",  "optional",
    "ok",       "valid",   "invalid",   "expired",  "missing",   "ready",    "active",    "inactive",
    "pending",  "accepted", "rejected", "changed",  "saved",     "wrong",    "incorrect", "correct",
    "unknown",  "hidden",  "found",     "present",  "failed",    "denied",   "granted",   "revoked",
    "ignored",  "skipped"};

bool tells_a_state(std::string_view text, std::size_t begin, std::size_t end) {
  for (const std::string_view word : kStateWords) {
    if (is_word(text, begin, end, word)) return true;
  }
  return false;
}

bool is_mask(std::string_view text, std::size_t begin, std::size_t end);

bool reads_as_speech(std::string_view text, std::size_t begin, std::size_t end);

// Units and the words of a measure or a rule: "1.9 ms", "8 characters at least", "2 of 3".
constexpr std::string_view kMeasureWords[] = {
    "ms",    "s",       "sec",     "secs",   "second",   "seconds", "min",     "mins",    "minute",  "minutes",
    "h",     "hr",      "hrs",     "hour",   "hours",    "day",     "days",    "b",       "kb",      "mb",
    "gb",    "kib",     "mib",     "gib",    "byte",     "bytes",   "char",    "chars",   "character",
    "characters", "letter", "letters", "digit", "digits", "symbol", "symbols", "word",   "words",   "time",
    "times", "try",     "tries",   "attempt", "attempts", "fps",    "px",      "at",      "least",   "most",
    "or",    "more",    "less",    "fewer",  "than",     "of",      "max",     "maximum", "minimum", "retry",
    "retries", "left",  "remaining"};

// Words that tell how something went rather than a state: "Password: changed successfully".
constexpr std::string_view kResultWords[] = {
    "success", "successful", "successfully", "succeeded", "done",    "updated", "reset",   "sent",
    "cleared", "stored",     "given",        "not",       "too",     "short",   "long",    "weak",
    "strong",  "match",      "matches",      "mismatch",  "opened",  "shown",   "closed",  "started",
    "again",   "needed",     "entered",      "checked",   "verified", "expires", "later",  "now"};

// Words that a program writes in brackets where it left a secret out: "[REDACTED]", "<hidden>".
constexpr std::string_view kMaskWords[] = {"redacted", "hidden", "masked", "filtered", "omitted", "censored", "scrubbed"};

// Whether [begin, end) is a mask that stands where a secret was: one character repeated three
// times or more ("********", "xxxx", "•••"), a character that is no letter or digit, or 'x';
// or a mask word in square or angle brackets.
bool is_mask(std::string_view text, std::size_t begin, std::size_t end) {
  if (begin >= end) return false;
  if (end - begin > 2 && ((text[begin] == '[' && text[end - 1] == ']') || (text[begin] == '<' && text[end - 1] == '>')) &&
      is_one_of(text, begin + 1, end - 1, kMaskWords)) {
    return true;
  }
  const char c = text[begin];
  std::size_t unit = 1;
  if (static_cast<unsigned char>(c) >= 0x80) {
    // Bullets as password fields show them: U+2022, U+25CF, U+00B7, U+2217.
    unit = 0;
    for (const std::string_view bullet : {"\xE2\x80\xA2", "\xE2\x97\x8F", "\xC2\xB7", "\xE2\x88\x97"}) {
      if (text.substr(begin).starts_with(bullet)) unit = bullet.size();
    }
    if (unit == 0) return false;
  } else if (in(kAlnum, c) && c != 'x' && c != 'X') {
    return false;
  } else if (in(kWhite, c)) {
    return false;
  }
  // One or two characters may be a password of their own; a mask is longer.
  if ((end - begin) % unit != 0 || end - begin < 3 * unit) return false;
  for (std::size_t i = begin + unit; i < end; i += unit) {
    if (text.compare(i, unit, text, begin, unit) != 0) return false;
  }
  return true;
}

// Whether `each` holds for every word of [begin, end), the words split at white space; `each`
// takes a word's begin and end.
template <typename Each>
bool every_word(std::string_view text, std::size_t begin, std::size_t end, Each each) {
  for (std::size_t i = begin; i < end;) {
    if (in(kWhite, text[i])) {
      ++i;
      continue;
    }
    const std::size_t word = i;
    while (i < end && !in(kWhite, text[i])) ++i;
    if (!each(word, i)) return false;
  }
  return true;
}

// Whether every word of [begin, end) is letters alone (of any script) or says nothing secret,
// brackets and punctuation around it aside: "CASA (4 lettere)", "zobrazeno"; not "Kettle99".
bool reads_as_speech(std::string_view text, std::size_t begin, std::size_t end) {
  constexpr std::string_view kPunctuation = "()[]{}<>,;:.!?'\"";
  return every_word(text, begin, end, [&](std::size_t word, std::size_t word_end) {
    if (says_nothing_secret(text, word, word_end)) return true;
    std::size_t first = word;
    std::size_t last = word_end;
    while (first < last && kPunctuation.find(text[first]) != std::string_view::npos) ++first;
    while (last > first && kPunctuation.find(text[last - 1]) != std::string_view::npos) --last;
    for (std::size_t k = first; k < last; ++k) {
      if (!in(kLetter, text[k]) && static_cast<unsigned char>(text[k]) < 0x80) return false;
    }
    return true;
  });
}

}  // namespace

bool counts(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t i = begin;
  if (i < end && text[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < end && text[i] >= '0' && text[i] <= '9') ++i;
  if (i > digits && i - digits <= 3) {
    if (i == end) return true;
    // A measure: "1.9" (ms), "0.25".
    if (text[i] == '.' && i + 1 < end) {
      std::size_t j = i + 1;
      while (j < end && text[j] >= '0' && text[j] <= '9') ++j;
      if (j == end && j - i - 1 <= 3) return true;
    }
    for (const std::string_view ordinal : {"st", "nd", "rd", "th"}) {
      if (is_word(text, i, end, ordinal)) return true;
    }
  }
  return false;
}

bool counts_or_tells_a_state(std::string_view text, std::size_t begin, std::size_t end) {
  return counts(text, begin, end) || tells_a_state(text, begin, end);
}

bool looks_made_up(std::string_view text, std::size_t begin, std::size_t end, std::size_t least) {
  bool letter = false;
  bool digit = false;
  // Each part between '-' and '.' letters alone, or at most three digits beside a '.'.
  bool named = true;
  std::size_t part = begin;
  for (std::size_t i = begin; i <= end; ++i) {
    if (i == end || text[i] == '-' || text[i] == '.') {
      const bool letters = i > part && run_end(text, part, kLetter) == i;
      std::size_t digits_end = part;
      while (digits_end < i && text[digits_end] >= '0' && text[digits_end] <= '9') ++digits_end;
      const bool version = (part > begin && text[part - 1] == '.') || (i < end && text[i] == '.');
      named = named && (letters || (digits_end == i && i > part && i - part <= 3 && version));
      part = i + 1;
      if (i == end) break;
      continue;
    }
    const char c = text[i];
    if (in(kWhite, c) || c == '[') return false;
    letter = letter || in(kLetter, c);
    digit = digit || (c >= '0' && c <= '9');
  }
  if (named) return false;
  return end - begin >= 20 || (end - begin >= least && letter && digit);
}

namespace {

// Four to twelve digits: a PIN's or a passcode's length ("583920"); a longer number is an id.
bool is_a_code_number(std::string_view text, std::size_t begin, std::size_t end) {
  return end - begin >= 4 && end - begin <= 12 && run_end(text, begin, make_table("0123456789")) == end;
}

}  // namespace

bool made_up_for(const KeyWord& key, std::string_view text, std::size_t begin, std::size_t end, std::size_t least) {
  return looks_made_up(text, begin, end, least) || (key.number && is_a_code_number(text, begin, end));
}

bool value_is_secret(std::string_view text, std::size_t begin, std::size_t end, const KeyWord& key) {
  if (marker_at(text, begin)) return true;
  std::size_t last = end;
  while (last > begin && is_blank(text[last - 1])) --last;
  if (begin >= last || counts_or_tells_a_state(text, begin, last) || is_mask(text, begin, last)) return false;
  if (key.strength == Strength::Everyday) return !reads_as_speech(text, begin, last);
  return key.strength == Strength::Strong ||
         made_up_for(key, text, begin, end, key.strength == Strength::Helper ? 6 : 12);
}

bool opens_with_a_state(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t word = begin;
  while (word < end && !is_blank(text[word])) ++word;
  if (word == end) return false;
  std::size_t last = word;
  // "1.9 ms, 2.0 ms": a measure's comma or semicolon ends the word, not the value.
  while (last > begin && (text[last - 1] == ',' || text[last - 1] == ';')) --last;
  if (last == begin) return false;
  return counts_or_tells_a_state(text, begin, last);
}

bool says_nothing_secret(std::string_view text, std::size_t begin, std::size_t end) {
  constexpr std::string_view kPunctuation = "()[]{}<>,;:.!?'\"-+=/*#%&|~_";
  while (begin < end && kPunctuation.find(text[begin]) != std::string_view::npos && text[begin] != '-') ++begin;
  while (end > begin && kPunctuation.find(text[end - 1]) != std::string_view::npos && text[end - 1] != '%') --end;
  if (begin == end || is_mask(text, begin, end) || counts_or_tells_a_state(text, begin, end) ||
      is_one_of(text, begin, end, kMeasureWords) || is_one_of(text, begin, end, kResultWords)) {
    return true;
  }
  // Only punctuation ("--", "-").
  if (std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin), text.begin() + static_cast<std::ptrdiff_t>(end),
                  [&](char c) { return kPunctuation.find(c) != std::string_view::npos; })) {
    return true;
  }
  // A number and its unit: "40%", "35ms", "2x".
  std::size_t digits = begin;
  while (digits < end && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) ++digits;
  if (digits == begin || !counts(text, begin, digits)) return false;
  return is_word(text, digits, end, "%") || is_word(text, digits, end, "x") || is_one_of(text, digits, end, kMeasureWords);
}

bool every_word_says_nothing_secret(std::string_view text, std::size_t begin, std::size_t end) {
  return every_word(text, begin, end, [&](std::size_t word, std::size_t word_end) {
    return says_nothing_secret(text, word, word_end);
  });
}

bool opens_with_a_title(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t i = begin;
  for (int word = 0; word < 2; ++word) {
    if (i >= end || text[i] < 'A' || text[i] > 'Z') return false;
    std::size_t j = i + 1;
    while (j < end && text[j] >= 'a' && text[j] <= 'z') ++j;
    if (j == i + 1 || (j < end && !is_blank(text[j])) || (word == 0 && j == end)) return false;
    i = skip_blanks(text, j);
  }
  return true;
}

}  // namespace tarvo::launcher::scrub_detail
