// The key-word rule: a name that ends in a key word, quoted or not, then ':', '=', "=>", "%3D" or
// blanks, and its value, in each form a value takes (quoted, a list, a block, a private key, a
// phrase, an element's text, an attribute). Called by the name rules for each name the scan
// meets, and for the wide and escaped spellings of the password's name.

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

std::optional<SecretSpan> element_text(std::string_view text, std::size_t from, const KeyWord& key) {
  std::size_t end = from;
  while (end < text.size() && text[end] != '<' && !is_line_end(text[end])) ++end;
  if (marker_at(text, from)) return marker_span(from);
  if (skip_blanks(text, from) == end || !value_is_secret(text, from, end, key)) return std::nullopt;
  return SecretSpan{from, end};
}

namespace {

// The end of the word `lower_word` at `at` when a blank or a ':' follows it (or the text ends).
std::optional<std::size_t> joining_word_at(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (!matches_at(text, at, lower_word)) return std::nullopt;
  const std::size_t end = at + lower_word.size();
  if (end < text.size() && !is_blank(text[end]) && text[end] != ':') return std::nullopt;
  return end;
}

}  // namespace

std::optional<std::size_t> verb_phrase_end(std::string_view text, std::size_t at) {
  // Each verb a sentence joins a key word to its value with, its words one a blank apart.
  constexpr std::string_view kVerbs[][2] = {{"is", ""},       {"was", ""},       {"are", ""},     {"were", ""},
                                            {"has", "been"},  {"have", "been"},  {"had", "been"}, {"will", "be"},
                                            {"becomes", ""}, {"became", ""}};
  constexpr std::string_view kWhen[] = {"now", "still", "currently", "also", "then"};
  // A change's participle before "to": "is set to X", "changed to X".
  constexpr std::string_view kChanges[] = {"set", "changed", "reset", "updated"};
  const auto word = [&](std::size_t i, std::string_view lower_word) -> std::optional<std::size_t> {
    if (lower_word.empty()) return i;
    return joining_word_at(text, skip_blanks(text, i), lower_word);
  };
  const auto ends_phrase = [&](std::size_t i) { return i < text.size() && text[i] == ':'; };
  std::optional<std::size_t> end;
  for (const auto& verb : kVerbs) {
    if (const auto first = joining_word_at(text, at, verb[0])) {
      if (verb[1].empty() || ends_phrase(*first)) end = first;
      else end = word(*first, verb[1]);
      if (end) break;
    }
  }
  if (end && !ends_phrase(*end)) {
    for (const std::string_view when : kWhen) {
      if (const auto after = word(*end, when)) {
        end = after;
        break;
      }
    }
  }
  if (!end || !ends_phrase(*end)) {
    for (const std::string_view change : kChanges) {
      const auto participle = word(end ? *end : at, change);
      if (!participle || ends_phrase(*participle)) continue;
      if (const auto to = word(*participle, "to")) {
        end = to;
        break;
      }
    }
  }
  if (end && ends_phrase(*end)) ++*end;
  return end;
}

