#include "tarvo/launcher/reports/scrub.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace tarvo::launcher {

namespace {

constexpr std::string_view kRemoved = "[removed]";
constexpr std::string_view kBearer = "bearer ";

// How far the value of a key word runs when it is not in quotes.
enum class ValueForm : std::uint8_t {
  Word,         // up to the first value terminator
  Credentials,  // an authorization header: after its scheme word, to the end of the line
  Line,         // a cookie header: its pairs are separated by "; ", so to the end of the line
};

struct KeyWord {
  std::string_view word;  // lower case; compared without regard to ASCII case
  ValueForm form;
};

constexpr std::array<KeyWord, 16> kKeyWords = {{
    {"authorizedtoken", ValueForm::Word},
    {"authtoken", ValueForm::Word},
    {"accesstoken", ValueForm::Word},
    {"access_token", ValueForm::Word},
    {"refreshtoken", ValueForm::Word},
    {"refresh_token", ValueForm::Word},
    {"sessiontoken", ValueForm::Word},
    {"token", ValueForm::Word},
    {"password", ValueForm::Word},
    {"secret", ValueForm::Word},
    {"apikey", ValueForm::Word},
    {"api_key", ValueForm::Word},
    {"client_secret", ValueForm::Word},
    {"clientsecret", ValueForm::Word},
    {"authorization", ValueForm::Credentials},  // also Proxy-Authorization: '-' is no word character
    {"cookie", ValueForm::Line},                // also Set-Cookie
}};

// Authorization schemes that a key word's value may start with; the credentials follow them.
constexpr std::array<std::string_view, 2> kSchemes = {"bearer", "basic"};

constexpr std::array<bool, 256> make_table(std::string_view members) {
  std::array<bool, 256> t{};
  for (const char c : members) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr auto kTerminator = make_table("\t\n\f\r \"&'),;<>]}");
constexpr auto kWord = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
constexpr auto kLetter = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");

// Bytes at which a rule may start: the first letter of "bearer", a quote, the first letter of a
// key word in either case, or the ':' of a URL's "://". Everything between two such bytes is
// copied in one piece.
constexpr auto kRuleStart = make_table("bB\"acprstACPRST:");

bool is_word(char c) { return kWord[static_cast<unsigned char>(c)]; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `lower_word` stands at `at`, compared without regard to ASCII case.
bool matches_at(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (text.size() - at < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (ascii_lower(text[at + i]) != lower_word[i]) return false;
  }
  return true;
}

std::size_t line_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_line_end(text[from])) ++from;
  return from;
}

// The end of a value opened by `quote`: its closing quote (a backslash escapes the next
// character), or the end of the line when it is never closed.
std::size_t quoted_value_end(std::string_view text, std::size_t from, char quote) {
  std::size_t i = from;
  while (i < text.size() && text[i] != quote && !is_line_end(text[i])) {
    i += (text[i] == '\\' && i + 1 < text.size() && !is_line_end(text[i + 1])) ? 2 : 1;
  }
  return i;
}

bool is_known_scheme(std::string_view text, std::size_t at, std::size_t end) {
  for (const std::string_view scheme : kSchemes) {
    if (end - at == scheme.size() && matches_at(text, at, scheme)) return true;
  }
  return false;
}

// Where the secret starts in a value that begins at `at` (`quote` is its opening quote, or NUL):
// after an authorization scheme and its blanks when the value opens with one, so the scheme
// stays readable; otherwise at `at`. npos for an authorization header that holds a known scheme
// and nothing after it: nothing to remove.
std::size_t secret_start(std::string_view text, std::size_t at, ValueForm form, char quote) {
  const std::size_t n = text.size();
  std::size_t end = at;
  if (form == ValueForm::Credentials) {
    while (end < n && (kLetter[static_cast<unsigned char>(text[end])] || text[end] == '-')) ++end;
  } else if (form == ValueForm::Word) {
    for (const std::string_view scheme : kSchemes) {
      if (matches_at(text, at, scheme)) end = at + scheme.size();
    }
  }
  if (end == at || end >= n || text[end] != ' ') return at;
  std::size_t credentials = end;
  while (credentials < n && text[credentials] == ' ') ++credentials;
  if (credentials < n && !is_line_end(text[credentials]) && text[credentials] != quote) return credentials;
  // Nothing after the scheme word: it is the value, unless it names a scheme in a header.
  return form == ValueForm::Credentials && is_known_scheme(text, at, end) ? std::string_view::npos : at;
}

// A key-word match at `p`: the secret's start and end, or nothing when the rule does not apply.
struct SecretSpan {
  std::size_t begin;
  std::size_t end;
};
std::optional<SecretSpan> key_word_value(std::string_view text, std::size_t p) {
  const std::size_t n = text.size();
  const bool quoted_key = text[p] == '"';
  const std::size_t word_at = quoted_key ? p + 1 : p;
  const KeyWord* found = nullptr;
  for (const KeyWord& key : kKeyWords) {
    const std::size_t end = word_at + key.word.size();
    // Whole words only: a character must follow, and it must not be a word character.
    if (end < n && matches_at(text, word_at, key.word) && !is_word(text[end])) {
      found = &key;
      break;
    }
  }
  if (found == nullptr) return std::nullopt;
  std::size_t after = word_at + found->word.size();
  if (quoted_key) {
    if (text[after] != '"') return std::nullopt;
    ++after;
  }
  while (after < n && text[after] == ' ') ++after;
  if (after >= n || (text[after] != ':' && text[after] != '=')) return std::nullopt;
  ++after;
  while (after < n && text[after] == ' ') ++after;
  // A value in quotes is one value up to its closing quote, blanks and all.
  const char quote = after < n && (text[after] == '"' || text[after] == '\'') ? text[after] : '\0';
  if (quote != '\0') ++after;
  const std::size_t begin = secret_start(text, after, found->form, quote);
  if (begin == std::string_view::npos) return std::nullopt;
  std::size_t end = 0;
  if (quote != '\0') end = quoted_value_end(text, begin, quote);
  else if (found->form == ValueForm::Word) end = scrub_value_end(text, begin);
  else end = line_end(text, begin);
  if (end == begin) return std::nullopt;
  return SecretSpan{begin, end};
}

// A URL's "user:password@" at the "://" at `p`: the password's span, or nothing. The user info
// ends at the last '@' before the host ends.
std::optional<SecretSpan> url_password(std::string_view text, std::size_t p) {
  if (text.substr(p, 3) != "://") return std::nullopt;
  std::size_t colon = std::string_view::npos;
  std::size_t at = std::string_view::npos;
  for (std::size_t i = p + 3; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' || c == '?' || c == '#' || kTerminator[static_cast<unsigned char>(c)]) break;
    if (c == '@') at = i;
    if (c == ':' && colon == std::string_view::npos) colon = i;
  }
  if (at == std::string_view::npos || colon == std::string_view::npos || colon + 1 >= at) return std::nullopt;
  return SecretSpan{colon + 1, at};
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
    std::optional<SecretSpan> secret;
    if (text[p] == ':') {
      secret = url_password(text, p);
    } else if (text[p] != 'b' && text[p] != 'B' && (p == 0 || !is_word(text[p - 1]))) {
      secret = key_word_value(text, p);
    }
    if (secret) {
      out.append(text.substr(copied, secret->begin - copied));
      out += kRemoved;
      p = copied = secret->end;
      continue;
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
