// Secrets a URL carries: the password of "user:password@", a user that is a token, a webhook's
// key in its path and OAuth's "code=" in the query. Called by the scrubber's scan at "://" and
// by the name rules.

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

namespace {

// The '@' that ends a user info whose password holds a blank or a quote ("https://player:Kettle
// 99@host/", "https://bob:X'y@host/"; RFC 3986 allows the quote there), read from the user info's
// start `from` and the blank or quote at `stop` that ended the URL's first reading; or nothing.
// The user is a name, a password follows its ':' at once and is no port ("http://localhost:8080
// then bob@host" is no user info), and the '@' comes on the same line, before any other end of a
// URL, and is followed by a host: the first such '@'.
std::optional<std::size_t> password_with_blanks_at(std::string_view text, std::size_t from, std::size_t stop) {
  constexpr std::size_t kMostUserInfo = 512;
  const std::size_t user_end = name_end(text, from);
  if (user_end == from || user_end >= stop || text[user_end] != ':' || user_end + 1 == stop) return std::nullopt;
  if (run_end(text, user_end + 1, make_table("0123456789")) == stop) return std::nullopt;
  for (std::size_t i = stop; i < text.size() && i - from <= kMostUserInfo; ++i) {
    const char c = text[i];
    if (c == '@' && i + 1 < text.size() && in(kAlnum, text[i + 1])) return i;
    if (c == '/' || c == '?' || c == '#' || (in(kTerminator, c) && !is_blank(c) && c != '\'') || marker_at(text, i)) break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SecretSpan> proxy_password(std::string_view text, std::size_t p, std::size_t& no_address_until) {
  constexpr std::size_t kMostUser = 64;
  constexpr std::size_t kMostPassword = 512;
  constexpr auto kUser = make_table("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-%+~");
  const std::size_t n = text.size();
  if (p == 0 || p < no_address_until || p + 1 >= n || !in(kUser, text[p - 1]) || text[p + 1] == '/' ||
      in(kWhite, text[p + 1])) {
    return std::nullopt;
  }
  // The user: a word that nothing of an address stands before ("=bob:", " bob:", "'bob:"); one
  // after "://", '@', ':' or '/' belongs to a URL or a path.
  std::size_t user = p;
  while (user > 0 && p - user <= kMostUser && in(kUser, text[user - 1])) --user;
  if (p - user > kMostUser) return std::nullopt;
  if (user > 0) {
    const char before = text[user - 1];
    if (before == '@' || before == ':' || before == '/' || before == '\\' || static_cast<unsigned char>(before) >= 0x80) {
      return std::nullopt;
    }
  }
  // The password runs to an '@' followed by a host and its port, which ends the address: a word
  // of its own ("bob:X@proxy.example:8080"). The scan stops at white space; where it found no such
  // '@', no ':' before its stop starts an address either.
  // White space that ends a URL's reading ends it (a vertical tab does not), as do '"', '<' and
  // '>', which no password written in a setting holds.
  const auto ends = [](char c) { return (in(kWhite, c) && in(kTerminator, c)) || c == '"' || c == '<' || c == '>'; };
  std::size_t i = p + 1;
  for (; i < n && i - p <= kMostPassword && !ends(text[i]); ++i) {
    if (marker_at(text, i)) {
      // A removed password stands where it was. A marker later in it stands for a removal that
      // ended the first reading there (a private key holds blanks): no address was read then.
      if (i != p + 1) return std::nullopt;
      i += kRemoved.size() - 1;
      continue;
    }
    if (text[i] != '@' || i == p + 1) continue;
    std::size_t host = i + 1;
    while (host < n && (in(kAlnum, text[host]) || text[host] == '.' || text[host] == '-')) ++host;
    if (host == i + 1 || host >= n || text[host] != ':' || !in(kAlnum, text[i + 1])) continue;
    std::size_t port = host + 1;
    while (port < n && port - host <= 5 && text[port] >= '0' && text[port] <= '9') ++port;
    if (port == host + 1 || port - host > 6) continue;
    if (port < n && !in(kTerminator, text[port]) && text[port] != '/' && text[port] != '.' && text[port] != ':') continue;
    if (marker_at(text, p + 1)) return marker_span(p + 1);
    return SecretSpan{p + 1, i};
  }
  no_address_until = i;
  return std::nullopt;
}

std::optional<SecretSpan> url_password(std::string_view text, std::size_t p) {
  if (text.substr(p, 3) != "://") return std::nullopt;
  std::size_t first_at = std::string_view::npos;
  std::size_t at = std::string_view::npos;
  std::size_t i = p + 3;
  for (; i < text.size(); ++i) {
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
  if (at == std::string_view::npos && i < text.size() && (is_blank(text[i]) || text[i] == '\'')) {
    if (const auto blank_at = password_with_blanks_at(text, p + 3, i)) first_at = at = *blank_at;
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

}  // namespace tarvo::launcher::scrub_detail
