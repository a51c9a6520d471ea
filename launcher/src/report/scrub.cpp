#include "tarvo/launcher/report/scrub.hpp"

#include <array>

namespace tarvo::launcher {

namespace {

constexpr std::string_view kRemoved = "[removed]";
constexpr std::string_view kBearer = "bearer ";

// Lowercase, so they are compared with the lowercased copy of the text.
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
// Bytes at which the key-word rule may start: a quote or the first letter of a key word.
constexpr auto kKeyStart = make_table("\"aprst");

bool is_word(char c) { return kWord[static_cast<unsigned char>(c)]; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The value start of a key-word match at `p` (the lowered text `low`), or npos when the rule
// does not apply there.
std::size_t key_word_value_start(std::string_view text, std::string_view low, std::size_t p) {
  const std::size_t n = text.size();
  const bool quoted = low[p] == '"';
  const std::size_t word_at = quoted ? p + 1 : p;
  std::size_t after = std::string_view::npos;
  for (const std::string_view word : kKeyWords) {
    const std::size_t end = word_at + word.size();
    // Whole words only: a character must follow, and it must not be a word character.
    if (end < n && low.compare(word_at, word.size(), word) == 0 && !is_word(low[end])) {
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
  std::string low(text);
  for (char& c : low) c = ascii_lower(c);

  std::string out;
  out.reserve(n);
  std::size_t p = 0;
  while (p < n) {
    if (n - p >= kBearer.size() && std::string_view(low).compare(p, kBearer.size(), kBearer) == 0) {
      const std::size_t v = p + kBearer.size();
      out.append(text.substr(p, kBearer.size()));
      const std::size_t end = scrub_value_end(text, v);
      if (end > v) {
        out += kRemoved;
        p = end;
      } else {
        p = v;
      }
      continue;
    }
    if (kKeyStart[static_cast<unsigned char>(low[p])] && (p == 0 || !is_word(text[p - 1]))) {
      const std::size_t value_start = key_word_value_start(text, low, p);
      if (value_start != std::string_view::npos) {
        const std::size_t value_end = scrub_value_end(text, value_start);
        if (value_end > value_start) {
          out.append(text.substr(p, value_start - p));
          out += kRemoved;
          p = value_end;
          continue;
        }
      }
    }
    // Byte by byte is the same as character by character here: every byte the rules look for
    // is ASCII, and bytes of a multi-byte character are never word characters.
    out += text[p];
    ++p;
  }
  return out;
}

}  // namespace tarvo::launcher
