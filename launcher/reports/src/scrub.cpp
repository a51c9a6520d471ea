#include "tarvo/launcher/reports/scrub.hpp"

#include "scrub_tables.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvo::launcher {

namespace {

constexpr std::string_view kRemoved = "[removed]";
constexpr std::string_view kBearer = "bearer";

// How far the value of a key word runs when it is not in quotes.
enum class ValueForm : std::uint8_t {
  Word,         // up to the first value terminator
  Credentials,  // an authorization header: after its scheme word, to the end of the line
  Line,         // a cookie header (pairs separated by "; "): to the end of the line
  Phrase,       // a password, which may hold blanks: after '=' one token (to white space or its
                // closing quote); after ':' (or '=' and a blank) to the end of the line or the
                // next "name=" or "name:" on it, unless every word is a state, a count or a unit
};

// Where in a name a key word counts.
enum class Joins : std::uint8_t {
  Part,    // the whole name, or after a '_' or '-' in it: "db_password", "X-Api-Key"
  Suffix,  // also glued to the end of a name: "PGPASSWORD", "newpassword"
  LastPart, // only as the last part of a longer name, however it is joined and cased: "DB_PASS",
            // "db_pass", "db-pass", "adminPass" (not after a word of kPassKinds: "render_pass")
};

// How sure a key word is to name a secret.
enum class Strength : std::uint8_t {
  Strong,  // a password or token: any value but a small number or a state word is secret
  Weak,    // a session, key, ticket, licence or signature may also be a plain name or a count
           // ("Key: F5", "session: forest"): only a value that looks made up is secret
  Helper,  // a credential may name the helper that keeps it ("credential: manager"): a value
           // that mixes letters and digits over 6 characters or more, or is long, is secret
  Everyday,  // the password's name in a language where it is also a word of everyday speech
             // ("parola" is also Italian for "word", "heslo" Czech for "slogan"): a value of
             // words of letters ("parola: CASA (4 lettere)", "heslo: zobrazeno") is that speech;
             // one with a digit or a symbol in a word is a password
};

struct KeyWord {
  // Lower case, '_' standing for '_' or '-'; compared without regard to ASCII case.
  std::string_view word;
  ValueForm form;
  Joins joins = Joins::Part;
  Strength strength = Strength::Strong;
};

// "mytoken" and "password_file" name no secret; a name that only counts or limits something
// ("max_token", "min-password") neither. A name ending in two of them takes the first listed.
constexpr KeyWord kKeyWords[] = {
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
    {"password", ValueForm::Phrase, Joins::Suffix},
    {"passwd", ValueForm::Phrase, Joins::Suffix},
    {"passphrase", ValueForm::Phrase, Joins::Suffix},
    {"sshpass", ValueForm::Phrase},
    {"pass", ValueForm::Phrase, Joins::LastPart},
    {"pw", ValueForm::Phrase},  // a login form's or a URL query's "&pw="
    {"pwd", ValueForm::Phrase},  // MYSQL_PWD; the shell's PWD holds a folder (see pwd_names_folder)
    {"authorization", ValueForm::Credentials},  // also Proxy-Authorization
    {"cookie", ValueForm::Line},                // also Set-Cookie
    {"credentials", ValueForm::Word},
    {"credential", ValueForm::Word, Joins::Part, Strength::Helper},  // also X-Amz-Credential
    {"accountkey", ValueForm::Word},            // a storage connection string's AccountKey
    {"passin", ValueForm::Word},                // openssl's -passin pass:...
    {"passout", ValueForm::Word},
    // One-time codes that a login trades for tokens: an exchange code on a launcher's command
    // line ("-AUTH_TYPE=exchangecode -exchange_code=..."), OAuth's authorization code and PKCE
    // verifier, a device's code.
    {"exchangecode", ValueForm::Word},
    {"exchange_code", ValueForm::Word},
    {"authcode", ValueForm::Word},
    {"auth_code", ValueForm::Word},
    {"authorizationcode", ValueForm::Word},
    {"authorization_code", ValueForm::Word},
    {"code_verifier", ValueForm::Word},
    {"codeverifier", ValueForm::Word},
    {"device_code", ValueForm::Word},
    {"devicecode", ValueForm::Word},
    {"sessionid", ValueForm::Word, Joins::Suffix, Strength::Weak},  // also JSESSIONID, sessionId
    {"session_id", ValueForm::Word, Joins::Part, Strength::Weak},
    {"sessid", ValueForm::Word, Joins::Suffix, Strength::Weak},     // PHPSESSID
    {"signature", ValueForm::Word, Joins::Part, Strength::Weak},    // also X-Amz-Signature
    {"sig", ValueForm::Word, Joins::Part, Strength::Weak},          // a shared access signature's sig
    {"session", ValueForm::Word, Joins::Part, Strength::Weak},      // also sessionId, session_id
    {"ticket", ValueForm::Word, Joins::Part, Strength::Weak},
    {"license", ValueForm::Word, Joins::Part, Strength::Weak},
    {"licence", ValueForm::Word, Joins::Part, Strength::Weak},
    {"auth", ValueForm::Word, Joins::Part, Strength::Weak},
    {"key", ValueForm::Word, Joins::Part, Strength::Weak},          // also license_key, AccountKey
};

// The key words: those above, with the password's name in other languages that is written in
// ASCII letters (reports/data/password_words.tsv: "passwort", "mot_de_passe") before the weak
// ones, as strong as "password".
const std::vector<KeyWord>& key_words() {
  static const std::vector<KeyWord> words = [] {
    std::vector<KeyWord> all;
    for (const KeyWord& key : kKeyWords) {
      if (key.strength == Strength::Weak && (all.empty() || all.back().strength == Strength::Strong)) {
        for (const scrub_detail::PasswordWord& word : scrub_detail::password_words()) {
          if (!std::all_of(word.word.begin(), word.word.end(), [](char c) { return c == '_' || (c >= 'a' && c <= 'z'); })) {
            continue;
          }
          all.push_back({word.word, ValueForm::Word, word.ending ? Joins::Suffix : Joins::Part,
                         word.everyday ? Strength::Everyday : Strength::Strong});
        }
      }
      all.push_back(key);
    }
    return all;
  }();
  return words;
}

// The last letters of the key words: most names end otherwise and are passed over at once.
const std::array<bool, 256>& key_word_ends() {
  static const std::array<bool, 256> ends = [] {
    std::array<bool, 256> t{};
    for (const KeyWord& key : key_words()) {
      const char c = key.word.back();
      t[static_cast<unsigned char>(c)] = true;
      if (c >= 'a' && c <= 'z') t[static_cast<unsigned char>(c - 'a' + 'A')] = true;
    }
    return t;
  }();
  return ends;
}

// The words before "pass" that make it a kind of pass, not a password: a renderer's passes
// ("render_pass", "shadowPass", "SSAO_PASS") and a game's ("battle_pass", "seasonPass").
constexpr std::string_view kPassKinds[] = {
    "render", "shadow", "shadows", "ssao", "light", "lighting", "depth", "post", "bloom", "blur", "geometry",
    "gbuffer", "forward", "deferred", "opaque", "transparent", "shader", "compute", "draw", "final", "pre",
    "z", "ui", "first", "second", "third", "last", "next", "single", "multi", "battle", "season", "boarding",
    "hall", "day", "free"};

// The starts of the words that end in "pass" and name no password: "BYPASS", "COMPASS".
constexpr std::string_view kWordsBeforePass[] = {"by", "com", "encom", "sur", "tres", "over", "under"};

constexpr std::array<std::string_view, 6> kCountingWords = {"max", "min", "num", "count", "total", "limit"};

// Authorization schemes that a key word's value may start with; the credentials follow them.
constexpr std::array<std::string_view, 2> kSchemes = {"bearer", "basic"};

constexpr std::array<bool, 256> make_table(std::string_view members) {
  std::array<bool, 256> t{};
  for (const char c : members) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr auto kTerminator = make_table("\t\n\f\r \"&'),;<>]}");
constexpr auto kLetter = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
constexpr auto kAlnum = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
// What a name is made of; also base64url, the alphabet of a JWT's parts.
constexpr auto kName = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
constexpr auto kBase64 = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/");
// What ends a word of a command line or a .netrc file.
constexpr auto kWhite = make_table("\t\n\v\f\r ");
constexpr auto kDash = make_table("-");

// Bytes at which a rule other than the name rules may start: "bearer", a JWT's "eyJ", a PEM
// block's dashes, a URL's "://". The name rules start where a name starts.
constexpr auto kRuleStart = make_table("bBe-:");
// Bytes at which the rules that start elsewhere than a name may start.
constexpr auto kOtherStart = make_table("+<;\"");

bool in(const std::array<bool, 256>& table, char c) { return table[static_cast<unsigned char>(c)]; }
bool is_name(char c) { return in(kName, c); }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
// Horizontal white space: what may stand between a key, its separator and its value.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `lower_word` stands at `at`, compared without regard to ASCII case.
bool matches_at(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (text.size() < at || text.size() - at < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (ascii_lower(text[at + i]) != lower_word[i]) return false;
  }
  return true;
}

// Whether [begin, end) is `lower_word`, compared without regard to ASCII case.
bool is_word(std::string_view text, std::size_t begin, std::size_t end, std::string_view lower_word) {
  return end - begin == lower_word.size() && matches_at(text, begin, lower_word);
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

// Blanks, and the spaces that do not break a line, as French puts one before ':' ("mot de
// passe\u00a0: x"): U+00A0 and U+202F.
std::size_t skip_spaces(std::string_view text, std::size_t from) {
  for (;;) {
    from = skip_blanks(text, from);
    if (text.substr(from).starts_with("\xC2\xA0")) from += 2;
    else if (text.substr(from).starts_with("\xE2\x80\xAF")) from += 3;
    else return from;
  }
}

std::size_t line_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_line_end(text[from])) ++from;
  return from;
}

// The start of the line after the line end at `at` ("\r\n" counts as one).
std::size_t next_line(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '\r') ++at;
  if (at < text.size() && text[at] == '\n') ++at;
  return at;
}

std::size_t run_end(std::string_view text, std::size_t from, const std::array<bool, 256>& table) {
  while (from < text.size() && in(table, text[from])) ++from;
  return from;
}

std::size_t name_end(std::string_view text, std::size_t from) { return run_end(text, from, kName); }

// The end of an unquoted value that runs to a terminator. A value that is already the marker
// runs past the marker's own ']', so that scrubbing a scrubbed text changes nothing. The
// backslash of an escaped quote ('\"', JSON inside a JSON string) stays with its quote.
std::size_t word_value_end(std::string_view text, std::size_t from) {
  if (text.substr(from).starts_with(kRemoved)) from += kRemoved.size();
  const std::size_t end = scrub_value_end(text, from);
  return end > from && end < text.size() && text[end] == '"' && text[end - 1] == '\\' ? end - 1 : end;
}

// Whether a removal's marker stands at `at`. A rule whose value starts there takes the marker
// alone, as it stands: the text was scrubbed already, what follows the marker was judged with
// the value it replaced, and no later rule may read the marker as a value of its own.
bool marker_at(std::string_view text, std::size_t at) { return text.substr(at).starts_with(kRemoved); }

struct SecretSpan {
  std::size_t begin;
  std::size_t end;
};

SecretSpan marker_span(std::size_t at) { return SecretSpan{at, at + kRemoved.size()}; }

// The end of a word of a command line or a .netrc file: the next white space.
std::size_t white_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !in(kWhite, text[from])) ++from;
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

// The end of a string value of JSON that is itself inside a JSON string (`\"` opened it): read
// with the outer escapes undone, it ends at its own closing quote; the backslash of the outer
// escape stays outside. A bare '"' ends the outer string, and so the value too.
std::size_t escaped_value_end(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  bool escaped = false;  // the inner string's backslash came before
  std::size_t i = from;
  while (i < n && !is_line_end(text[i]) && text[i] != '"') {
    const std::size_t at = i;
    char c = text[i];
    if (c == '\\' && i + 1 < n && !is_line_end(text[i + 1])) {
      c = text[i + 1];
      i += 2;
    } else {
      ++i;
    }
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      return at;
    }
  }
  return i;
}

