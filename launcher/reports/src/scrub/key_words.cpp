// The key words that name a secret (password, token, secret, api_key, the password's name in other
// languages, ...), how each joins a longer name ("db_password", "PGPASSWORD", "DB_PASS") and the
// names that only look like one ("render_pass", "BYPASS", "max_token"). Called by the name rules
// (name_rules.cpp), the key-word rule (key_word_value.cpp), the encoded keys and the command
// lines' options, on the scrubbing thread.

#include "rules.hpp"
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
    {"passcode", ValueForm::Phrase, Joins::Suffix, Strength::Strong, true},
    {"sshpass", ValueForm::Phrase},
    {"pass", ValueForm::Phrase, Joins::LastPart},
    {"pw", ValueForm::Phrase},  // a login form's or a URL query's "&pw="
    {"pwd", ValueForm::Phrase},  // MYSQL_PWD; the shell's PWD holds a folder (see pwd_names_folder)
    {"authorization", ValueForm::Credentials},  // also Proxy-Authorization
    {"cookie", ValueForm::Line},                // also Set-Cookie
    {"credentials", ValueForm::Word},
    {"credential", ValueForm::Word, Joins::Part, Strength::Helper},  // also X-Amz-Credential
    // A map's or a board's pin is as often named ("pin: Waypoint"): a number or a made-up value
    // is a PIN ("PIN=583920", "user_pin: a1b2c3").
    {"pin", ValueForm::Word, Joins::Part, Strength::Helper, true},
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
    "hall", "day", "free", "sub"};

// The starts of the words that end in "pass" and name no password: "BYPASS", "COMPASS".
constexpr std::string_view kWordsBeforePass[] = {"by", "com", "encom", "sur", "tres", "over", "under"};

constexpr std::array<std::string_view, 6> kCountingWords = {"max", "min", "num", "count", "total", "limit"};

// Whether key word `key` stands at `at`, '_' in it matching '_' or '-'.
bool key_matches_at(std::string_view text, std::size_t at, std::string_view key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = ascii_lower(text[at + i]);
    if (c != key[i] && !(key[i] == '_' && c == '-')) return false;
  }
  return true;
}

}  // namespace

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
    // "pass" glued to a name, as an environment variable or a configuration writes it ("DBPASS",
    // "rootpass"); the words it ends ("BYPASS", "compass") are passed over below.
    const bool glued = joined && key.joins == Joins::LastPart;
    if (joined && key.joins != Joins::Suffix && !glued) continue;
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

bool pwd_names_folder(std::string_view text, std::size_t name, std::size_t name_end_at, std::size_t value) {
  if (!is_word(text, name, name_end_at, "pwd") || value >= text.size()) return false;
  const char c = text[value];
  if (c == '/' || c == '~') return true;
  return value + 2 < text.size() && in(kLetter, c) && text[value + 1] == ':' &&
         (text[value + 2] == '\\' || text[value + 2] == '/');
}

bool may_start_wide_key_word(char c) {
  return !scrub_detail::password_spellings_starting_with(static_cast<unsigned char>(c)).empty();
}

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

bool names_a_kind_of_pass(std::string_view text, std::size_t begin, std::size_t end) {
  const std::size_t first = run_end(text, begin, kLetter);
  if (first > end || (first < end && !in(kWhite, text[first]) && text[first] != '_' && text[first] != '-' &&
                      text[first] != '.')) {
    return false;
  }
  return is_one_of(text, begin, first, kPassKinds);
}

}  // namespace tarvo::launcher::scrub_detail
