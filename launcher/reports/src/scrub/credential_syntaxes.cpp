// The places where tools, protocols and credential files write a secret without a key word
// (reports/data/credential_syntaxes.tsv): the table of syntaxes, read once on first use, and
// their match at a position, the tool's name arming its options for the rest of the line.
// Called by the scrubber's credential-syntax rule (name_rules.cpp); any thread.
#include "tables.hpp"
#include "table_rows.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrub_table_data.hpp"

namespace tarvo::launcher::scrub_detail {

namespace {

using namespace table_rows;

enum class Item : std::uint8_t { Text, Blank, Secret, Lines, Word, Name, Field, Port, Any, LineEnd };

struct SyntaxItem {
  Item kind;
  std::string text;    // Text: lower case, unless `exact`
  bool exact = false;  // a one-letter option ("-p", "-P"): its case counts
  bool quoted = false;  // Secret: only in quotes
};

struct Syntax {
  std::string name;
  std::vector<SyntaxItem> items;
  CharSet ends{};
  bool line_start = false;
  std::size_t any = 0;  // the index of its {any}, or items.size()
  unsigned armed_bit = 0;
};

struct SyntaxTable {
  std::vector<Syntax> syntaxes;
  std::array<std::vector<std::uint16_t>, 256> by_first{};  // by the first byte of their text
  std::vector<std::uint16_t> at_line_start;                // those that start with a placeholder
  std::vector<std::uint16_t> armed;                        // those with {any}, by their bit
};

std::optional<Syntax> parse_syntax(std::string_view name, std::string_view pattern, std::string_view ends) {
  Syntax syntax{std::string(name), {}, set_of(ends), false};
  if (pattern.starts_with('^')) {
    syntax.line_start = true;
    pattern.remove_prefix(1);
  }
  const bool line_end = pattern.ends_with('$');
  if (line_end) pattern.remove_suffix(1);
  std::string text;
  const auto flush = [&] {
    if (!text.empty()) {
      // A one-letter option's case counts ("-p", "-P"); a longer one's does not: PowerShell's
      // switches are written in any case ("-asplaintext").
      const bool exact = text.front() == '-' && text.find_first_not_of('-') == text.size() - 1;
      if (!exact) std::transform(text.begin(), text.end(), text.begin(), lower);
      syntax.items.push_back({Item::Text, std::move(text), exact});
    }
    text.clear();
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == ' ') {
      flush();
      syntax.items.push_back({Item::Blank, {}});
    } else if (c == '{') {
      const std::size_t close = pattern.find('}', i);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view placeholder = pattern.substr(i + 1, close - i - 1);
      flush();
      Item kind{};
      if (placeholder == "secret" || placeholder == "quoted") kind = Item::Secret;
      else if (placeholder == "word") kind = Item::Word;
      else if (placeholder == "name") kind = Item::Name;
      else if (placeholder == "field") kind = Item::Field;
      else if (placeholder == "port") kind = Item::Port;
      else if (placeholder == "any") kind = Item::Any;
      else if (placeholder == "lines") kind = Item::Lines;
      else return std::nullopt;
      syntax.items.push_back({kind, {}, false, placeholder == "quoted"});
      i = close;
    } else {
      text += c;
    }
  }
  flush();
  if (line_end) syntax.items.push_back({Item::LineEnd, {}});
  bool secret = false;
  syntax.any = syntax.items.size();
  for (std::size_t k = 0; k < syntax.items.size(); ++k) {
    secret = secret || syntax.items[k].kind == Item::Secret || syntax.items[k].kind == Item::Lines;
    if (syntax.items[k].kind == Item::Any && syntax.any == syntax.items.size()) syntax.any = k;
  }
  if (!secret || syntax.items.empty() || syntax.items.front().kind == Item::Blank) return std::nullopt;
  // After {any}: a blank, the option's text and no second {any}.
  if (syntax.any < syntax.items.size()) {
    const std::size_t k = syntax.any;
    if (k == 0 || k + 2 >= syntax.items.size() || syntax.items[k + 1].kind != Item::Blank ||
        syntax.items[k + 2].kind != Item::Text) {
      return std::nullopt;
    }
    for (std::size_t j = k + 1; j < syntax.items.size(); ++j) {
      if (syntax.items[j].kind == Item::Any) return std::nullopt;
    }
  }
  return syntax;
}

const SyntaxTable& syntax_table() {
  static const SyntaxTable table = [] {
    SyntaxTable t;
    for (const auto& row : rows_of(generated::kCredentialSyntaxes)) {
      if (row.size() < 2) continue;
      auto syntax = parse_syntax(row[0], row[1], row.size() > 2 ? row[2] : std::string_view());
      if (!syntax) continue;
      const auto index = static_cast<std::uint16_t>(t.syntaxes.size());
      if (syntax->any < syntax->items.size()) {
        if (t.armed.size() == 64) continue;  // one bit each in a line's armed set
        syntax->armed_bit = static_cast<unsigned>(t.armed.size());
        t.armed.push_back(index);
      }
      const SyntaxItem& first = syntax->items.front();
      if (first.kind == Item::Text) {
        const auto c = static_cast<unsigned char>(first.text.front());
        t.by_first[c].push_back(index);
        if (!first.exact && c >= 'a' && c <= 'z') t.by_first[c - 'a' + 'A'].push_back(index);
      } else if (first.kind == Item::Secret && first.quoted) {
        // A quoted secret that is fed to a command ("'x' | ConvertTo-SecureString"): it starts
        // at its quote.
        t.by_first[static_cast<unsigned char>('"')].push_back(index);
        t.by_first[static_cast<unsigned char>('\'')].push_back(index);
      } else if (syntax->line_start) {
        t.at_line_start.push_back(index);
      } else {
        continue;  // a syntax must start with its text or at a line's start
      }
      t.syntaxes.push_back(std::move(*syntax));
    }
    return t;
  }();
  return table;
}

bool text_at(std::string_view text, std::size_t at, std::string_view lower_text) {
  if (text.size() < at || text.size() - at < lower_text.size()) return false;
  for (std::size_t i = 0; i < lower_text.size(); ++i) {
    if (lower(text[at + i]) != lower_text[i]) return false;
  }
  return true;
}

class SyntaxMatch {
 public:
  // `plain_quotes`: a backslash in quotes escapes nothing, as in PowerShell's and a shell's '...'.
  SyntaxMatch(std::string_view text, const Syntax& syntax, bool plain_quotes = false)
      : text_(text), syntax_(syntax), plain_quotes_(plain_quotes) {}

