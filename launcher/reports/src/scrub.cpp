#include "tarvo/launcher/reports/scrub.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace tarvo::launcher {

namespace {

constexpr std::string_view kRemoved = "[removed]";
constexpr std::string_view kBearer = "bearer";

// How far the value of a key word runs when it is not in quotes.
enum class ValueForm : std::uint8_t {
  Word,         // up to the first value terminator
  Credentials,  // an authorization header: after its scheme word, to the end of the line
  Line,         // a cookie header (pairs separated by "; ") or a password, which may hold
                // blanks: to the end of the line
};

struct KeyWord {
  // Lower case, '_' standing for '_' or '-'; compared without regard to ASCII case.
  std::string_view word;
  ValueForm form;
};

// A key word counts at the end of a name (letters, digits, '_', '-'), as the whole name or after a
// '_' or '-' in it: "db_password", "X-Api-Key" and "AWS_SECRET_ACCESS_KEY" name secrets, while
// "mytoken" and "password_file" do not.
constexpr std::array<KeyWord, 22> kKeyWords = {{
    {"authorizedtoken", ValueForm::Word},
    {"authtoken", ValueForm::Word},
    {"accesstoken", ValueForm::Word},
    {"refreshtoken", ValueForm::Word},
    {"sessiontoken", ValueForm::Word},
    {"token", ValueForm::Word},  // also access_token, id_token, session-token, ...
    {"secret", ValueForm::Word},  // also client_secret
    {"clientsecret", ValueForm::Word},
    {"apikey", ValueForm::Word},
    {"api_key", ValueForm::Word},  // also api-key, X-Api-Key
    {"secretkey", ValueForm::Word},
    {"secret_key", ValueForm::Word},
    {"secretaccesskey", ValueForm::Word},
    {"secret_access_key", ValueForm::Word},
    {"privatekey", ValueForm::Word},
    {"private_key", ValueForm::Word},
    {"password", ValueForm::Line},
    {"passwd", ValueForm::Line},
    {"pwd", ValueForm::Line},
    {"passphrase", ValueForm::Line},
    {"authorization", ValueForm::Credentials},  // also Proxy-Authorization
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
constexpr auto kLetter = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
// What a name is made of; also base64url, the alphabet of a JWT's parts.
constexpr auto kName = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");

// Bytes at which a rule other than the key-word rule may start: "bearer", a JWT's "eyJ", a PEM
// block's dashes, a URL's "://". The key-word rule starts where a name starts.
constexpr auto kRuleStart = make_table("bBe-:");

bool is_name(char c) { return kName[static_cast<unsigned char>(c)]; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
// Horizontal white space: what may stand between a key, its separator and its value.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `lower_word` stands at `at`, compared without regard to ASCII case.
bool matches_at(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (text.size() - at < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (ascii_lower(text[at + i]) != lower_word[i]) return false;
  }
  return true;
}

// Whether key word `key` stands at `at`, '_' in it matching '_' or '-'.
bool key_matches_at(std::string_view text, std::size_t at, std::string_view key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = ascii_lower(text[at + i]);
    if (c != key[i] && !(key[i] == '_' && c == '-')) return false;
  }
  return true;
}

std::size_t skip_blanks(std::string_view text, std::size_t from) {
  while (from < text.size() && is_blank(text[from])) ++from;
  return from;
}

std::size_t line_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_line_end(text[from])) ++from;
  return from;
}

std::size_t name_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_name(text[from])) ++from;
  return from;
}

// The end of an unquoted value that runs to a terminator. A value that is already the marker
// runs past the marker's own ']', so that scrubbing a scrubbed text changes nothing.
std::size_t word_value_end(std::string_view text, std::size_t from) {
  if (text.substr(from).starts_with(kRemoved)) from += kRemoved.size();
  return scrub_value_end(text, from);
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
  if (end == at || end >= n || !is_blank(text[end])) return at;
  const std::size_t credentials = skip_blanks(text, end);
  if (credentials < n && !is_line_end(text[credentials]) && (quote == '\0' || text[credentials] != quote)) {
    return credentials;
  }
  // Nothing after the scheme word: it is the value, unless it names a scheme in a header.
  return form == ValueForm::Credentials && is_known_scheme(text, at, end) ? std::string_view::npos : at;
}

struct SecretSpan {
  std::size_t begin;
  std::size_t end;
};

// The key word a name [begin, end) ends with, or nothing.
const KeyWord* key_word_ending(std::string_view text, std::size_t begin, std::size_t end) {
  for (const KeyWord& key : kKeyWords) {
    if (end - begin < key.word.size()) continue;
    const std::size_t at = end - key.word.size();
    if (at != begin && text[at - 1] != '_' && text[at - 1] != '-') continue;
    if (key_matches_at(text, at, key.word)) return &key;
  }
  return nullptr;
}