std::optional<OwnerPhrase> owner_phrase_end(std::string_view text, std::size_t at) {
  constexpr std::size_t kMostName = 64;
  const std::size_t n = text.size();
  std::optional<std::size_t> i = joining_word_at(text, at, "of");
  if (!i) i = joining_word_at(text, at, "for");
  if (!i || *i >= n || !is_blank(text[*i])) return std::nullopt;
  std::size_t name = skip_blanks(text, *i);
  for (const std::string_view kind : {"user", "account"}) {
    if (const auto after = joining_word_at(text, name, kind); after && *after < n && is_blank(text[*after])) {
      name = skip_blanks(text, *after);
      break;
    }
  }
  if (name >= n) return std::nullopt;
  std::size_t name_end_at = name;
  if (text[name] == '\'' || text[name] == '"') {
    // A quoted name closes on its line: 'bob', "ann smith".
    // A token in it counts as the marker that replaces it, so that the name reads the same once
    // the token is gone.
    std::size_t close = name + 1;
    std::size_t length = 1;
    while (close < n && length <= kMostName && text[close] != text[name] && !is_line_end(text[close])) {
      std::size_t first = close;
      auto token = text[close] == 'e' ? json_web_token(text, close, first) : std::nullopt;
      if (!token && !is_name(text[close - 1])) token = known_token_end(text, close);
      if (token && *token > close) {
        close = *token;
        length += kRemoved.size();
      } else {
        ++close;
        ++length;
      }
    }
    if (close >= n || text[close] != text[name] || close == name + 1 || length > kMostName) return std::nullopt;
    // No name holds a quote of the other kind; a value in such quotes inside it may have held
    // the quote that closed the name, and been removed ('pw "'"': the "'" went).
    if (text.substr(name + 1, close - name - 1).find(text[name] == '\'' ? '"' : '\'') != std::string_view::npos) {
      return std::nullopt;
    }
    name_end_at = close + 1;
  } else if (marker_at(text, name)) {
    // A name that a removal replaced (a token) stands where it was.
    name_end_at = name + kRemoved.size();
  } else if (std::size_t first_end = name; const auto token = json_web_token(text, name, first_end)) {
    // A token as the name ends where its removal will, its dots and all.
    name_end_at = *token;
  } else if (const auto known = known_token_end(text, name)) {
    name_end_at = *known;
  } else {
    // A user's name as accounts spell it: letters, digits and "_-.@\" ("bob", "ann@example.org",
    // "DOMAIN\bob"); a trailing '.' ends the sentence instead. A token glued to it ("bobeyJ...")
    // counts as the marker that replaces it, and a marker goes on as the token did.
    std::size_t length = 0;
    std::size_t after_token = name;  // a token's own trailing '.' ("eyJ.w.") goes with it
    while (name_end_at < n && length <= kMostName) {
      const char c = text[name_end_at];
      std::size_t token_end = name_end_at;
      if (marker_at(text, name_end_at)) {
        token_end = name_end_at + kRemoved.size();
      } else if (std::size_t first = name_end_at; c == 'e') {
        token_end = json_web_token(text, name_end_at, first).value_or(name_end_at);
      } else if (c >= '0' && c <= '9') {
        token_end = known_token_end(text, name_end_at).value_or(name_end_at);
      }
      if (token_end > name_end_at) {
        name_end_at = after_token = token_end;
        length += kRemoved.size();
        continue;
      }
      if (!is_name(c) && c != '.' && c != '@' && c != '\\') break;
      ++name_end_at;
      ++length;
    }
    while (name_end_at > after_token && text[name_end_at - 1] == '.') {
      --name_end_at;
      --length;
    }
    if (name_end_at == name || length > kMostName) return std::nullopt;
  }
  const std::size_t separator = skip_blanks(text, name_end_at);
  if (separator >= n) return std::nullopt;
  // ':' as a label ends ("password for bob: x"), not as an address goes on ("for https://...").
  if (text[separator] == ':') {
    if (separator + 1 < n && !in(kWhite, text[separator + 1])) return std::nullopt;
    return OwnerPhrase{separator + 1, false};
  }
  if (text[separator] == '=') {
    if (separator + 1 < n && text[separator + 1] == '=') return std::nullopt;
    return OwnerPhrase{separator + 1, false};
  }
  if (separator == name_end_at) return std::nullopt;
  if (const auto verb = verb_phrase_end(text, separator)) return OwnerPhrase{*verb, true};
  return std::nullopt;
}