  // Whether the items from `k` up to `stop` match at `i`.
  bool run(std::size_t k, std::size_t i, std::size_t stop) {
    const std::vector<SyntaxItem>& items = syntax_.items;
    const std::size_t n = text_.size();
    for (; k < stop; ++k) {
      const SyntaxItem& item = items[k];
      const std::size_t from = i;
      switch (item.kind) {
        case Item::Text: {
          if (item.exact ? text_.substr(i, item.text.size()) != item.text : !text_at(text_, i, item.text)) return false;
          i += item.text.size();
          // A word ends where the text does ("zip", not "zipped"), unless a placeholder is glued
          // to it ("pass:{secret}"), or a secret that goes wherever it stands: the word ends there
          // once it is removed ("docker login<token> ..."), and is read so before.
          const bool glued = k + 1 < items.size() && items[k + 1].kind != Item::Any && items[k + 1].kind != Item::Blank &&
                             items[k + 1].kind != Item::LineEnd;
          if (!glued && is_name(item.text.back()) && i < n && is_name(text_[i]) && !removed_wherever_it_starts(text_, i)) {
            return false;
          }
          // The syntax's own quote ("echo '{field}:{secret}'"): what it opens runs to its close.
          if (const char last = item.text.back(); last == '\'' || last == '"') text_quote_ = text_quote_ == last ? '\0' : last;
          break;
        }
        case Item::Blank:
          while (i < n && is_blank(text_[i])) ++i;
          if (i == from) return false;
          break;
        case Item::Word:
          while (i < n && !is_white(text_[i])) ++i;
          if (i == from) return false;
          break;
        case Item::Name:
          if (i < n && text_[i] == '-') return false;  // an option is no name
          while (i < n && (is_name(text_[i]) || text_[i] == '.' || text_[i] == '@' || text_[i] == '\\')) ++i;
          if (i == from) return false;
          break;
        case Item::Field:
          // A removal's marker in a field may stand for what was no field: a secret that held
          // the ':' between two ("9:0://::@:o" left "//:[removed]@"). Its line was read before.
          while (i < n && !is_white(text_[i]) && text_[i] != ':') {
            if (removal_marker_at(text_, i)) return false;
            ++i;
          }
          if (i == from) return false;
          break;
        case Item::Port:
          while (i < n && ((text_[i] >= '0' && text_[i] <= '9') || text_[i] == '*')) ++i;
          if (i == from) return false;
          break;
        case Item::LineEnd:
          while (i < n && is_blank(text_[i])) ++i;
          if (i < n && !is_line_end(text_[i])) return false;
          break;
        case Item::Secret:
          if (!secret(i, item.quoted, k + 1 == items.size() || items[k + 1].kind == Item::LineEnd)) return false;
          // A quote its line does not close: the secret ran to the line's end, and what the
          // syntax puts after it is cut off or on a later line. A syntax that opens with the
          // secret has nothing before it that tells it is one: its quote is closed.
          if (open_quote_) return k != 0;
          break;
        case Item::Lines:
          if (!lines(i)) return false;
          if (open_quote_) return true;  // as a secret's: the line was cut, or the feed runs on
          break;
        case Item::Any:
          return false;  // armed syntaxes stop before it
      }
    }
    return true;
  }

