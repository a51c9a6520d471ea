#include "tarvo/launcher/report/scrub.hpp"

#include <array>

namespace tarvo::launcher {

namespace {

constexpr std::string_view kRemoved = "[removed]";
constexpr std::string_view kBearer = "bearer ";

// In lower case; the text is compared with them without regard to ASCII case.
constexpr std::array<std::string_view, 12> kKeyWords = {
    "authorizedtoken", "authtoken", "accesstoken", "access_token", "refreshtoken", "refresh_token",
    "sessiontoken",    "token",     "password",    "secret",       "apikey",       "api_key",
};

constexpr std::array<bool, 256> make_table(std::string_view members) {
  std::array<bool, 256> t{};
  for (const char c : members) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr auto kTerminator = make_table("\t\n\f\r \"&'),;<>]}");
constexpr auto kWord = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");

// Bytes at which a rule may start: the first letter of "bearer", a quote, or the first letter of
// a key word, in either case. Everything between two such bytes is copied in one piece.
constexpr auto kRuleStart = make_table("bB\"aprstAPRST");

bool is_word(char c) { return kWord[static_cast<unsigned char>(c)]; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `lower_word` stands at `at`, compared without regard to ASCII case.
bool matches_at(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (text.size() - at < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (ascii_lower(text[at + i]) != lower_word[i]) return false;
  }
  return true;
}

// The value start of a key-word match at `p`, or npos when the rule does not apply there.
std::size_t key_word_value_start(std::string_view text, std::size_t p) {
  const std::size_t n = text.size();
  const bool quoted = text[p] == '"';
  const std::size_t word_at = quoted ? p + 1 : p;
  std::size_t after = std::string_view::npos;
  for (const std::string_view word : kKeyWords) {
    const std::size_t end = word_at + word.size();
    // Whole words only: a character must follow, and it must not be a word character.
    if (end < n && matches_at(text, word_at, word) && !is_word(text[end])) {
      after = end;
      break;
    }
  }
  if (after == std::string_view::npos) return after;
  if (quoted) {
    if (text[after] != '"') return std::string_view::npos;
    ++after;
  }
  while (after < n && text[after] == ' ') ++after;
  if (after >= n || (text[after] != ':' && text[after] != '=')) return std::string_view::npos;
  ++after;
  while (after < n && text[after] == ' ') ++after;
  if (after < n && text[after] == '"') ++after;
  return after;
}

}  // namespace

std::size_t scrub_value_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (kTerminator[static_cast<unsigned char>(text[i])]) return i;
  }
  return text.size();
}

std::string scrub_report_text(std::string_view text) {
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n);
  std::size_t p = 0;
  // Bytes from `copied` up to `p` go to the result unchanged; they are appended in one piece
  // when a rule matches or the text ends. Matching compares without regard to ASCII case, as
  // against a lowercased copy, while the result takes the bytes as they stand.
  std::size_t copied = 0;
  while (p < n) {
    if (!kRuleStart[static_cast<unsigned char>(text[p])]) {
      ++p;
      continue;
    }
    if (matches_at(text, p, kBearer)) {
      const std::size_t v = p + kBearer.size();
      const std::size_t end = scrub_value_end(text, v);
      if (end > v) {
        out.append(text.substr(copied, v - copied));
        out += kRemoved;
        p = copied = end;
      } else {
        p = v;
      }
      continue;
    }
    if (text[p] != 'b' && text[p] != 'B' && (p == 0 || !is_word(text[p - 1]))) {
      const std::size_t value_start = key_word_value_start(text, p);
      if (value_start != std::string_view::npos) {
        const std::size_t value_end = scrub_value_end(text, value_start);
        if (value_end > value_start) {
          out.append(text.substr(copied, value_start - copied));
          out += kRemoved;
          p = copied = value_end;
          continue;
        }
      }
    }
    // No rule here: the byte is copied like any other. Byte by byte is the same as character by
    // character: every byte the rules look for is ASCII, and no byte of a multi-byte character
    // is a word character.
    ++p;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tarvo::launcher