bool is_known_scheme(std::string_view text, std::size_t at, std::size_t end) {
  for (const std::string_view scheme : kSchemes) {
    if (is_word(text, at, end, scheme)) return true;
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
    while (end < n && (in(kLetter, text[end]) || text[end] == '-')) ++end;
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

bool is_one_of(std::string_view text, std::size_t begin, std::size_t end, std::span<const std::string_view> words) {
  for (const std::string_view word : words) {
    if (is_word(text, begin, end, word)) return true;
  }
  return false;
}

// The key word a name [begin, end) ends with, or nothing. The dashes of a command-line option
// are no part of the name.
const KeyWord* key_word_ending(std::string_view text, std::size_t begin, std::size_t end) {
  while (begin < end && text[begin] == '-') ++begin;
  if (begin == end || !in(key_word_ends(), text[end - 1])) return nullptr;
  for (const KeyWord& key : key_words()) {
    if (end - begin < key.word.size()) continue;
    const std::size_t at = end - key.word.size();
    const bool separated = at != begin && (text[at - 1] == '_' || text[at - 1] == '-');
    // "AccountKey", "sessionId": a capital after a small letter or a digit starts a part too.
    const bool camel = at != begin && !separated && text[at] >= 'A' && text[at] <= 'Z' &&
                       ((text[at - 1] >= 'a' && text[at - 1] <= 'z') || (text[at - 1] >= '0' && text[at - 1] <= '9'));
    const bool joined = at != begin && !separated && !camel;
    // "pass" glued to a name in capitals, as an environment variable writes it ("DBPASS").
    const bool glued_in_capitals =
        joined && key.joins == Joins::LastPart &&
        std::none_of(text.begin() + static_cast<std::ptrdiff_t>(begin), text.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char c) { return c >= 'a' && c <= 'z'; });
    if (joined && key.joins != Joins::Suffix && !glued_in_capitals) continue;
    if (!key_matches_at(text, at, key.word)) continue;
    if (key.joins == Joins::LastPart) {
      if (at == begin) continue;
      // The part before: from the separator or the capital before it back to the one before that.
      const std::size_t part_end = camel || joined ? at : at - 1;
      std::size_t part = part_end;
      while (part > begin && in(kAlnum, text[part - 1])) {
        --part;
        if (text[part] >= 'A' && text[part] <= 'Z' && part > begin && text[part - 1] >= 'a' && text[part - 1] <= 'z') break;
      }
      if (is_one_of(text, part, part_end, kPassKinds)) continue;
      if (joined && is_one_of(text, part, part_end, kWordsBeforePass)) continue;
    }
    if (!joined && at != begin) {
      for (const std::string_view counting : kCountingWords) {
        if (is_word(text, begin, camel ? at : at - 1, counting)) return nullptr;
      }
    }
    return &key;
  }
  return nullptr;
}

// The shell's PWD (and a configuration's "pwd: /srv/game") names the working folder: a value
// that starts like a path is no password.
bool pwd_names_folder(std::string_view text, std::size_t name, std::size_t name_end_at, std::size_t value) {
  if (!is_word(text, name, name_end_at, "pwd") || value >= text.size()) return false;
  const char c = text[value];
  if (c == '/' || c == '~') return true;
  return value + 2 < text.size() && in(kLetter, c) && text[value + 1] == ':' &&
         (text[value + 2] == '\\' || text[value + 2] == '/');
}

// How the name at `p` is quoted: not, in '"', or in '\"' (JSON inside a JSON string).
enum class Quoting : std::uint8_t { None, Quote, Escaped };

// A YAML block scalar ("password: |" or "password: >-" and the value on the lines below, more
// indented than the key's line) whose indicator stands at `at`: the span from the first line's
// text to the last line's end. Nothing when `at` holds no indicator or no line follows.
std::optional<SecretSpan> block_scalar(std::string_view text, std::size_t at, std::size_t key_indent) {
  const std::size_t n = text.size();
  if (at >= n || (text[at] != '|' && text[at] != '>')) return std::nullopt;
  std::size_t i = at + 1;
  for (int k = 0; k < 2 && i < n && (text[i] == '+' || text[i] == '-' || (text[i] >= '1' && text[i] <= '9')); ++k) ++i;
  i = skip_blanks(text, i);
  if (i < n && text[i] == '#' && i > at + 1 && is_blank(text[i - 1])) i = line_end(text, i);
  if (i >= n || !is_line_end(text[i])) return std::nullopt;
  std::optional<SecretSpan> span;
  for (std::size_t line = next_line(text, i); line < n;) {
    const std::size_t content = skip_blanks(text, line);
    const std::size_t end = line_end(text, content);
    if (content < end) {
      if (content - line <= key_indent) break;
      if (!span) span = SecretSpan{content, end};
      span->end = end;
    }
    if (end >= n) break;
    line = next_line(text, end);
  }
  return span;
}

// A JSON array of strings at `at` ("set-cookie": ["a=1; Path=/", "b=2"]): the span up to its
// closing bracket, or to the end of the line when it does not close there. The bracket stays:
// after the marker it ends the value, as any terminator would, when the text is scrubbed again.
std::optional<SecretSpan> string_list(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  if (at >= n || text[at] != '[' || text.substr(at).starts_with(kRemoved)) return std::nullopt;
  std::size_t i = skip_blanks(text, at + 1);
  if (i >= n || text[i] != '"') return std::nullopt;
  while (i < n && !is_line_end(text[i]) && text[i] != ']') {
    if (text[i] == '"') i = quoted_value_end(text, i + 1, '"');
    if (i < n && !is_line_end(text[i])) ++i;
  }
  return SecretSpan{at, i};
}

// A YAML list on the lines below a key whose ':' ends its line at `at` ("secrets:" and "  - x"
// a line): the span from the first item's value to the end of the last item's line. Items may
// stand as far in as the key itself; the first line that is no item ends the list.
std::optional<SecretSpan> yaml_list(std::string_view text, std::size_t at, std::size_t key_indent) {
  const std::size_t n = text.size();
  if (at >= n) return std::nullopt;
  std::optional<SecretSpan> span;
  for (std::size_t line = next_line(text, at); line < n;) {
    const std::size_t content = skip_blanks(text, line);
    const std::size_t end = line_end(text, content);
    if (content < end) {
      if (content - line < key_indent || text[content] != '-' || content + 1 >= end || !is_blank(text[content + 1])) break;
      if (!span) span = SecretSpan{skip_blanks(text, content + 1), end};
      span->end = end;
    }
    if (end >= n) break;
    line = next_line(text, end);
  }
  return span;
}

// Words that tell a state, not a secret ("remember_password=true", "auth: ok").
constexpr std::string_view kStateWords[] = {
    "true",     "false",   "yes",       "no",       "on",        "off",      "null",      "nil",
    "none",     "empty",   "unset",     "set",      "enabled",   "disabled", "required",  "optional",
    "ok",       "valid",   "invalid",   "expired",  "missing",   "ready",    "active",    "inactive",
    "pending",  "accepted", "rejected", "changed",  "saved",     "wrong",    "incorrect", "correct",
    "unknown",  "hidden",  "found",     "present",  "failed",    "denied",   "granted",   "revoked",
    "ignored",  "skipped"};

// Whether the word [begin, end) counts or tells a state, and so is no secret: a number of at
// most three digits, perhaps negative, an ordinal or a measure ("2", "-1", "2nd", "1.9"), or a
// state word.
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

bool tells_a_state(std::string_view text, std::size_t begin, std::size_t end) {
  for (const std::string_view word : kStateWords) {
    if (is_word(text, begin, end, word)) return true;
  }
  return false;
}

bool counts_or_tells_a_state(std::string_view text, std::size_t begin, std::size_t end) {
  return counts(text, begin, end) || tells_a_state(text, begin, end);
}

// Whether [begin, end) looks made up, as keys and tokens are, rather than a name or a word: no
// white space, and letters mixed with digits over at least `least` characters, or 20 or more.
// No bracket either: a value that holds the marker of a removal inside it must be judged as
// it was before that removal, and was no key then. Words joined by '-' or '.', with a version's
// numbers among them, are a name ("GPL-3.0-or-later", "Apache-2.0"), however long.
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

bool is_mask(std::string_view text, std::size_t begin, std::size_t end);
bool reads_as_speech(std::string_view text, std::size_t begin, std::size_t end);

// Whether the value [begin, end) of key word `key` is to be removed: it neither counts nor
// tells a state, and a weak key word's value looks made up.
bool value_is_secret(std::string_view text, std::size_t begin, std::size_t end, const KeyWord& key) {
  if (marker_at(text, begin)) return true;
  std::size_t last = end;
  while (last > begin && is_blank(text[last - 1])) --last;
  if (begin >= last || counts_or_tells_a_state(text, begin, last) || is_mask(text, begin, last)) return false;
  if (key.strength == Strength::Everyday) return !reads_as_speech(text, begin, last);
  return key.strength == Strength::Strong || looks_made_up(text, begin, end, key.strength == Strength::Helper ? 6 : 12);
}

// Whether an unquoted value that runs to the end of its line [begin, end) opens with a word that
// counts or tells a state, followed by more text: the line goes on about something else
// ("Authorization: none given, ..."). For a cookie or a header's credentials only.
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

// Whether a word [begin, end) of a value says nothing secret: a state or result word, a small
// number (perhaps with its unit glued to it: "40%", "35ms"), a unit, a mask or punctuation.
// Brackets, quotes and a comma or full stop around it do not count.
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

// Whether every word of the value [begin, end) says nothing secret: "changed successfully",
// "1.9 ms", "pending (retry 2)". A passphrase has a word of its own ("correct horse ...").
bool every_word_says_nothing_secret(std::string_view text, std::size_t begin, std::size_t end) {
  return every_word(text, begin, end, [&](std::size_t word, std::size_t word_end) {
    return says_nothing_secret(text, word, word_end);
  });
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

// Whether [begin, end) opens with two words in title case, letters alone: "The Hidden Cave".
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

// Whether the word at `at` names the next value of a line: a name and '=' and a value, or ':'
// and white space, right after it ("took=35ms", "SSAO_PASS: 0.4").
bool names_a_value(std::string_view text, std::size_t at) {
  std::size_t i = at;
  // A marker stands for the token it replaced: "eyJ...=x" named a value before its removal.
  while (i < text.size()) {
    if (marker_at(text, i)) i += kRemoved.size();
    else if (is_name(text[i]) || text[i] == '.') ++i;
    else break;
  }
  if (i == at || i >= text.size()) return false;
  // Base64's padding ("QQ==") names nothing.
  if (text[i] == '=') return i + 1 < text.size() && text[i + 1] != '=' && !in(kWhite, text[i + 1]);
  return text[i] == ':' && (i + 1 == text.size() || in(kWhite, text[i + 1]));
}

// The end of a password's value after ':' that starts at `begin`: the end of its line, or the
// last word before a word that names the next value on it ("password: x took=35ms").
// The words are split at white space as every_word_says_nothing_secret splits them: each step
// passes one byte of white space or one whole word, so the scan always moves on (a form feed or
// a vertical tab between words is white space too, not a word of no length).
// A "name:" after words that all say nothing secret, with no ',' or ';' after them, is a word of
// the phrase, not the next field: a passphrase may open with a state word ("password: correct
// horse: x"); "SHADOW_PASS: 1.9 ms, SSAO_PASS: 0.4 ms" lists two fields.
std::size_t phrase_end(std::string_view text, std::size_t begin) {
  std::size_t last_word_end = begin;
  bool nothing_secret = true;  // every word so far says nothing secret
  bool separated = false;      // the last word ends with ',' or ';'
  for (std::size_t i = begin; i < text.size() && !is_line_end(text[i]);) {
    if (in(kWhite, text[i])) {
      ++i;
      continue;
    }
    if (i > begin && names_a_value(text, i)) {
      const std::size_t name = run_end(text, i, kName);
      const bool word_of_the_phrase = nothing_secret && !separated && name < text.size() && text[name] == ':';
      if (!word_of_the_phrase) return last_word_end;
    }
    const std::size_t word = i;
    i = white_end(text, i);
    nothing_secret = nothing_secret && says_nothing_secret(text, word, i);
    separated = text[i - 1] == ',' || text[i - 1] == ';';
    last_word_end = i;
  }
  return last_word_end;
}

// The end of a password's value right after '=': one token, up to white space, a quote, '&' or
// ';' ("password=hunter2 then ...", "?pass=x&user=y", "Password=x;Database=y"), less the
// closing brackets at its end that it did not open ("(password=hunter2)").
std::size_t token_end(std::string_view text, std::size_t begin) {
  if (marker_at(text, begin)) return begin + kRemoved.size();
  std::size_t end = begin;
  int open = 0;
  while (end < text.size() && !in(kWhite, text[end]) && text[end] != '"' && text[end] != '\'' && text[end] != '&' &&
         text[end] != ';') {
    if (text[end] == '(' || text[end] == '[' || text[end] == '{') ++open;
    ++end;
  }
  while (end > begin && open == 0 && (text[end - 1] == ')' || text[end - 1] == ']' || text[end - 1] == '}')) --end;
  // The backslash of an escaped quote stays with its quote.
  if (end > begin && end < text.size() && text[end] == '"' && text[end - 1] == '\\') --end;
  return end;
}

// Whether the key at `p` follows an opening bracket on its line: "(pass: hunter3)".
bool opened_before(std::string_view text, std::size_t p) {
  std::size_t i = p;
  while (i > 0 && is_blank(text[i - 1])) --i;
  return i > 0 && text[i - 1] == '(';
}

// Whether "pass" at `p`, followed by ':', names a password: not the second word of a name
// ("Render pass: Shadow", "Season pass: 2"). Its value is judged too (see
// pass_value_reads_as_a_result).
bool pass_names_a_password(std::string_view text, std::size_t p) {
  std::size_t i = p;
  while (i > 0 && is_blank(text[i - 1])) --i;
  // A marker stands for the word it replaced.
  const bool word_before = i > 0 && (in(kAlnum, text[i - 1]) || text.substr(0, i).ends_with(kRemoved));
  if (i < p && word_before) return false;
  return true;
}

// Whether [begin, end) is a name of two or more words of letters joined by '_', '.', '/', ':' or
// '-': a test's, a function's or a file's ("save_load_roundtrip", "io.load").
bool names_a_thing(std::string_view text, std::size_t begin, std::size_t end) {
  constexpr auto kJoins = make_table("_./:-");
  std::size_t parts = 0;
  for (std::size_t i = begin; i < end;) {
    const std::size_t part = i;
    i = run_end(text, i, kLetter);
    if (i == part || (i < end && !in(kJoins, text[i]))) return false;
    ++parts;
    i = run_end(text, i, kJoins);
  }
  return parts >= 2;
}

// Whether the value [begin, end) of "pass" on its own after ':' reads as a result rather than a
// password. "pass" names a test's, a renderer's or a game's pass as often as a password, so its
// value must look like one: a value that opens with a count or a state ("14 (11 completed)",
// "12/12 tests"), with the name of a thing ("save_load_roundtrip (0.2 s)", "test_inventory_stack")
// or with one word of letters followed only by words that say nothing secret ("shadow 2.1 ms")
// is a result. A word alone ("PASS: x"), letters mixed with digits or symbols ("hunter3") or a
// phrase ("correct horse") is a password.
bool pass_value_reads_as_a_result(std::string_view text, std::size_t begin, std::size_t end) {
  const std::size_t first = std::min(white_end(text, begin), end);
  // A removal inside the first word came after the value was judged a result: a password's value
  // would have gone whole.
  if (text.substr(begin, first - begin).find(kRemoved) != std::string_view::npos) return true;
  // A count of a total: "12/12".
  const std::size_t slash = text.substr(begin, first - begin).find('/');
  const bool fraction = slash != std::string_view::npos && counts(text, begin, begin + slash) &&
                        counts(text, begin + slash + 1, first);
  if (fraction || counts_or_tells_a_state(text, begin, first) || names_a_thing(text, begin, first)) return true;
  return first < end && run_end(text, begin, kLetter) == first && every_word_says_nothing_secret(text, first, end);
}

// "pass" on its own names a password as a quoted key ({"pass": ...}) or before '=' ("pass=");
// "PASS: test_x" is a test's result.
constexpr KeyWord kPass = {"pass", ValueForm::Phrase};

// The text of an element or of the content after a tag at `from` ("<Password>x</Password>",
// '<entry name="password">x</entry>'): up to the next '<' or the end of the line.
std::optional<SecretSpan> element_text(std::string_view text, std::size_t from, const KeyWord& key) {
  std::size_t end = from;
  while (end < text.size() && text[end] != '<' && !is_line_end(text[end])) ++end;
  if (marker_at(text, from)) return marker_span(from);
  if (skip_blanks(text, from) == end || !value_is_secret(text, from, end, key)) return std::nullopt;
  return SecretSpan{from, end};
}

// A value on the line after a key word and its ':' ("Password:\n  hunter2"): that line holds one
// word, perhaps in quotes and followed by ',' or ';'; or, for a password, the words of a line
// more indented than the key's ("password:\n  correct horse battery staple"). `at` is the end of
// the key's line.
std::optional<SecretSpan> next_line_value(std::string_view text, std::size_t at, const KeyWord& key,
                                          std::size_t key_indent) {
  const std::size_t n = text.size();
  if (at >= n) return std::nullopt;
  const std::size_t line = next_line(text, at);
  std::size_t v = skip_blanks(text, line);
  if (key.form == ValueForm::Phrase && v - line > key_indent && v < n && text[v] != '"' && text[v] != '\'' &&
      !marker_at(text, v) && !names_a_value(text, v)) {
    const std::size_t end = phrase_end(text, v);
    if (end > v && white_end(text, v) < end) {
      if (every_word_says_nothing_secret(text, v, end)) return std::nullopt;
      return SecretSpan{v, end};
    }
  }
  char quote = '\0';
  if (v < n && (text[v] == '"' || text[v] == '\'')) quote = text[v++];
  const std::size_t end = word_value_end(text, v);
  if (marker_at(text, v)) return marker_span(v);
  if (end == v) return std::nullopt;
  std::size_t rest = end;
  if (quote != '\0' && rest < n && text[rest] == quote) ++rest;
  if (rest < n && (text[rest] == ',' || text[rest] == ';')) ++rest;
  rest = skip_blanks(text, rest);
  if (rest < n && !is_line_end(text[rest])) return std::nullopt;
  // A name and ':' is the next key ("Authorization:" above "password:"), not a value.
  if (text[end - 1] == ':' && name_end(text, v) == end - 1) return std::nullopt;
  if (!value_is_secret(text, v, end, key)) return std::nullopt;
  return SecretSpan{v, end};
}

std::optional<std::size_t> private_key_block(std::string_view text, std::size_t p);

// A key-word match for the name [p, end), quoted as `quoting` (with `quote`), on a line indented
// by `key_indent`; `command` tells that the name is a setting given on a command line or a
// console ("+password x", "rcon_password x"). The secret's start and end, or nothing when the
// rule does not apply.
std::optional<SecretSpan> key_word_value(std::string_view text, std::size_t p, std::size_t end, Quoting quoting,
                                         char quote, std::size_t key_indent, bool command,
                                         const KeyWord* known = nullptr) {
  const std::size_t n = text.size();
  std::size_t after = end;
  if (quoting == Quoting::Quote) {
    if (after >= n || text[after] != quote) return std::nullopt;
    ++after;
  } else if (quoting == Quoting::Escaped) {
    if (!text.substr(after).starts_with("\\\"")) return std::nullopt;
    after += 2;
  }
  const std::size_t gap = after;
  after = skip_spaces(text, after);
  if (after >= n) return std::nullopt;
  const bool colon = text[after] == ':';
  bool equals = false;
  if (colon || text[after] == '=') {
    equals = !colon;
    ++after;
    if (equals && after < n && text[after] == '>') ++after;  // a hash's "=>"
  } else if (matches_at(text, after, "%3d")) {  // '=' in a URL-encoded form
    equals = true;
    after += 3;
  } else {
    // No separator: an attribute's value or an element's text after a quoted name, or a value
    // after blanks. Most names are followed by neither, and are passed over at once.
    const bool blank = after > gap && !is_line_end(text[after]);
    const bool attribute = quoting == Quoting::Quote && (text[gap] == '>' || matches_at(text, after, "value="));
    if ((!blank && !attribute) || text[p] == '-') return std::nullopt;
    const KeyWord* found = known != nullptr ? known : key_word_ending(text, p, end);
    if (found == nullptr && is_word(text, p, end, "pass") && (quoting != Quoting::None || command)) found = &kPass;
    if (found == nullptr) return std::nullopt;
    if (quoting == Quoting::Quote && text[gap] == '>') return element_text(text, gap + 1, *found);
    if (quoting == Quoting::Quote && matches_at(text, after, "value=")) {
      const std::size_t v = after + 6;
      if (v >= n || (text[v] != '"' && text[v] != '\'')) return std::nullopt;
      if (marker_at(text, v + 1)) return marker_span(v + 1);
      const std::size_t value_end = quoted_value_end(text, v + 1, text[v]);
      if (!value_is_secret(text, v + 1, value_end, *found)) return std::nullopt;
      return SecretSpan{v + 1, value_end};
    }
    if (marker_at(text, after)) return marker_span(after);
    if ((text[after] == '"' || text[after] == '\'') && marker_at(text, after + 1)) return marker_span(after + 1);
    // In a sentence a key word is followed by words ("password incorrect"); a setting's name
    // ("sv_password x", "+password x") by its value.
    const bool setting = command || text.substr(p, end - p).find('_') != std::string_view::npos;
    if (text[after] == '"' || text[after] == '\'') {
      // A quoted value closed on its line: rcon_password "x".
      const std::size_t v = after + 1;
      const std::size_t value_end = quoted_value_end(text, v, text[after]);
      // A setting's quoted value may run to the line's end; a sentence's quote is closed.
      const bool closed = value_end < n && text[value_end] == text[after];
      if ((!closed && !setting) || !value_is_secret(text, v, value_end, *found)) return std::nullopt;
      return SecretSpan{v, value_end};
    }
    const std::size_t value_end = word_value_end(text, after);
    if (!value_is_secret(text, after, value_end, *found)) return std::nullopt;
    if (!setting && !looks_made_up(text, after, value_end, 6)) return std::nullopt;
    return SecretSpan{after, value_end};
  }
  // Most names are followed by no separator: the key words are looked for only after one.
  const KeyWord* found = known != nullptr ? known : key_word_ending(text, p, end);
  if (found == nullptr && is_word(text, p, end, "pass") &&
      (quoting != Quoting::None || equals || (colon && pass_names_a_password(text, p)))) {
    found = &kPass;
  }
  const std::size_t separator_end = after;
  after = skip_blanks(text, after);
  if (found == nullptr) {
    // A list under a plural of a strong key word ("secrets:", "passwords:", "tokens": [...]):
    // every item is a secret.
    const KeyWord* single = end - p > 1 && ascii_lower(text[end - 1]) == 's' ? key_word_ending(text, p, end - 1) : nullptr;
    if (single == nullptr || single->strength != Strength::Strong || !colon) return std::nullopt;
    if (quoting == Quoting::None && (after >= n || is_line_end(text[after]))) return yaml_list(text, after, key_indent);
    return string_list(text, after);
  }
  if (colon && quoting == Quoting::None) {
    if (auto block = block_scalar(text, after, key_indent)) return block;
    if (after >= n || is_line_end(text[after])) {
      if (auto list = yaml_list(text, after, key_indent)) return list;
    }
  }
  if (colon && (after >= n || is_line_end(text[after]))) return next_line_value(text, after, *found, key_indent);
  // A value in quotes is one value up to its closing quote, blanks and all.
  Quoting value_quoting = Quoting::None;
  char value_quote = '\0';
  if (text.substr(after).starts_with("\\\"")) {
    value_quoting = Quoting::Escaped;
    value_quote = '"';
    after += 2;
  } else if (after < n && (text[after] == '"' || text[after] == '\'')) {
    value_quoting = Quoting::Quote;
    value_quote = text[after];
    ++after;
  }
  if (pwd_names_folder(text, p, end, after)) return std::nullopt;
  // A JSON member's unquoted value is a literal (null, a number) or a list: one word.
  const ValueForm form = quoting != Quoting::None && (found->form == ValueForm::Line || found->form == ValueForm::Phrase)
                             ? ValueForm::Word
                             : found->form;
  if (value_quoting == Quoting::None && form == ValueForm::Word) {
    if (auto list = string_list(text, after)) return list;
  }
  const std::size_t begin = secret_start(text, after, form, value_quote);
  if (begin == std::string_view::npos) return std::nullopt;
  if (marker_at(text, begin)) return marker_span(begin);
  // A private key as the value ("private_key: -----BEGIN PRIVATE KEY-----" and its lines, in
  // JSON too) goes whole, through its END line: the value's own end is on its first line.
  if (const auto block = private_key_block(text, begin)) return SecretSpan{begin, *block};
  // After ':' a strong key word's value goes as a password's does: a passphrase ("secret: blue
  // monkey sunrise") whole, not its first word.
  const ValueForm value_form = form == ValueForm::Word && colon && quoting == Quoting::None &&
                                       value_quoting == Quoting::None &&
                                       (found->strength == Strength::Strong || found->strength == Strength::Everyday)
                                   ? ValueForm::Phrase
                                   : form;
  std::size_t value_end = 0;
  if (value_quoting == Quoting::Escaped) value_end = escaped_value_end(text, begin);
  else if (value_quoting == Quoting::Quote) value_end = quoted_value_end(text, begin, value_quote);
  else if (value_form == ValueForm::Word) value_end = word_value_end(text, begin);
  else if (value_form == ValueForm::Phrase && equals && separator_end == after) value_end = token_end(text, begin);
  else if (value_form == ValueForm::Phrase) value_end = phrase_end(text, begin);
  else value_end = line_end(text, begin);
  if (value_form == ValueForm::Phrase && value_quoting == Quoting::None && value_end > begin &&
      text[value_end - 1] == ')' && opened_before(text, p)) {
    --value_end;  // "(pass: hunter3)": the bracket closes what opened before the key
  }
  if (value_end == begin || !value_is_secret(text, begin, value_end, *found)) return std::nullopt;
  if (value_quoting == Quoting::None && value_form != ValueForm::Word && !marker_at(text, begin)) {
    if (value_form == ValueForm::Phrase) {
      // A password's value of words that all tell a state, a count or a unit is a message
      // ("Password: changed successfully", "SHADOW_PASS: 1.9 ms"); a passphrase has a word of
      // its own ("correct horse battery staple", "true love forever").
      if (every_word_says_nothing_secret(text, begin, value_end)) return std::nullopt;
      if (found == &kPass && colon && quoting == Quoting::None && pass_value_reads_as_a_result(text, begin, value_end)) {
        return std::nullopt;
      }
      // A key word other than a password's keeps its own first judgement: a phrase that opens
      // with a count or a state is a message ("Secret: 2 of 7 areas").
      if (value_form != form && counts_or_tells_a_state(text, begin, std::min(white_end(text, begin), value_end))) {
        return std::nullopt;
      }
      // A game's secret is a hidden place or an achievement as often as a credential: after
      // "Secret:" a phrase that opens with two capitalised words is its name ("Secret: The
      // Hidden Cave unlocked"); a passphrase in small letters goes.
      if (is_word(text, p, end, "secret") && opens_with_a_title(text, begin, value_end)) return std::nullopt;
    } else {
      // A header's scheme that is a state ("authorization: pending (retry 2)"), or a line's
      // value that opens with one: no credentials follow.
      if (begin != after && counts_or_tells_a_state(text, after, name_end(text, after))) return std::nullopt;
      if (opens_with_a_state(text, begin, value_end)) return std::nullopt;
    }
  }
  return SecretSpan{begin, value_end};
}

// The quote of a key written in an encoding that hides its quotes: URL encoding ('%22password%22'
// in a query that carries JSON), a JSON or script escape ('\u0022password\u0022'), an HTML
// entity ('&quot;password&quot;'). The name [p, end) holds the encoded quote's digits when they
// are name characters: `key` is set to where the key itself starts.
std::string_view encoded_quote(std::string_view text, std::size_t p, std::size_t end, std::size_t& key) {
  constexpr std::string_view kAfterPercent[] = {"22", "27"};
  constexpr std::string_view kAfterBackslash[] = {"u0022", "u0027", "x22", "x27"};
  constexpr std::string_view kEntities[] = {"&quot;", "&#34;", "&#39;", "&apos;", "&#x22;"};
  if (p == 0) return {};
  if (text[p - 1] == '%') {
    for (const std::string_view code : kAfterPercent) {
      if (end - p > code.size() && text.substr(p).starts_with(code)) {
        key = p + code.size();
        return text.substr(p - 1, code.size() + 1);
      }
    }
  } else if (text[p - 1] == '\\') {
    for (const std::string_view code : kAfterBackslash) {
      if (end - p > code.size() && matches_at(text, p, code)) {
        key = p + code.size();
        return text.substr(p - 1, code.size() + 1);
      }
    }
  } else if (text[p - 1] == ';') {
    for (const std::string_view entity : kEntities) {
      if (p >= entity.size() && matches_at(text, p - entity.size(), entity)) {
        key = p;
        return text.substr(p - entity.size(), entity.size());
      }
    }
  }
  return {};
}

// A member whose key [key, end) is a key word in encoded quotes `quote`: the value after the
// closing quote and ':' or '=' (raw or URL-encoded), up to its own closing quote, or for an
// unquoted value up to a terminator or the next encoded character.
std::optional<SecretSpan> encoded_member(std::string_view text, std::size_t key, std::size_t end,
                                         std::string_view quote) {
  const std::size_t n = text.size();
  const KeyWord* found = key_word_ending(text, key, end);
  if (found == nullptr && is_word(text, key, end, "pass")) found = &kPass;
  if (found == nullptr || !matches_at(text, end, quote)) return std::nullopt;
  const auto skip_spaces = [&](std::size_t i) {
    for (;;) {
      i = skip_blanks(text, i);
      if (matches_at(text, i, "%20")) i += 3;
      else if (i < n && text[i] == '+' && quote[0] == '%') ++i;
      else return i;
    }
  };
  std::size_t v = skip_spaces(end + quote.size());
  if (v < n && (text[v] == ':' || text[v] == '=')) ++v;
  else if (matches_at(text, v, "%3a") || matches_at(text, v, "%3d")) v += 3;
  else return std::nullopt;
  v = skip_spaces(v);
  const bool quoted = matches_at(text, v, quote);
  if (quoted) v += quote.size();
  if (marker_at(text, v)) return marker_span(v);
  std::size_t value_end = v;
  if (quoted) {
    // Blanks belong to the value; a raw '"' closes the string the member stands in.
    while (value_end < n && !is_line_end(text[value_end]) && text[value_end] != '"' &&
           !matches_at(text, value_end, quote) && !(quote[0] == '%' && in(kTerminator, text[value_end]))) {
      ++value_end;
    }
  } else {
    value_end = word_value_end(text, v);
    for (std::size_t i = v; i < value_end; ++i) {
      if (text[i] == quote[0]) {
        value_end = i;
        break;
      }
    }
  }
  if (value_end == v || !value_is_secret(text, v, value_end, *found)) return std::nullopt;
  return SecretSpan{v, value_end};
}

// OAuth's authorization code in a redirect URL's query or fragment ("?code=...&state=..."): the
// name [p, end) is "code" right after '?', '&' or '#'.
std::optional<SecretSpan> query_code(std::string_view text, std::size_t p, std::size_t end) {
  if (p == 0 || (text[p - 1] != '?' && text[p - 1] != '&' && text[p - 1] != '#') || !is_word(text, p, end, "code") ||
      end >= text.size() || text[end] != '=') {
    return std::nullopt;
  }
  static constexpr KeyWord kCode = {"code", ValueForm::Word};
  const std::size_t v = end + 1;
  if (marker_at(text, v)) return marker_span(v);
  const std::size_t value_end = word_value_end(text, v);
  if (value_end == v || !value_is_secret(text, v, value_end, kCode)) return std::nullopt;
  return SecretSpan{v, value_end};
}

// A command-line option [p, end) that names a secret and takes its value as the next argument:
// "--password hunter2", "-token abc", or an argument list's "'--password', 'hunter2'". The
// value's span, or nothing; a next argument that is itself an option is no value.
std::optional<SecretSpan> option_value(std::string_view text, std::size_t p, std::size_t end) {
  const std::size_t n = text.size();
  std::size_t dashes = p;
  while (dashes < end && text[dashes] == '-') ++dashes;
  if (dashes == p || dashes - p > 2 || dashes == end || !in(kLetter, text[dashes])) return std::nullopt;
  const KeyWord* key = end < n ? key_word_ending(text, p, end) : nullptr;
  if (key == nullptr && end < n && is_word(text, dashes, end, "pass")) key = &kPass;
  if (key == nullptr) return std::nullopt;
  std::size_t v = end;
  char quote = '\0';
  if ((text[v] == '"' || text[v] == '\'') && p > 0 && text[p - 1] == text[v]) {
    // An argument list: the option's closing quote, a comma, the value's opening quote.
    quote = text[v];
    v = skip_blanks(text, v + 1);
    if (v < n && text[v] == ',') v = skip_blanks(text, v + 1);
    if (v >= n || text[v] != quote) return std::nullopt;
    ++v;
  } else {
    if (!is_blank(text[v])) return std::nullopt;
    v = skip_blanks(text, v);
    if (v < n && (text[v] == '"' || text[v] == '\'')) quote = text[v++];
  }
  if (v >= n || is_line_end(text[v]) || (quote == '\0' && text[v] == '-')) return std::nullopt;
  if (marker_at(text, v)) return marker_span(v);
  const std::size_t value_end = quote != '\0' ? quoted_value_end(text, v, quote) : white_end(text, v);
  // "--pass 3": a count or a state is no secret.
  if (value_end == v || !value_is_secret(text, v, value_end, *key)) return std::nullopt;
  return SecretSpan{v, value_end};
}

// The value of a .netrc "password" at [p, end): the next word.
std::optional<SecretSpan> netrc_password(std::string_view text, std::size_t p, std::size_t end) {
  if (!is_word(text, p, end, "password") || end >= text.size() || !is_blank(text[end])) return std::nullopt;
  const std::size_t v = skip_blanks(text, end);
  const std::size_t value_end = white_end(text, v);
  // "password : x" is a key word's value, not the word ':'.
  if (value_end == v || text[v] == ':' || text[v] == '=') return std::nullopt;
  return SecretSpan{v, value_end};
}

// Tools whose password option a command line may carry.
enum class Tool : std::uint8_t {
  None,
  Glued,    // mysql, mysqldump, mariadb, 7z, rar: "-pSECRET"
  Sshpass,  // sshpass: "-p SECRET" or "-pSECRET"
  Sqlcmd,   // sqlcmd, bcp, osql, isql: "-P SECRET" or "-PSECRET"
  Redis,    // redis-cli: "-a SECRET"
  Mongo,    // mongo, mongosh, mongodump, mongorestore, ...: "-p SECRET"
};

Tool tool_named(std::string_view text, std::size_t p, std::size_t end) {
  // Most names are passed over at their first letter or their length.
  if (end - p < 2 || end - p > 12 || std::string_view("mMsS7rRuUbBoOiI").find(text[p]) == std::string_view::npos) {
    return Tool::None;
  }
  for (const std::string_view name : {"mysql", "mysqldump", "mysqladmin", "mariadb", "mariadb-dump", "7z", "7za", "rar",
                                      "unrar"}) {
    if (is_word(text, p, end, name)) return Tool::Glued;
  }
  for (const std::string_view name : {"sqlcmd", "bcp", "osql", "isql"}) {
    if (is_word(text, p, end, name)) return Tool::Sqlcmd;
  }
  for (const std::string_view name : {"mongo", "mongosh", "mongodump", "mongorestore", "mongoexport", "mongoimport"}) {
    if (is_word(text, p, end, name)) return Tool::Mongo;
  }
  if (is_word(text, p, end, "redis-cli")) return Tool::Redis;
  return is_word(text, p, end, "sshpass") ? Tool::Sshpass : Tool::None;
}

// The password of a tool's option at the name [p, end) after a `tool` named on the line: glued
// to its letter ("-pSECRET", "-PSECRET") or as the next argument ("-p SECRET", "-P SECRET",
// "-a SECRET"), as each tool takes it.
std::optional<SecretSpan> tool_password(std::string_view text, std::size_t p, std::size_t end, Tool tool) {
  const std::size_t n = text.size();
  if (tool == Tool::None || text[p] != '-' || end - p < 2) return std::nullopt;
  const char letter = tool == Tool::Sqlcmd ? 'P' : tool == Tool::Redis ? 'a' : 'p';
  if (text[p + 1] != letter) return std::nullopt;
  const bool glued = tool == Tool::Glued || tool == Tool::Sshpass || tool == Tool::Sqlcmd;
  const bool apart = tool != Tool::Glued;
  if (glued) {
    if (marker_at(text, p + 2)) return marker_span(p + 2);
    if (p + 2 < n && !in(kWhite, text[p + 2])) return SecretSpan{p + 2, white_end(text, p + 2)};
  }
  if (apart && end - p == 2 && p + 2 < n && is_blank(text[p + 2])) {
    const std::size_t v = skip_blanks(text, p + 2);
    const std::size_t value_end = white_end(text, v);
    if (marker_at(text, v)) return marker_span(v);
    // The next option ("mongosh -p --host x" asks for the password) is no password.
    if (value_end > v && (tool == Tool::Sshpass || text[v] != '-')) return SecretSpan{v, value_end};
  }
  return std::nullopt;
}

// The password in a user option at the name [p, end): the part after ':' (or smbclient's '%')
// of "curl -u user:password", "smbclient -U user%password"; a user and group id
// ("-u 1000:1000") is no password.
std::optional<SecretSpan> user_option_password(std::string_view text, std::size_t p, std::size_t end) {
  const std::size_t n = text.size();
  if (text[p] != '-' || end - p > 12) return std::nullopt;
  const bool smb = is_word(text, p, end, "-u") && text[p + 1] == 'U';
  if (!is_word(text, p, end, "-u") && !is_word(text, p, end, "--user") && !is_word(text, p, end, "--proxy-user")) {
    return std::nullopt;
  }
  std::size_t v = end;
  if (v < n && text[v] == '=' && end - p > 2) {
    ++v;
  } else if (v < n && is_blank(text[v])) {
    v = skip_blanks(text, v);
  } else {
    return std::nullopt;
  }
  char quote = '\0';
  if (v < n && (text[v] == '"' || text[v] == '\'')) quote = text[v++];
  std::size_t value_end = quote != '\0' ? quoted_value_end(text, v, quote) : white_end(text, v);
  // A value with a removal in it was judged before that removal, which may have taken the ':'
  // it now seems to hold: only what comes before the marker counts.
  if (const std::size_t marker = text.substr(v, value_end - v).find(kRemoved); marker != std::string_view::npos) {
    value_end = v + marker;
  }
  std::size_t cut = v;
  while (cut < value_end && text[cut] != ':' && !(smb && text[cut] == '%')) ++cut;
  if (cut + 1 >= value_end) return std::nullopt;
  // A user name ("bob", "DOMAIN\\bob", "bob@example.com"), not a setting ("PWD=s:/").
  for (std::size_t i = v; i < cut; ++i) {
    if (!is_name(text[i]) && text[i] != '.' && text[i] != '@' && text[i] != '\\') return std::nullopt;
  }
  // The password is removed when the scan reaches it, up to a quote: the rules that read the
  // quote first may end a value there.
  std::size_t password_end = cut + 1;
  while (password_end < value_end && text[password_end] != '"' && text[password_end] != '\'' &&
         text[password_end] != '\\') {
    ++password_end;
  }
  if (password_end == cut + 1) return std::nullopt;
  value_end = password_end;
  bool digits = true;
  for (std::size_t i = v; i < value_end; ++i) digits = digits && (text[i] == ':' || (text[i] >= '0' && text[i] <= '9'));
  if (digits) return std::nullopt;
  return SecretSpan{cut + 1, value_end};
}

// A Windows tool's switch at the name [p, end) right after a '/' that follows white space:
// "/password:SECRET", "/p:..." aside.
std::optional<SecretSpan> switch_password(std::string_view text, std::size_t p, std::size_t end) {
  const std::size_t n = text.size();
  if (p < 1 || text[p - 1] != '/' || (p >= 2 && !in(kWhite, text[p - 2])) || end + 1 >= n || text[end] != ':') {
    return std::nullopt;
  }
  const KeyWord* key = key_word_ending(text, p, end);
  if (!(key != nullptr && key->strength != Strength::Weak) && !is_word(text, p, end, "pass")) return std::nullopt;
  std::size_t v = end + 1;
  char quote = '\0';
  if (text[v] == '"' || text[v] == '\'') quote = text[v++];
  const std::size_t value_end = quote != '\0' ? quoted_value_end(text, v, quote) : white_end(text, v);
  if (marker_at(text, v)) return marker_span(v);
  if (value_end == v) return std::nullopt;
  return SecretSpan{v, value_end};
}

// The lines of a PuTTY key file's "Private-Lines: N" at [p, end): up to N lines of base64 below
// it, the span from the first to the end of the last. A line that is no base64 (the marker, once
// scrubbed) ends them.
std::optional<SecretSpan> putty_private_lines(std::string_view text, std::size_t p, std::size_t end) {
  if (!is_word(text, p, end, "private-lines") || end >= text.size() || text[end] != ':') return std::nullopt;
  std::size_t i = skip_blanks(text, end + 1);
  std::uint64_t lines = 0;
  const std::size_t digits = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (lines < 1'000'000) lines = lines * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i == digits) return std::nullopt;
  i = skip_blanks(text, i);
  if (i >= text.size() || !is_line_end(text[i])) return std::nullopt;
  std::optional<SecretSpan> span;
  for (std::size_t line = next_line(text, i); lines > 0 && line < text.size(); --lines) {
    std::size_t e = run_end(text, line, kBase64);
    while (e < text.size() && text[e] == '=') ++e;
    if (e == line || (e < text.size() && !is_line_end(text[e]))) break;
    if (!span) span = SecretSpan{line, e};
    span->end = e;
    line = next_line(text, e);
  }
  return span;
}

// Whether [p, end) is an access key of a documented form (the token formats' table), found
// without a key word.
bool is_known_token(std::string_view text, std::size_t p, std::size_t end) {
  const auto token = scrub_detail::known_token_end(text.substr(0, end), p);
  return token && *token == end;
}

// "Basic " and the base64 of "user:password" at the name "basic" [p, end): the credentials'
// span. Decoding tells credentials from a sentence ("basic settings"): they decode to printable
// ASCII with a ':' in it, a word almost never does.
std::optional<SecretSpan> basic_credentials(std::string_view text, std::size_t p, std::size_t end) {
  if (!is_word(text, p, end, "basic") || end + 1 >= text.size() || !is_blank(text[end])) return std::nullopt;
  const std::size_t v = end + 1;
  std::size_t e = run_end(text, v, kBase64);
  const std::size_t letters = e - v;
  while (e < text.size() && text[e] == '=') ++e;
  if (letters < 4 || (e < text.size() && !in(kTerminator, text[e]))) return std::nullopt;
  std::uint32_t bits = 0;
  int held = 0;
  bool colon = false;
  for (std::size_t i = v; i < v + letters; ++i) {
    const char c = text[i];
    const std::uint32_t sextet = c >= 'A' && c <= 'Z'   ? static_cast<std::uint32_t>(c - 'A')
                                 : c >= 'a' && c <= 'z' ? static_cast<std::uint32_t>(c - 'a' + 26)
                                 : c >= '0' && c <= '9' ? static_cast<std::uint32_t>(c - '0' + 52)
                                 : c == '+'             ? 62u
                                                        : 63u;
    bits = (bits << 6) | sextet;
    held += 6;
    if (held >= 8) {
      held -= 8;
      const std::uint32_t byte = (bits >> held) & 0xFF;
      if (byte < 0x20 || byte > 0x7E) return std::nullopt;
      colon = colon || byte == ':';
    }
  }
  if (!colon) return std::nullopt;
  return SecretSpan{v, e};
}

// A bare "bearer" is followed by a token, not by a word of a sentence ("the bearer of"): the
// value holds something other than letters, or is long.
bool looks_like_token(std::string_view text, std::size_t begin, std::size_t end) {
  if (counts_or_tells_a_state(text, begin, end)) return false;  // "Flag bearer 2nd squad"
  return end - begin >= 20 || run_end(text, begin, kLetter) < end;
}

// A URL's "user:password@" at the "://" at `p`: the password's span, or nothing. The user info
// ends at the last '@' before the host ends.
std::optional<SecretSpan> url_password(std::string_view text, std::size_t p) {
  if (text.substr(p, 3) != "://") return std::nullopt;
  std::size_t first_at = std::string_view::npos;
  std::size_t at = std::string_view::npos;
  for (std::size_t i = p + 3; i < text.size(); ++i) {
    // A removal's marker stands for the password it replaced: its ']' ends nothing.
    if (marker_at(text, i)) {
      i += kRemoved.size() - 1;
      continue;
    }
    const char c = text[i];
    if (c == '/' || c == '?' || c == '#' || in(kTerminator, c)) break;
    if (c == '@') {
      if (first_at == std::string_view::npos) first_at = i;
      at = i;
    }
  }
  if (at == std::string_view::npos) return std::nullopt;
  // A user that is a token itself ("https://TOKEN@host/"), though not a name: the user info goes
  // whole, so that what a rule inside it removes later cannot make another user of it.
  const std::string_view user = text.substr(p + 3, first_at - p - 3);
  if (user.find(':') == std::string_view::npos && looks_made_up(text, p + 3, first_at, 12)) return SecretSpan{p + 3, at};
  // The password follows the user info's first ':' (one after the host starts its port).
  const std::size_t found = text.substr(p + 3, at - p - 3).find(':');
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t colon = p + 3 + found;
  if (colon + 1 >= at) return std::nullopt;
  if (marker_at(text, colon + 1)) return marker_span(colon + 1);
  // A marker elsewhere in the user info stands for a removal that may have ended the URL's
  // reading before. Before the password's '@' it did ("user[removed]:x@", a value that held a
  // blank): no password was read there. After it, the removal was in the host
  // ("user:pw@token=[removed]]e:2@n", whose ']' a second pass would see): the password is read
  // as that host had it, up to the last '@' before the marker.
  const std::size_t first = text.find('@', colon + 1);
  const std::size_t marker = text.substr(p + 3, at - p - 3).find(kRemoved);
  if (marker != std::string_view::npos) {
    if (p + 3 + marker < first || first == colon + 1) return std::nullopt;
    return SecretSpan{colon + 1, text.rfind('@', p + 3 + marker)};
  }
  return SecretSpan{colon + 1, at};
}

// A webhook's URL at the "://" at `p` carries its own key: the path after a segment "webhooks"
// ("webhook", "webhookb2"), or the whole path on a "hooks." host; the span to the path's end
// (the query, a ':' or a value terminator). Nothing when there is none.
std::optional<SecretSpan> webhook_key(std::string_view text, std::size_t p) {
  // A URL: a scheme before "://".
  if (text.substr(p, 3) != "://" || p == 0 || !in(kAlnum, text[p - 1])) return std::nullopt;
  const std::size_t n = text.size();
  const auto ends_path = [&](char c) { return c == '?' || c == '#' || c == ':' || in(kTerminator, c); };
  std::size_t host = p + 3;
  std::size_t i = host;
  for (; i < n && text[i] != '/' && text[i] != '?' && text[i] != '#' && !in(kTerminator, text[i]); ++i) {
    if (marker_at(text, i)) {
      // A removed password ("user:[removed]@") stands where the URL went on; any other removal
      // there may have ended its reading before ("https://-----BEGIN ...-----@webhooks/...",
      // whose blanks did).
      if (text[i - 1] != ':' || i + kRemoved.size() >= n || text[i + kRemoved.size()] != '@') return std::nullopt;
      i += kRemoved.size() - 1;
    } else if (text[i] == '@') {
      host = i + 1;
    }
  }
  if (i >= n || text[i] != '/') return std::nullopt;
  // A host name and perhaps a port; anything else (a marker, a second "://") is no host.
  for (std::size_t h = host; h < i; ++h) {
    if (!in(kAlnum, text[h]) && text[h] != '.' && text[h] != '-' && text[h] != ':') return std::nullopt;
  }
  if (const std::size_t port = text.substr(host, i - host).find(':'); port != std::string_view::npos) {
    if (port + 1 == i - host) return std::nullopt;
    for (std::size_t h = host + port + 1; h < i; ++h) {
      if (text[h] < '0' || text[h] > '9') return std::nullopt;
    }
  }
  std::size_t key = matches_at(text, host, "hooks.") ? i + 1 : std::string_view::npos;
  std::size_t segment = i + 1;
  std::size_t j = segment;
  for (; j < n && !ends_path(text[j]); ++j) {
    if (marker_at(text, j)) {
      // A removal before the webhook's segment ended the path's reading before.
      if (key == std::string_view::npos) return std::nullopt;
      j += kRemoved.size() - 1;
      continue;
    }
    if (text[j] != '/') continue;
    if (key == std::string_view::npos &&
        (is_word(text, segment, j, "webhooks") || is_word(text, segment, j, "webhook") ||
         is_word(text, segment, j, "webhookb2"))) {
      key = j + 1;
    }
    segment = j + 1;
  }
  // A key that is already the marker is taken as it stands: a later URL on the line is then
  // passed over as it was when the key was removed.
  if (key != std::string_view::npos && marker_at(text, key)) return marker_span(key);
  if (key == std::string_view::npos || j <= key) return std::nullopt;
  return SecretSpan{key, j};
}

// A JSON Web Token at `p`: three base64url parts joined by '.', the first (its header) starting
// "eyJ" ('{"' encoded), the second not empty; an unsigned token's empty third part and further
// parts (an encrypted token has five) belong to it. The end of the token, or nothing; `first_end`
// is set to the end of the first part: no later "eyJ" inside it can start a token.
std::optional<std::size_t> json_web_token(std::string_view text, std::size_t p, std::size_t& first_end) {
  if (!text.substr(p).starts_with("eyJ")) return std::nullopt;
  const std::size_t n = text.size();
  first_end = name_end(text, p);
  std::size_t i = first_end;
  if (i >= n || text[i] != '.') return std::nullopt;
  const std::size_t second = name_end(text, i + 1);
  if (second == i + 1 || second >= n || text[second] != '.') return std::nullopt;
  i = name_end(text, second + 1);
  while (i + 1 < n && text[i] == '.' && is_name(text[i + 1])) i = name_end(text, i + 1);
  return i;
}

// A private key at `p`: a PEM or OpenPGP armour line "-----BEGIN <label>-----" whose label holds
// "PRIVATE KEY" ("RSA PRIVATE KEY", "PGP PRIVATE KEY BLOCK"), or the SSH2 form
// "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----". The end of its block, through the line that
// ends it ("END <label>"), or the end of the text when the block was cut off.
std::optional<std::size_t> private_key_block(std::string_view text, std::size_t p) {
  constexpr std::size_t kMostLabel = 64;
  if (p >= text.size() || text[p] != '-') return std::nullopt;
  // At the start of a run of 4 or 5 dashes; longer runs are no armour, and are not counted
  // again at each of their dashes.
  if (p > 0 && text[p - 1] == '-') return std::nullopt;
  std::size_t i = p;
  while (i < text.size() && i - p < 6 && text[i] == '-') ++i;
  if (i - p < 4 || i - p > 5) return std::nullopt;
  if (i < text.size() && text[i] == ' ') ++i;
  if (!text.substr(i).starts_with("BEGIN ")) return std::nullopt;
  const std::size_t label = i + 6;
  i = label;
  while (i < text.size() && i - label <= kMostLabel && (in(kAlnum, text[i]) || text[i] == ' ')) ++i;
  std::size_t label_end = i;
  while (label_end > label && text[label_end - 1] == ' ') --label_end;
  const std::string_view words = text.substr(label, label_end - label);
  if (!text.substr(i).starts_with("----") || words.find("PRIVATE KEY") == std::string_view::npos) {
    return std::nullopt;
  }
  for (std::size_t from = i;;) {
    const std::size_t end = text.find("END ", from);
    if (end == std::string_view::npos) return text.size();
    from = end + 4;
    if (text.substr(from).starts_with(words)) {
      const std::size_t close = skip_blanks(text, from + words.size());
      const std::size_t dashes_end = run_end(text, close, kDash);
      return dashes_end > close ? dashes_end : line_end(text, close);
    }
  }
}

// The password's name in other languages that holds a letter beyond ASCII or a blank
// ("contraseña", "mot de passe", "пароль", "密码"; reports/data/password_words.tsv), in the
// spellings a text holds: any of its cases, composed or decomposed.
constexpr KeyWord kWidePassword = {"password", ValueForm::Phrase};

// Whether a spelling of such a word may start with byte `c`.
bool may_start_wide_key_word(char c) {
  return !scrub_detail::password_spellings_starting_with(static_cast<unsigned char>(c)).empty();
}

// The end of such a word at `p`, or nothing. A word of a script without spaces (Chinese,
// Japanese, Korean, Thai) may end a longer word ("新密码"); the others stand on their own.
std::optional<std::size_t> wide_key_word_end(std::string_view text, std::size_t p, bool after_removal) {
  const auto letter_or_wide = [](char c) { return is_name(c) || static_cast<unsigned char>(c) >= 0x80; };
  for (const auto& spelling : scrub_detail::password_spellings_starting_with(static_cast<unsigned char>(text[p]))) {
    if (!text.substr(p).starts_with(spelling.text)) continue;
    // Right after a removal the marker's ']' stands before it.
    if (!spelling.ending && p > 0 && !after_removal && letter_or_wide(text[p - 1])) continue;
    const std::size_t end = p + spelling.text.size();
    if (end < text.size() && letter_or_wide(text[end]) && skip_spaces(text, end) == end) continue;
    return end;
  }
  return std::nullopt;
}

// A JSON key whose letters are written as escapes ("p\u0061ssword", "\u0070ass",
// "\u5bc6\u7801") in quotes that open at `p`: the key as its letters read (UTF-8, ASCII letters
// in lower case), and the index of its closing quote. Nothing when the key holds no escape, an
// escape of no character of its own (NUL, half of a surrogate pair) or is long.
std::optional<std::pair<std::string, std::size_t>> escaped_key(std::string_view text, std::size_t p) {
  constexpr std::size_t kMostKey = 64;
  std::string key;
  bool escaped = false;
  for (std::size_t i = p + 1; i < text.size() && i - p <= kMostKey;) {
    const char c = text[i];
    if (c == '"') {
      if (!escaped || key.empty()) return std::nullopt;
      return std::pair{std::move(key), i};
    }
    if (is_line_end(c)) return std::nullopt;
    if (c != '\\') {
      key += ascii_lower(c);
      ++i;
      continue;
    }
    if (i + 5 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
      unsigned value = 0;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const char h = ascii_lower(text[k]);
        const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
      }
      if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
      if (value < 0x80) {
        key += ascii_lower(static_cast<char>(value));
      } else if (value < 0x800) {
        key += static_cast<char>(0xC0 | (value >> 6));
        key += static_cast<char>(0x80 | (value & 0x3F));
      } else {
        key += static_cast<char>(0xE0 | (value >> 12));
        key += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        key += static_cast<char>(0x80 | (value & 0x3F));
      }
      escaped = true;
      i += 6;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Levels that a log writes before a line's own text.
constexpr std::string_view kLevels[] = {"trace", "debug", "info", "notice", "warn", "warning", "error",
                                        "err",   "fatal", "critical", "verbose"};

// The end of one piece of the prefix that a log puts before a line's own text at `at`, or `at`
// when none stands there: a tag in brackets ("[chat]", "[12:00:01]"), a date or a time
// ("2026-12-15", "13:40:00.123", "2026-12-15T13:40:00Z"), a level ("INFO", "warn:") or a
// direction marker ("<", ">", ">>", "->", "<--"). Each is followed by blanks.
std::size_t log_prefix_piece_end(std::string_view text, std::size_t at) {
  constexpr std::size_t kMostTag = 64;
  const std::size_t n = text.size();
  std::size_t end = at;
  const char c = text[at];
  // A removal's marker stands for a secret, not for a tag: the line's text started there.
  if (marker_at(text, at)) return at;
  if (c == '[') {
    std::size_t i = at + 1;
    while (i < n && i - at <= kMostTag && text[i] != ']' && text[i] != '[' && !is_line_end(text[i])) ++i;
    if (i < n && text[i] == ']') end = i + 1;
  } else if (c == '<' || c == '>' || c == '-') {
    std::size_t i = at;
    while (i < n && i - at < 4 && (text[i] == '<' || text[i] == '>' || text[i] == '-')) ++i;
    if (text.substr(at, i - at).find_first_of("<>") != std::string_view::npos) end = i;
  } else if (c >= '0' && c <= '9') {
    constexpr auto kStamp = make_table("0123456789:.,-+TZ");
    const std::size_t i = run_end(text, at, kStamp);
    if (i - at >= 5 && text.substr(at, i - at).find_first_of(":-") != std::string_view::npos) end = i;
  } else if (in(kLetter, c)) {
    const std::size_t i = run_end(text, at, kLetter);
    if (is_one_of(text, at, i, kLevels)) end = i < n && text[i] == ':' ? i + 1 : i;
  }
  if (end == at || end >= n || !is_blank(text[end])) return at;
  return end;
}

// Where a line's own text starts after a log's prefix (see log_prefix_piece_end), from the
// line's first byte that is no blank.
std::size_t after_log_prefix(std::string_view text, std::size_t from) {
  for (;;) {
    if (from >= text.size()) return from;
    const std::size_t end = log_prefix_piece_end(text, from);
    if (end == from) return from;
    from = skip_blanks(text, end);
  }
}

// Whether [begin, end) names a test, as a test runner's "PASS test_save_load" does: two or more
// words of letters, joined by '_', '.', '/', ':' or '-', the first or the last "test" or "tests".
bool names_a_test(std::string_view text, std::size_t begin, std::size_t end) {
  constexpr auto kJoins = make_table("_./:-");
  std::size_t parts = 0;
  bool first_is_test = false;
  bool last_is_test = false;
  for (std::size_t i = begin; i < end;) {
    const std::size_t part = i;
    i = run_end(text, i, kLetter);
    if (i == part || (i < end && !in(kJoins, text[i]))) return false;
    last_is_test = is_word(text, part, i, "test") || is_word(text, part, i, "tests");
    if (parts++ == 0) first_is_test = last_is_test;
    i = run_end(text, i, kJoins);
  }
  return parts >= 2 && (first_is_test || last_is_test);
}

// One pass over a text. Bytes from `copied_` up to the scan position go to the result
// unchanged; they are appended in one piece when a rule matches or the text ends. Matching
// compares without regard to ASCII case, while the result takes the bytes as they stand.
class Scrubber {
 public:
  // `removals`, when given, gets each span of `text` that the result replaced by the marker, in
  // order.
  explicit Scrubber(std::string_view text, std::vector<SecretSpan>* removals = nullptr)
      : text_(text), removals_(removals) {
    out_.reserve(text.size());
  }

  std::string run();

 private:
  void remove(std::size_t begin, std::size_t end) {
    // A removal inside a name (a private key or a token glued to it) leaves the name's start as
    // a name of its own, which a second pass would judge: a known key there goes with it.
    if (begin > copied_ && is_name(text_[begin - 1])) {
      std::size_t name = begin;
      while (name > copied_ && is_name(text_[name - 1])) --name;
      name_cut_at_removal(name, begin);
      // A token may hold '.' or ':' between its parts ("MTIz...AB.GaBcDe.xyz"): its start may
      // lie before the name's.
      for (std::size_t q = begin; q > copied_ && begin - q < 256 && (is_name(text_[q - 1]) || text_[q - 1] == '.' ||
                                                                      text_[q - 1] == ':');
           --q) {
        const std::size_t at = q - 1;
        if ((at == copied_ || !is_name(text_[at - 1])) && is_known_token(text_, at, begin)) {
          begin = at;
          break;
        }
      }
    }
    // A pending secret before this one goes first (a rule may reach past it to a later line),
    // or joins this one where they meet.
    for (std::optional<SecretSpan>* pending : pending_in_order()) {
      if (!*pending || (*pending)->begin < copied_ || (*pending)->begin >= begin) continue;
      const SecretSpan span = **pending;
      pending->reset();
      if (span.end < begin) {
        mark(span.begin, span.end);
      } else {
        begin = span.begin;
        end = std::max(end, span.end);
      }
    }
    // A value below its key that this removal reaches into goes with it: the rule that ran into
    // it read only its first line.
    // So does a credential syntax's secret that it reaches into.
    for (std::optional<SecretSpan>* reached : {&below_secret_, &syntax_secret_}) {
      if (*reached && (*reached)->begin >= begin && (*reached)->begin < end) {
        end = std::max(end, (*reached)->end);
        reached->reset();
      }
    }
    mark(begin, end);
    // The line feeds inside a removal are gone from the result: the line goes on after it.
    lines_to(begin);
    if (lines_known_ < end) lines_known_ = end;
    p_ = resumed_ = end;
  }

  void append_marker() {
    out_ += kRemoved;
    out_indent_known_ = true;
  }

  // Replaces [begin, end) by the marker in the result, and notes the span for the caller that
  // asked for them.
  void mark(std::size_t begin, std::size_t end) {
    append_copy(begin);
    append_marker();
    if (removals_ != nullptr) removals_->push_back({begin, end});
    copied_ = end;
  }

  // Copies the text from `copied_` up to `to` to the result, following where its line starts.
  void append_copy(std::size_t to) {
    std::string_view chunk = text_.substr(copied_, to - copied_);
    if (const std::size_t feed = chunk.find_last_of("\r\n"); feed != std::string_view::npos) {
      chunk.remove_prefix(feed + 1);
      out_indent_ = 0;
      out_indent_known_ = false;
    }
    // Each byte is looked at once: the indentation ends at the line's first other byte.
    for (std::size_t i = 0; i < chunk.size() && !out_indent_known_; ++i) {
      if (is_blank(chunk[i])) ++out_indent_;
      else out_indent_known_ = true;
    }
    out_.append(text_.substr(copied_, to - copied_));
    copied_ = to;
  }

  // How far the current line is indented as the result has it: a removal that began on a line
  // above joins this line to that one.
  std::size_t key_indent();

  // The start [name, end) of a name that a removal cuts: it stands on its own in the result.
  void name_cut_at_removal(std::size_t name, std::size_t end);
  // Follows the .netrc entry and the tool named on the line through the name [p, end).
  void follow_name(std::size_t p, std::size_t end);
  // Follows the lines up to `to`: where the current one starts, and whether it is a .netrc line.
  void lines_to(std::size_t to);
  // The first byte of the current line that is no blank.
  std::size_t line_text();
  // Where the current line's own text starts, after a log's prefix: a protocol's or a
  // console's command is taken there or at the line's text.
  std::size_t command_start();
  bool at_line_start(std::size_t p) { return p == line_text() || p == command_start(); }
  // The name rules at the name [p_, end); true when one removed something.
  bool name_rules(std::size_t end);
  // Whether the quoted key at `p` stands in an object of a browser's or a web view's cookie
  // export ({"domain": ..., "name": "sid", "value": "...", "httpOnly": true}).
  bool in_cookie_export(std::size_t p);

  std::string_view text_;
  std::vector<SecretSpan>* removals_;
  std::string out_;
  // The blanks that start the result's last line, and whether something else followed them.
  std::size_t out_indent_ = 0;
  bool out_indent_known_ = false;
  std::size_t p_ = 0;
  std::size_t copied_ = 0;
  // Where the last removal ended: a name may start there, as it would after the marker.
  std::size_t resumed_ = 0;
  // No token starts before this (see json_web_token).
  std::size_t token_free_until_ = 0;
  // A URL's password, removed when the scan reaches it, so that the user name before it is
  // still scanned (it may hold a token of its own); and a webhook's key in its path.
  std::optional<SecretSpan> url_secret_;
  std::optional<SecretSpan> webhook_secret_;
  // The same for the password after a user name in a user option.
  std::optional<SecretSpan> option_secret_;
  // And for a value on the lines below its key.
  std::optional<SecretSpan> below_secret_;
  // And for a credential syntax's secret after fields of any text ("host:port:db:user:secret"):
  // the fields are scanned first, as a key word's value may hold them.
  std::optional<SecretSpan> syntax_secret_;
  // Takes the secret of a credential syntax that starts at p_; true when it removed something.
  bool credential_syntax(bool name_start);
  // A key word of the password's name in another language (wide_key_word_end) at p_, ending at `end`, and its value; true when it removed
  // something.
  bool wide_key_word(std::size_t end);
  // A JSON key in quotes at p_ whose letters are escapes, and its value; true when it removed
  // something.
  bool escaped_json_key();
  // Removes a pending secret whose start the scan has reached; true when it did.
  bool remove_pending(std::optional<SecretSpan>& pending);
  // The pending secrets, the one that starts first first.
  std::array<std::optional<SecretSpan>*, 5> pending_in_order() {
    std::array<std::optional<SecretSpan>*, 5> all = {&url_secret_, &webhook_secret_, &option_secret_, &below_secret_,
                                                     &syntax_secret_};
    const auto start = [](const std::optional<SecretSpan>* s) { return *s ? (*s)->begin : std::string_view::npos; };
    std::sort(all.begin(), all.end(), [&](auto* a, auto* b) { return start(a) < start(b); });
    return all;
  }

  std::size_t lines_known_ = 0;  // line feeds are counted up to here
  std::size_t line_begin_ = 0;
  std::optional<std::size_t> line_text_;
  std::optional<std::size_t> command_start_;
  // A .netrc entry: "machine host login name password secret" on one line, or its words one
  // a line below a "machine" line.
  bool netrc_line_ = false;
  bool netrc_line_before_ = false;
  // The entry named its login: a sentence that starts with "machine" has none.
  bool netrc_login_ = false;
  // A tool named on the current line, whose password option may follow.
  Tool line_tool_ = Tool::None;
  // The credential syntaxes whose tool the current line named (see scrub_tables.hpp).
  std::uint64_t armed_syntaxes_ = 0;
  // The braces before `brace_scan_`: the last '{' and '}'; and the object last judged a cookie
  // or not, by its '{'.
  std::size_t brace_scan_ = 0;
  std::size_t last_open_ = std::string_view::npos;
  std::size_t last_close_ = std::string_view::npos;
  std::size_t object_open_ = std::string_view::npos;
  bool object_cookie_ = false;
};

bool Scrubber::in_cookie_export(std::size_t p) {
  // A cookie is a flat object of a few members: farther than this is no cookie's member.
  constexpr std::size_t kMostObject = 4096;
  constexpr std::string_view kCookieKeys[] = {"\"domain\"", "\"httponly\"", "\"hostonly\"", "\"samesite\"",
                                              "\"expirationdate\""};
  for (; brace_scan_ < p; ++brace_scan_) {
    if (text_[brace_scan_] == '{') last_open_ = brace_scan_;
    else if (text_[brace_scan_] == '}') last_close_ = brace_scan_;
  }
  if (last_open_ == std::string_view::npos || (last_close_ != std::string_view::npos && last_close_ > last_open_) ||
      p - last_open_ > kMostObject) {
    return false;
  }
  if (object_open_ != last_open_) {
    // Each object's bytes are read here once: the reading stops at the next brace.
    object_open_ = last_open_;
    const std::size_t limit = std::min(text_.size(), last_open_ + kMostObject);
    std::size_t close = last_open_ + 1;
    while (close < limit && text_[close] != '}' && text_[close] != '{') ++close;
    bool name = false;
    bool cookie = false;
    for (std::size_t i = last_open_ + 1; i < close; ++i) {
      if (text_[i] != '"') continue;
      name = name || matches_at(text_, i, "\"name\"");
      for (const std::string_view key : kCookieKeys) cookie = cookie || matches_at(text_, i, key);
    }
    object_cookie_ = name && cookie;
  }
  return object_cookie_;
}

std::size_t Scrubber::key_indent() {
  if (line_begin_ >= copied_) return line_text() - line_begin_;
  if (out_indent_known_) return out_indent_;
  return out_indent_ + (skip_blanks(text_, copied_) - copied_);
}

void Scrubber::follow_name(std::size_t p, std::size_t end) {
  lines_to(p);
  // A .netrc entry starts a line, or follows a log line's prefix ("[12:00] machine ...").
  const bool entry = is_word(text_, p, end, "machine") || (p == line_text() && is_word(text_, p, end, "default"));
  if (entry) {
    netrc_line_ = true;
    netrc_login_ = false;
  } else if (p == line_text()) {
    netrc_line_ = netrc_line_before_ && (is_word(text_, p, end, "login") || is_word(text_, p, end, "password") ||
                                         is_word(text_, p, end, "account"));
  }
  if (netrc_line_ && is_word(text_, p, end, "login")) netrc_login_ = true;
  if (const Tool tool = tool_named(text_, p, end); tool != Tool::None) line_tool_ = tool;
}

void Scrubber::name_cut_at_removal(std::size_t name, std::size_t end) {
  if (name < end) follow_name(name, end);
}

bool Scrubber::remove_pending(std::optional<SecretSpan>& pending) {
  if (!pending || p_ < pending->begin) return false;
  const SecretSpan span = *pending;
  pending.reset();
  // A rule that ran past its start covered it: it holds no value terminator.
  if (p_ != span.begin) return false;
  remove(span.begin, span.end);
  return true;
}

void Scrubber::lines_to(std::size_t to) {
  // A lone CR ends a line as LF does (old Mac text, a progress line rewritten in place); the LF
  // of a CRLF ends the same line again, which changes nothing.
  for (; lines_known_ < to; ++lines_known_) {
    if (!is_line_end(text_[lines_known_])) continue;
    line_begin_ = lines_known_ + 1;
    line_text_.reset();
    command_start_.reset();
    if (text_[lines_known_] == '\n' && lines_known_ > 0 && text_[lines_known_ - 1] == '\r') continue;
    netrc_line_before_ = netrc_line_;
    netrc_line_ = false;
    line_tool_ = Tool::None;
    armed_syntaxes_ = 0;
  }
}

std::size_t Scrubber::line_text() {
  if (!line_text_) line_text_ = skip_blanks(text_, line_begin_);
  return *line_text_;
}

std::size_t Scrubber::command_start() {
  if (!command_start_) command_start_ = after_log_prefix(text_, line_text());
  return *command_start_;
}

bool Scrubber::name_rules(std::size_t end) {
  const std::size_t p = p_;
  const char before = p > 0 && p != resumed_ ? text_[p - 1] : '\0';
  lines_to(p);
  follow_name(p, end);
  // A known access key goes whole, whatever follows it; also after the letters of a word its
  // service glues to it (a messenger bot's API address: ".../bot7012345678:AA.../sendMessage").
  if (const auto token = scrub_detail::known_token_end(text_, p)) {
    remove(p, *token);
    return true;
  }
  if (const std::size_t letters = run_end(text_, p, kLetter); letters > p && letters - p <= 8 && letters < end &&
                                                                text_[letters] >= '0' && text_[letters] <= '9') {
    if (const auto token = scrub_detail::known_token_end(text_, letters)) {
      remove(letters, *token);
      return true;
    }
  }
  // A secret where a tool, a protocol or a credential file writes one.
  if ((scrub_detail::may_start_credential_syntax(text_[p]) || armed_syntaxes_ != 0 || at_line_start(p)) &&
      credential_syntax(true)) {
    return true;
  }
  // The password's name in a language that writes it with a letter beyond ASCII after its first
  // or with a blank ("contraseña", "hasło", "mot de passe").
  if (end < text_.size() && may_start_wide_key_word(text_[p]) &&
      (static_cast<unsigned char>(text_[end]) >= 0x80 || is_blank(text_[end]))) {
    if (const auto wide = wide_key_word_end(text_, p, p == resumed_); wide && wide_key_word(*wide)) return true;
  }
  std::optional<SecretSpan> secret;
  // A key in encoded quotes ("%22password%22", "\u0022password\u0022", "&quot;password&quot;").
  if (before == '%' || before == '\\' || before == ';') {
    std::size_t key = p;
    if (const std::string_view quote = encoded_quote(text_, p, end, key); !quote.empty()) {
      secret = encoded_member(text_, key, end, quote);
    }
  }
  // A name right after a slash is a piece of a path ("/etc/passwd: Permission denied"), or a
  // Windows tool's switch ("net use /password:x").
  if (!secret && before != '/' && before != '\\') {
    const std::size_t indent = key_indent();
    if (netrc_line_ && netrc_login_) secret = netrc_password(text_, p, end);
    if (!secret && before == '<') {
      const KeyWord* key = key_word_ending(text_, p, end);
      if (key != nullptr && end < text_.size() && text_[end] == '>') secret = element_text(text_, end + 1, *key);
    }
    if (!secret && before == '"' && p >= 2 && text_[p - 2] == '\\') {
      secret = key_word_value(text_, p, end, Quoting::Escaped, '"', indent, false);
    }
    if (!secret && before == '"' && is_word(text_, p, end, "value") && in_cookie_export(p)) {
      static constexpr KeyWord kCookieValue = {"value", ValueForm::Word};
      secret = key_word_value(text_, p, end, Quoting::Quote, '"', indent, false, &kCookieValue);
    }
    if (!secret) secret = query_code(text_, p, end);
    if (!secret && (before == '"' || before == '\'')) {
      secret = key_word_value(text_, p, end, Quoting::Quote, before, indent, false);
    }
    if (!secret) secret = key_word_value(text_, p, end, Quoting::None, '\0', indent, before == '+');
    if (!secret) secret = option_value(text_, p, end);
    if (!secret) secret = tool_password(text_, p, end, line_tool_);
    if (!secret && !option_secret_) option_secret_ = user_option_password(text_, p, end);
  } else if (!secret && before == '/') {
    secret = switch_password(text_, p, end);
  }
  if (!secret) secret = putty_private_lines(text_, p, end);
  if (!secret) secret = basic_credentials(text_, p, end);
  if (!secret) return false;
  // A value on the lines below its key (a YAML block, a list, the next line) is removed when the
  // scan reaches it: the rest of the key's line, a comment on a block's indicator line say, is
  // scanned as any other text.
  // A second key on the line whose value is the same lines ("key: > #key: > #...") joins it.
  const bool joins = below_secret_ && secret->begin <= below_secret_->end && below_secret_->begin <= secret->end;
  if ((!below_secret_ || joins) && secret->begin > end && !marker_at(text_, secret->begin) &&
      std::find_if(text_.begin() + static_cast<std::ptrdiff_t>(end), text_.begin() + static_cast<std::ptrdiff_t>(secret->begin),
                   is_line_end) != text_.begin() + static_cast<std::ptrdiff_t>(secret->begin)) {
    below_secret_ = joins ? SecretSpan{std::min(secret->begin, below_secret_->begin), std::max(secret->end, below_secret_->end)}
                          : *secret;
    return false;
  }
  remove(secret->begin, secret->end);
  return true;
}

bool Scrubber::credential_syntax(bool name_start) {
  lines_to(p_);
  auto found = scrub_detail::armed_syntax_secret(text_, p_, armed_syntaxes_);
  if (!found) found = scrub_detail::credential_syntax_secret(text_, p_, at_line_start(p_), name_start, armed_syntaxes_);
  if (!found || found->begin < p_) return false;
  SecretSpan span{found->begin, found->end};
  if (marker_at(text_, span.begin)) span = marker_span(span.begin);
  else if (every_word_says_nothing_secret(text_, span.begin, span.end)) return false;
  // "PASS test_save_load": a test runner's result, not a protocol's password.
  else if (names_a_test(text_, span.begin, span.end)) return false;
  // "login player password=x": a named value, which its key word's rule judges.
  else if (names_a_value(text_, span.begin)) return false;
  // A secret that holds a removal's marker was judged before that removal, with what the marker
  // replaced ("PASS passwd:x'" held a quote where the syntax wants the line's end).
  else if (text_.substr(span.begin, span.end - span.begin).find(kRemoved) != std::string_view::npos) return false;
  // The syntax tells where its secret ends ("cart;jsessionid=x?item=3"): no key word's rule
  // reads it again. A secret after fields of any text goes when the scan reaches it: a key
  // word's value in a field is judged first.
  if (found->after_fields && span.begin > p_ && !syntax_secret_ && !marker_at(text_, span.begin)) {
    syntax_secret_ = span;
    return false;
  }
  remove(span.begin, span.end);
  return true;
}

bool Scrubber::wide_key_word(std::size_t end) {
  const std::size_t p = p_;
  const char before = p > 0 && p != resumed_ ? text_[p - 1] : '\0';
  const bool quoted = before == '"' || before == '\'';
  const auto secret = key_word_value(text_, p, end, quoted ? Quoting::Quote : Quoting::None, before, key_indent(),
                                     before == '+', &kWidePassword);
  if (!secret) return false;
  if (secret->begin > end && std::find_if(text_.begin() + static_cast<std::ptrdiff_t>(end),
                                          text_.begin() + static_cast<std::ptrdiff_t>(secret->begin),
                                          is_line_end) != text_.begin() + static_cast<std::ptrdiff_t>(secret->begin)) {
    if (!below_secret_) below_secret_ = *secret;
    return false;
  }
  remove(secret->begin, secret->end);
  return true;
}

bool Scrubber::escaped_json_key() {
  const auto key = escaped_key(text_, p_);
  if (!key) return false;
  const std::string& name = key->first;
  const KeyWord* found = key_word_ending(name, 0, name.size());
  if (found == nullptr && name == "pass") found = &kPass;
  // The password's name in another language ends the key: on its own, or glued to it where the
  // word may end a longer one.
  for (std::size_t at = 0; found == nullptr && at < name.size(); ++at) {
    if (may_start_wide_key_word(name[at]) && wide_key_word_end(name, at, false) == name.size()) found = &kWidePassword;
  }
  if (found == nullptr) return false;
  lines_to(p_);
  const auto secret =
      key_word_value(text_, p_ + 1, key->second, Quoting::Quote, '"', key_indent(), false, found);
  if (!secret || std::find_if(text_.begin() + static_cast<std::ptrdiff_t>(key->second),
                              text_.begin() + static_cast<std::ptrdiff_t>(secret->begin),
                              is_line_end) != text_.begin() + static_cast<std::ptrdiff_t>(secret->begin)) {
    return false;
  }
  remove(secret->begin, secret->end);
  return true;
}

std::string Scrubber::run() {
  const std::string_view text = text_;
  const std::size_t n = text.size();
  while (p_ < n) {
    const std::size_t p = p_;
    if (remove_pending(url_secret_) || remove_pending(webhook_secret_) || remove_pending(option_secret_) ||
        remove_pending(below_secret_) || remove_pending(syntax_secret_)) {
      continue;
    }
    const char c = text[p];
    const bool name_start = is_name(c) && (p == resumed_ || !is_name(text[p - 1]));
    if (!name_start && !in(kRuleStart, c)) {
      // A credential syntax that starts with punctuation ("+login", ";jsessionid="), a JSON key
      // spelled with escapes, a key word that starts with a letter beyond ASCII.
      const bool wide = static_cast<unsigned char>(c) >= 0x80 && may_start_wide_key_word(c);
      if (in(kOtherStart, c) || wide) {
        if (scrub_detail::may_start_credential_syntax(c) && credential_syntax(false)) continue;
      }
      if (c == '/' && armed_syntaxes_ != 0 && credential_syntax(false)) continue;
      if (in(kOtherStart, c) || wide) {
        if (c == '"' && escaped_json_key()) continue;
        if (wide) {
          if (const auto end = wide_key_word_end(text, p, p == resumed_); end && wide_key_word(*end)) continue;
        }
      }
      ++p_;
      continue;
    }
    if (name_start && name_rules(name_end(text, p))) continue;
    // "bearer" and one blank: the word stands on its own ("cupbearer" is no header).
    if ((c == 'b' || c == 'B') && (p == 0 || p == resumed_ || !in(kAlnum, text[p - 1])) &&
        matches_at(text, p, kBearer) && p + kBearer.size() < n && is_blank(text[p + kBearer.size()])) {
      // Exactly one blank after the word: "bearer" at the end of a sentence is no header.
      const std::size_t v = p + kBearer.size() + 1;
      const std::size_t end = marker_at(text, v) ? v + kRemoved.size() : word_value_end(text, v);
      if (end > v && (marker_at(text, v) || looks_like_token(text, v, end))) {
        remove(v, end);
      } else {
        p_ = v;
      }
      continue;
    }
    if (c == 'e' && p >= token_free_until_) {
      if (auto end = json_web_token(text, p, token_free_until_)) {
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
    if (c == ':' && !url_secret_ && !webhook_secret_) {
      url_secret_ = url_password(text, p);
      webhook_secret_ = webhook_key(text, p);
    }
    // No rule here: the byte is copied like any other. Byte by byte is the same as character by
    // character: every byte the rules look for is ASCII, and no byte of a multi-byte character
    // is a name character.
    ++p_;
  }
  out_.append(text.substr(copied_));
  return std::move(out_);
}

// Characters that read as another or as nothing: the zero-width ones and the soft hyphen, which
// a copy from a page or a chat may leave inside a word ("pass\u200Bword"), and the full-width
// ':' and '=' that Chinese and Japanese text writes after a word ("密码：x"). The rules read a
// copy of the text in which each stands as it reads; the result keeps the text's own bytes.
struct Reading {
  std::string_view character;
  char reads_as;  // '\0': nothing
};
constexpr Reading kReadings[] = {
    {"\u200B", '\0'}, {"\u200C", '\0'}, {"\u200D", '\0'}, {"\u2060", '\0'},
    {"\uFEFF", '\0'}, {"\u00AD", '\0'}, {"\uFF1A", ':'},   {"\uFF1D", '='},
};

const Reading* reading_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead != 0xC2 && lead != 0xE2 && lead != 0xEF) return nullptr;
  for (const Reading& reading : kReadings) {
    if (text.substr(at).starts_with(reading.character)) return &reading;
  }
  return nullptr;
}

// The text as it reads, and where its bytes stand in the text.
class ReadText {
 public:
  // Nothing when every character of `text` reads as itself.
  static std::optional<ReadText> of(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && reading_at(text, at) == nullptr) ++at;
    if (at == text.size()) return std::nullopt;
    ReadText read;
    read.read_.reserve(text.size());
    read.read_.append(text.substr(0, at));
    std::size_t dropped = 0;
    while (at < text.size()) {
      const Reading* reading = reading_at(text, at);
      if (reading == nullptr) {
        read.read_ += text[at++];
        continue;
      }
      if (reading->reads_as != '\0') read.read_ += reading->reads_as;
      dropped += reading->character.size() - (reading->reads_as != '\0' ? 1 : 0);
      read.shifts_.push_back({read.read_.size(), dropped, reading->reads_as != '\0'});
      at += reading->character.size();
    }
    return read;
  }

  std::string_view text() const { return read_; }

  // `text` with each span of the read text in `removals` (in order) replaced by the marker. A
  // span that is a marker already keeps the text's own bytes there.
  std::string with_removals(std::string_view text, std::span<const SecretSpan> removals) const {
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

 private:
  // From the byte at `at` of the read text on, `dropped` bytes of the text are left out before
  // it; `replaced` when the byte before `at` stands for a wider character.
  struct Shift {
    std::size_t at;
    std::size_t dropped;
    bool replaced;
  };
  std::size_t dropped_before(std::size_t shift) const { return shift == 0 ? 0 : shifts_[shift - 1].dropped; }

  std::string read_;
  std::vector<Shift> shifts_;
};

}  // namespace

std::size_t scrub_value_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (kTerminator[static_cast<unsigned char>(text[i])]) return i;
  }
  return text.size();
}

std::string scrub_report_text(std::string_view text) {
  const auto read = ReadText::of(text);
  if (!read) return Scrubber(text).run();
  std::vector<SecretSpan> removals;
  (void)Scrubber(read->text(), &removals).run();
  return read->with_removals(text, removals);
}

}  // namespace tarvo::launcher