  std::optional<SyntaxSecret> found;
  // A secret's quotes held a quote after a backslash: read with plain quotes, the match may differ.
  bool escaped_quote = false;

 private:
  // Takes the secret at `i`, and moves `i` past it (and past its closing quote); only one in
  // quotes when `quoted`. `last` when nothing of the syntax follows it on its line.
  bool secret(std::size_t& i, bool quoted, bool last) {
    const std::size_t n = text_.size();
    if (i >= n) return false;
    const char quote = text_[i];
    if (quoted && quote != '\'' && quote != '"') return false;
    if (quote == '\'' || quote == '"') {
      std::size_t end = i + 1;
      while (end < n && text_[end] != quote && !is_line_end(text_[end])) {
        const bool escape = !plain_quotes_ && text_[end] == '\\' && end + 1 < n && !is_line_end(text_[end + 1]);
        escaped_quote = escaped_quote || (escape && text_[end + 1] == quote);
        end += escape ? 2 : 1;
      }
      if (end == i + 1) return false;
      found = SyntaxSecret{i + 1, end};
      open_quote_ = end >= n || text_[end] != quote;
      i = open_quote_ ? end : end + 1;
      return true;
    }
    if (quote == '-' || quote == '/' || quote == '+') return false;  // an option or a command, not a value
    std::size_t end = i;
    if (text_quote_ != '\0') {
      // Inside the syntax's own quote a secret holds blanks ("echo 'bob:correct horse' | chpasswd").
      while (end < n && text_[end] != text_quote_ && !is_line_end(text_[end])) ++end;
      if (end == i) return false;
      found = SyntaxSecret{i, end};
      i = end;
      return true;
    }
    while (end < n && !is_white(text_[end]) && text_[end] != '"' && text_[end] != '\'' && !in(syntax_.ends, text_[end])) {
      ++end;
    }
    if (end == i) return false;
    // A call that runs into a quote wraps the secret in something of its own ("= PASSWORD('x')"):
    // the secret is the quoted text, to its closing quote or the line's end. A quote that ends
    // its line wraps nothing, nor does one after any other word: the word is the secret
    // ("<<< x'", "<<< x\" ...").
    if (last && end < n && (text_[end] == '"' || text_[end] == '\'') && text_[end - 1] == '(') {
      const char wrapped = text_[end];
      std::size_t close = end + 1;
      while (close < n && text_[close] != wrapped && !is_line_end(text_[close])) ++close;
      const bool closed = close < n && text_[close] == wrapped;
      if (close > end + 1 || closed) {
        if (close == end + 1) return false;
        found = SyntaxSecret{end + 1, close};
        i = closed ? close + 1 : close;
        return true;
      }
    }
    found = SyntaxSecret{i, end};
    i = end;
    return true;
  }

