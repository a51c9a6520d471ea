// The rules tried where a name starts, in order: known tokens, credential syntaxes, the
// password's name in other languages, encoded keys, .netrc, elements, key words, options and
// tools' passwords. Called by the scrubber's scan.

#include "rules.hpp"
#include "scrubber.hpp"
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
    // A line below a .netrc entry's that says whose password it is ("password for bob: x") is
    // a sentence, which the key-word rule reads.
    if (netrc_line_ && netrc_login_ && !owner_phrase_end(text_, skip_blanks(text_, end))) {
      secret = netrc_password(text_, p, end);
    }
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
  // The words between the key and its value are copied unscanned: a token in the name they give
  // ("password for user 'eyJ...' is x") goes first.
  p_ = std::min(end, secret->begin);
  remove_tokens_before(secret->begin);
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
  // "PASS render_shadow_cascade": a renderer's pass, named as its names are (a quoted secret is
  // a secret whatever it reads as).
  else if (span.begin > 0 && text_[span.begin - 1] != '"' && text_[span.begin - 1] != '\'' &&
           names_a_thing(text_, span.begin, span.end) && names_a_kind_of_pass(text_, span.begin, span.end)) {
    return false;
  }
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
  // A feed's later lines ("printf 'bob:X\nann:Y\n' | chpasswd") go as its first does; a line
  // whose value says nothing secret stays.
  std::vector<SecretSpan> spans = {span};
  for (const auto& [begin, end] : found->more) {
    if (marker_at(text_, begin)) spans.push_back(marker_span(begin));
    else if (!every_word_says_nothing_secret(text_, begin, end)) spans.push_back({begin, end});
  }
  // The syntax's own words and fields before each secret are copied as they stand, unscanned: a
  // token among them ("SET PASSWORD FOR 'b'@'eyJ...'") goes first.
  for (const SecretSpan& secret : spans) {
    remove_tokens_before(secret.begin);
    remove(secret.begin, secret.end);
  }
  return true;
}

void Scrubber::remove_tokens_before(std::size_t to) {
  std::size_t token_free = p_;
  for (std::size_t q = p_; q < to;) {
    std::optional<std::size_t> token;
    if (text_[q] == 'e' && q >= token_free) {
      std::size_t first_end = q;
      token = json_web_token(text_, q, first_end);
      token_free = first_end;
    }
    if (!token && is_name(text_[q]) && (q == 0 || !is_name(text_[q - 1]))) token = scrub_detail::known_token_end(text_, q);
    if (token && *token > q && *token <= to) {
      remove(q, *token);
      q = *token;
    } else {
      ++q;
    }
  }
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
  // As after a key word: a token in the name between the word and its value goes first
  // ("parolă for eyJ...: x").
  p_ = std::min(end, secret->begin);
  remove_tokens_before(secret->begin);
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

}  // namespace tarvo::launcher::scrub_detail