std::optional<SecretSpan> key_word_value(std::string_view text, std::size_t p, std::size_t end, Quoting quoting,
                                         char quote, std::size_t key_indent, bool command,
                                         const KeyWord* known) {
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
    // "user_password is X", "old password was: X", "password is now X": the value follows the
    // verb's words, which are no part of it; a verb with nothing after it on its line is the value.
    // So it does after the words that say whose secret it is ("the password of bob is X",
    // "password for user 'bob': X"), whatever the key word.
    bool after_verb = false;
    // After such words, a ':' or '=' makes a label of the whole, as a setting's name is.
    bool labelled = false;
    const auto owner = owner_phrase_end(text, after);
    if (const auto verb_end = owner ? std::optional<std::size_t>(owner->end) : verb_phrase_end(text, after)) {
      const std::size_t v = skip_blanks(text, *verb_end);
      if (v < n && !is_line_end(text[v])) {
        after = v;
        after_verb = true;
        labelled = owner && !owner->verb;
      }
    }
    if (marker_at(text, after)) return marker_span(after);
    if ((text[after] == '"' || text[after] == '\'') && marker_at(text, after + 1)) return marker_span(after + 1);
    // In a sentence a key word is followed by words ("password incorrect"); a setting's name
    // ("sv_password x", "+password x") by its value.
    const bool setting = command || labelled || text.substr(p, end - p).find('_') != std::string_view::npos;
    if (text[after] == '"' || text[after] == '\'') {
      // A quoted value closed on its line: rcon_password "x".
      const std::size_t v = after + 1;
      const std::size_t value_end = quoted_value_end(text, v, text[after]);
      // A setting's quoted value may run to the line's end; a sentence's quote is closed.
      const bool closed = value_end < n && text[value_end] == text[after];
      if ((!closed && !setting) || !value_is_secret(text, v, value_end, *found)) return std::nullopt;
      return SecretSpan{v, value_end};
    }
    // After a verb a password's value is a phrase; a value after a verb is a message when its
    // every word says nothing secret ("user_password is too short", "auth_token is now valid").
    // After a label's ':' every strong key word's value is a phrase, as after its own ':'.
    const bool phrase = after_verb && !marker_at(text, after) &&
                        (found->form == ValueForm::Phrase || (labelled && found->strength == Strength::Strong));
    // A sentence's value is a few words: read so far, the phrase of a line that says the same
    // sentence over and over is read once per sentence, not to its end each time.
    constexpr std::size_t kMostSentenceValue = 256;
    const std::size_t value_end = phrase ? phrase_end(text, after, kMostSentenceValue) : word_value_end(text, after);
    if (!value_is_secret(text, after, value_end, *found)) return std::nullopt;
    // A value after a verb that opens with a state, a count or a result is a message too ("password
    // is now required at every start", "old password was: rejected by the server").
    if (after_verb && !marker_at(text, after) &&
        (every_word_says_nothing_secret(text, after, value_end) ||
         says_nothing_secret(text, after, std::min(white_end(text, after), value_end)))) {
      return std::nullopt;
    }
    if (!setting && !made_up_for(*found, text, after, value_end, 6)) return std::nullopt;
    // A game's secret is a hidden place as often: "Secret for Ann: The Hidden Cave".
    if (owner && is_word(text, p, end, "secret") && opens_with_a_title(text, after, line_end(text, after))) {
      return std::nullopt;
    }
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
    if (block_comment_holds_a_removal(text, after)) return std::nullopt;
    if (auto block = block_scalar(text, after, key_indent)) return block;
    if (after >= n || is_line_end(text[after])) {
      if (auto list = yaml_list(text, after, key_indent)) return list;
    }
  }
  if (colon && (after >= n || is_line_end(text[after]))) return next_line_value(text, after, *found, key_indent);
  if (equals) {
    // Any white space after '=' stands before the value: a form feed, a vertical tab, a lone CR
    // (a line rewritten in place). A CRLF ends the line and leaves the value empty.
    while (after < n && (is_blank(text[after]) || text[after] == '\f' || text[after] == '\v' ||
                         (text[after] == '\r' && (after + 1 >= n || text[after + 1] != '\n')))) {
      ++after;
    }
  }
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
  // A weak key word as a parameter of an address's query ("wss://chat.example/socket?auth=x",
  // "?session=x") names what the address logs in with: a value that mixes letters and digits is
  // secret there, as a credential's is ("?session=forest", "?key=F5" stay).
  const bool in_query = equals && quoting == Quoting::None && found->strength == Strength::Weak && p > 0 &&
                        (text[p - 1] == '?' || text[p - 1] == '&');
  static constexpr KeyWord kQueryKey = {"", ValueForm::Word, Joins::Part, Strength::Helper};
  if (value_end == begin || !value_is_secret(text, begin, value_end, in_query ? kQueryKey : *found)) return std::nullopt;
  if (value_quoting == Quoting::None && value_form != ValueForm::Word && !marker_at(text, begin)) {
    if (value_form == ValueForm::Phrase) {
      // A password's value of words that all tell a state, a count or a unit is a message
      // ("Password: changed successfully", "SHADOW_PASS: 1.9 ms"); a passphrase has a word of
      // its own ("correct horse battery staple", "true love forever").
      if (every_word_says_nothing_secret(text, begin, value_end)) return std::nullopt;
      if (found == &kPass && colon && quoting == Quoting::None &&
          (pass_value_reads_as_a_result(text, begin, value_end) || names_a_kind_of_pass(text, begin, value_end))) {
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

}  // namespace tarvo::launcher::scrub_detail