  // Takes the "user:password" lines of a feed at `i` (in quotes, or a word), and moves `i` past it
  // (and past its closing quote): every line's password after its user's ':' is a secret, the
  // first in `found`, the others in its `more`. A line ends at "\n", as printf and echo -e read
  // it; a line with no user or no password gives nothing (chpasswd refuses it). False when no line
  // gave a password.
  bool lines(std::size_t& i) {
    const std::size_t n = text_.size();
    if (i >= n) return false;
    const char quote = text_[i] == '\'' || text_[i] == '"' ? text_[i] : '\0';
    if (quote == '\0' && (text_[i] == '-' || text_[i] == '/' || text_[i] == '+')) return false;
    const auto ends = [&](char c) { return is_line_end(c) || (quote != '\0' ? c == quote : is_white(c)); };
    std::size_t at = quote != '\0' ? i + 1 : i;
    std::optional<SyntaxSecret> feed;
    while (true) {
      const std::size_t line = at;
      std::size_t colon = std::string_view::npos;
      while (at < n && !ends(text_[at]) && !(text_[at] == '\\' && at + 1 < n && text_[at + 1] == 'n')) {
        if (text_[at] == ':' && colon == std::string_view::npos) colon = at;
        ++at;
      }
      if (colon != std::string_view::npos && colon > line && colon + 1 < at) {
        if (!feed) feed = SyntaxSecret{colon + 1, at};
        else feed->more.emplace_back(colon + 1, at);
      }
      if (at >= n || ends(text_[at])) break;
      at += 2;  // past "\n"
    }
    if (!feed) return false;
    found = std::move(feed);
    open_quote_ = quote != '\0' && (at >= n || text_[at] != quote);
    i = quote != '\0' && !open_quote_ ? at + 1 : at;
    return true;
  }

  std::string_view text_;
  const Syntax& syntax_;
  bool plain_quotes_;
  bool open_quote_ = false;
  char text_quote_ = '\0';  // a quote the syntax's text opened and has not closed
};

// Runs the items from `k` up to `stop` at `i`; where a backslash before a quote made them fail,
// once more with the backslash read as a character of the secret ("'x\\' | ConvertTo-SecureString").
std::optional<SyntaxMatch> match_syntax(std::string_view text, const Syntax& syntax, std::size_t k, std::size_t i,
                                        std::size_t stop) {
  SyntaxMatch match(text, syntax);
  if (match.run(k, i, stop)) return match;
  if (!match.escaped_quote) return std::nullopt;
  SyntaxMatch plain(text, syntax, true);
  if (plain.run(k, i, stop)) return plain;
  return std::nullopt;
}

std::optional<SyntaxSecret> try_syntax(std::string_view text, std::size_t p, const Syntax& syntax, bool line_start,
                                       bool name_start, std::uint64_t& armed) {
  if (syntax.line_start && !line_start) return std::nullopt;
  const SyntaxItem& first = syntax.items.front();
  if (first.kind == Item::Text && is_name(first.text.front()) && !name_start) return std::nullopt;
  auto match = match_syntax(text, syntax, 0, p, syntax.any);
  if (!match) return std::nullopt;
  if (syntax.any < syntax.items.size()) {
    armed |= std::uint64_t{1} << syntax.armed_bit;
    return std::nullopt;
  }
  if (match->found) match->found->after_fields = first.kind != Item::Text && first.kind != Item::Secret;
  return match->found;
}

}  // namespace

bool may_start_credential_syntax(char c) {
  const SyntaxTable& table = syntax_table();
  return !table.by_first[static_cast<unsigned char>(c)].empty();
}

std::optional<SyntaxSecret> credential_syntax_secret(std::string_view text, std::size_t p, bool line_start,
                                                     bool name_start, std::uint64_t& armed) {
  const SyntaxTable& table = syntax_table();
  if (p >= text.size()) return std::nullopt;
  for (const std::uint16_t index : table.by_first[static_cast<unsigned char>(text[p])]) {
    if (auto secret = try_syntax(text, p, table.syntaxes[index], line_start, name_start, armed)) return secret;
  }
  if (line_start) {
    for (const std::uint16_t index : table.at_line_start) {
      if (auto secret = try_syntax(text, p, table.syntaxes[index], line_start, name_start, armed)) return secret;
    }
  }
  return std::nullopt;
}

std::optional<SyntaxSecret> armed_syntax_secret(std::string_view text, std::size_t p, std::uint64_t armed) {
  if (armed == 0 || p == 0 || p >= text.size() || !is_blank(text[p - 1])) return std::nullopt;
  const SyntaxTable& table = syntax_table();
  for (std::size_t bit = 0; bit < table.armed.size(); ++bit) {
    if ((armed & (std::uint64_t{1} << bit)) == 0) continue;
    const Syntax& syntax = table.syntaxes[table.armed[bit]];
    // From the option's text on: the blank before it stood before `p`.
    if (auto match = match_syntax(text, syntax, syntax.any + 2, p, syntax.items.size()); match && match->found) {
      return match->found;
    }
  }
  return std::nullopt;
}

std::vector<std::string> credential_syntax_names() {
  std::vector<std::string> names;
  for (const Syntax& syntax : syntax_table().syntaxes) names.push_back(syntax.name);
  return names;
}

}  // namespace tarvo::launcher::scrub_detail
