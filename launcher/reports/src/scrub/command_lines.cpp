// Secrets on command lines and in credential files without a separator: an option's next
// argument ("--password x"), tools' password options ("mysql -pX", "sqlcmd -P x"), a user
// option's password ("curl -u user:x"), a Windows switch ("/password:x") and a .netrc
// password. Called by the name rules.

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

std::optional<SecretSpan> netrc_password(std::string_view text, std::size_t p, std::size_t end) {
  if (!is_word(text, p, end, "password") || end >= text.size() || !is_blank(text[end])) return std::nullopt;
  const std::size_t v = skip_blanks(text, end);
  const std::size_t value_end = white_end(text, v);
  // "password : x" is a key word's value, not the word ':'.
  if (value_end == v || text[v] == ':' || text[v] == '=') return std::nullopt;
  return SecretSpan{v, value_end};
}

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

}  // namespace tarvo::launcher::scrub_detail