// A key-word match for the name that starts at `p` and ends at `end` (`quoted` when a '"' stands
// right before it): the secret's start and end, or nothing when the rule does not apply.
std::optional<SecretSpan> key_word_value(std::string_view text, std::size_t p, std::size_t end, bool quoted) {
  const std::size_t n = text.size();
  std::size_t after = end;
  if (quoted) {
    if (after >= n || text[after] != '"') return std::nullopt;
    ++after;
  }
  after = skip_blanks(text, after);
  if (after >= n) return std::nullopt;
  if (text[after] == ':' || text[after] == '=') {
    ++after;
  } else if (matches_at(text, after, "%3d")) {  // '=' in a URL-encoded form
    after += 3;
  } else {
    return std::nullopt;
  }
  // Most names are followed by no separator: the key words are looked for only after one.
  const KeyWord* found = key_word_ending(text, p, end);
  if (found == nullptr) return std::nullopt;
  after = skip_blanks(text, after);
  // A value in quotes is one value up to its closing quote, blanks and all.
  const char quote = after < n && (text[after] == '"' || text[after] == '\'') ? text[after] : '\0';
  if (quote != '\0') ++after;
  // A JSON member's unquoted value is a literal (null, a number): one word.
  const ValueForm form = quoted && found->form == ValueForm::Line ? ValueForm::Word : found->form;
  const std::size_t begin = secret_start(text, after, form, quote);
  if (begin == std::string_view::npos) return std::nullopt;
  std::size_t value_end = 0;
  if (quote != '\0') value_end = quoted_value_end(text, begin, quote);
  else if (form == ValueForm::Word) value_end = word_value_end(text, begin);
  else value_end = line_end(text, begin);
  if (value_end == begin) return std::nullopt;
  return SecretSpan{begin, value_end};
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

// A JSON Web Token at `p`: three base64url parts joined by '.', the first (its header) starting
// "eyJ" ('{"' encoded), the second not empty; an unsigned token's empty third part and further
// parts (an encrypted token has five) belong to it. The end of the token, or nothing; `run_end`
// is set to the end of the first part: no later "eyJ" inside it can start a token.
std::optional<std::size_t> json_web_token(std::string_view text, std::size_t p, std::size_t& run_end) {
  if (!text.substr(p).starts_with("eyJ")) return std::nullopt;
  const std::size_t n = text.size();
  run_end = name_end(text, p);
  std::size_t i = run_end;
  if (i >= n || text[i] != '.') return std::nullopt;
  const std::size_t second = name_end(text, i + 1);
  if (second == i + 1 || second >= n || text[second] != '.') return std::nullopt;
  i = name_end(text, second + 1);
  while (i + 1 < n && text[i] == '.' && is_name(text[i + 1])) i = name_end(text, i + 1);
  return i;
}

// A PEM private key at `p` ("-----BEGIN <label>PRIVATE KEY-----"): the end of its block, through
// the "-----END ...-----" line, or the end of the text when the block was cut off.
std::optional<std::size_t> private_key_block(std::string_view text, std::size_t p) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kLabelEnd = "PRIVATE KEY-----";
  if (!text.substr(p).starts_with(kBegin)) return std::nullopt;
  std::size_t i = p + kBegin.size();
  while (i < text.size() && (kLetter[static_cast<unsigned char>(text[i])] || text[i] == ' ' ||
                             (text[i] >= '0' && text[i] <= '9'))) {
    ++i;
  }
  const std::size_t label_words = kLabelEnd.size() - 5;  // "PRIVATE KEY"
  if (i - (p + kBegin.size()) < label_words || text.substr(i - label_words, kLabelEnd.size()) != kLabelEnd) {
    return std::nullopt;
  }
  const std::size_t end = text.find("-----END ", i);
  if (end == std::string_view::npos) return text.size();
  const std::size_t close = text.find("-----", end + 9);
  const std::size_t line = line_end(text, end);
  return close != std::string_view::npos && close < line ? close + 5 : line;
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
  // Where the last removal ended: a name may start there, as it would after the marker.
  std::size_t resumed = 0;
  // No token starts before this (see json_web_token).
  std::size_t token_free_until = 0;
  const auto remove = [&](std::size_t begin, std::size_t end) {
    out.append(text.substr(copied, begin - copied));
    out += kRemoved;
    p = copied = resumed = end;
  };
  // A URL's password, removed when the scan reaches it, so that the user name before it is
  // still scanned (it may hold a token of its own).
  std::optional<SecretSpan> url_secret;
  while (p < n) {
    if (url_secret && p >= url_secret->begin) {
      // A rule that ran past its start covered it: the password holds no value terminator.
      if (p == url_secret->begin) {
        const std::size_t end = url_secret->end;
        url_secret.reset();
        remove(p, end);
        continue;
      }
      url_secret.reset();
    }
    const char c = text[p];
    const bool name_start = is_name(c) && (p == resumed || !is_name(text[p - 1]));
    if (!name_start && !kRuleStart[static_cast<unsigned char>(c)]) {
      ++p;
      continue;
    }
    if (name_start) {
      const std::size_t end = name_end(text, p);
      const bool quoted = p > 0 && p != resumed && text[p - 1] == '"';
      auto secret = key_word_value(text, p, end, quoted);
      if (!secret && quoted) secret = key_word_value(text, p, end, false);
      if (secret) {
        remove(secret->begin, secret->end);
        continue;
      }
    }
    if ((c == 'b' || c == 'B') && matches_at(text, p, kBearer) && p + kBearer.size() < n &&
        is_blank(text[p + kBearer.size()])) {
      // Exactly one blank after the word: "bearer" at the end of a sentence is no header.
      const std::size_t v = p + kBearer.size() + 1;
      const std::size_t end = word_value_end(text, v);
      if (end > v) {
        remove(v, end);
      } else {
        p = v;
      }
      continue;
    }
    if (c == 'e' && p >= token_free_until) {
      if (auto end = json_web_token(text, p, token_free_until)) {
        remove(p, *end);
        continue;
      }
    }
    if (c == '-') {
      if (auto end = private_key_block(text, p)) {
        remove(p, *end);
        continue;
      }
    }
    if (c == ':' && !url_secret) url_secret = url_password(text, p);
    // No rule here: the byte is copied like any other. Byte by byte is the same as character by
    // character: every byte the rules look for is ASCII, and no byte of a multi-byte character
    // is a name character.
    ++p;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tarvo::launcher
