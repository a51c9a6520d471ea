/*
 * Parses three tab-separated tables from scrub_table_data.hpp and answers matching queries against
 * them: token formats, credential syntaxes and the password's name in other languages. Each table
 * is built once, on its first use, inside a function-local static, and the public functions only
 * read it. known_token_end tries the token formats indexed under the text's first byte.
 * credential_syntax_secret matches syntaxes made of text, blanks and placeholders and returns the
 * secret placeholder's span. A syntax holding {any} is matched in two steps: its head sets a bit
 * in the caller's armed mask, and armed_syntax_secret later matches its tail at a blank-led
 * position.
 */
#include "scrub_tables.hpp"

#include <array>
#include <algorithm>
#include <charconv>
#include <cstdint>

#include <unicode/ucasemap.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "scrub_table_data.hpp"

namespace tarvo::launcher::scrub_detail {

namespace {

using CharSet = std::array<bool, 256>;

// The upper count that "{n,}" gets, so an open-ended class run stops after 1<<20 bytes.
constexpr std::uint32_t kNoLimit = 1u << 20;

// Each listed byte becomes a member; order and repeats make no difference.
CharSet set_of(std::string_view members) {
  CharSet set{};
  for (const char c : members) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// "A-Za-z0-9-": ranges and single characters.
CharSet set_of_listed(std::string_view listed) {
  CharSet set{};
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // A '-' with a character on each side makes a range, so in "A-Z0-9-" the last '-' (index 6,
    // nothing after it) is a member itself; a reversed range such as "z-a" adds nothing.
    if (i + 2 < listed.size() && listed[i + 1] == '-') {
      for (int c = static_cast<unsigned char>(listed[i]); c <= static_cast<unsigned char>(listed[i + 2]); ++c) set[c] = true;
      i += 2;
    } else {
      set[static_cast<unsigned char>(listed[i])] = true;
    }
  }
  return set;
}

constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";

// Unknown names give nullopt, which makes the pattern word and its whole row fail; "hex" is lower
// case only, "any_hex" takes both cases.
std::optional<CharSet> named_class(std::string_view name) {
  const std::string upper(kUpper), lower(kLower), digits(kDigits);
  if (name == "alnum") return set_of(upper + lower + digits);
  if (name == "upper_alnum") return set_of(upper + digits);
  if (name == "lower_alnum") return set_of(lower + digits);
  if (name == "hex") return set_of(digits + "abcdef");
  if (name == "any_hex") return set_of(digits + "abcdefABCDEF");
  if (name == "digit") return set_of(digits);
  if (name == "b64url") return set_of(upper + lower + digits + "_-");
  if (name == "b64") return set_of(upper + lower + digits + "+/=");
  if (name == "name") return set_of(upper + lower + digits + "_");
  return std::nullopt;
}

bool in(const CharSet& set, char c) { return set[static_cast<unsigned char>(c)]; }
// ASCII only: bytes of multi-byte UTF-8 characters pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_white(char c) { return is_blank(c) || is_line_end(c) || c == '\v' || c == '\f'; }
// '-' counts, so "my-token" is one name for the word-boundary checks below.
bool is_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The rows of a table: its lines that are neither empty nor comments, split at tabs.
std::vector<std::vector<std::string_view>> rows_of(std::string_view table) {
  // A CR before the LF is dropped so CRLF tables read the same; adjacent tabs give an empty column
  // rather than being merged.
  std::vector<std::vector<std::string_view>> rows;
  while (!table.empty()) {
    const std::size_t feed = table.find('\n');
    std::string_view line = table.substr(0, feed);
    // With no newline left, the rest of the table is the last line.
    table.remove_prefix(feed == std::string_view::npos ? table.size() : feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string_view> columns;
    for (;;) {
      const std::size_t tab = line.find('\t');
      columns.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    rows.push_back(std::move(columns));
  }
  return rows;
}

// ---- token formats -----------------------------------------------------------------------

struct TokenPart {
  // A part is either this fixed text or a run of `chars` bytes whose length lies in least..most.
  std::string text;  // a fixed part, when not empty
  CharSet chars{};
  std::uint32_t least = 0;
  std::uint32_t most = 0;
};

struct TokenFormat {
  std::string name;
  std::vector<TokenPart> parts;
};

// "{n}", "{n,m}", "{n,}" after a class; {1} when there is none.
bool parse_count(std::string_view spec, TokenPart& part) {
  // Empty spec means exactly one; "{4}" gives 4..4, "{3,8}" gives 3..8 and "{2,}" gives
  // 2..kNoLimit.
  if (spec.empty()) {
    part.least = part.most = 1;
    return true;
  }
  if (spec.front() != '{' || spec.back() != '}') return false;
  spec = spec.substr(1, spec.size() - 2);
  const std::size_t comma = spec.find(',');
  const std::string_view least = spec.substr(0, comma);
  if (std::from_chars(least.data(), least.data() + least.size(), part.least).ec != std::errc()) return false;
  if (comma == std::string_view::npos) {
    part.most = part.least;
  } else if (comma + 1 == spec.size()) {
    part.most = kNoLimit;
  } else {
    const std::string_view most = spec.substr(comma + 1);
    if (std::from_chars(most.data(), most.data() + most.size(), part.most).ec != std::errc()) return false;
  }
  // A least of zero is refused, so each class part takes at least one byte.
  return part.least > 0 && part.least <= part.most;
}

// "\"ghp_\"" gives fixed text, "[A-Z]{2}" a listed set (close=4, count from index 5) and "hex{32}"
// a named class (brace=3); an empty quoted text is refused.
std::optional<TokenPart> parse_token_part(std::string_view word) {
  TokenPart part;
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
    part.text = std::string(word.substr(1, word.size() - 2));
    return part.text.empty() ? std::nullopt : std::optional(part);
  }
  std::size_t brace = word.find('{');
  if (word.starts_with('[')) {
    const std::size_t close = word.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    part.chars = set_of_listed(word.substr(1, close - 1));
    brace = close + 1;
  } else {
    // With no brace, `brace` is npos and the whole word is the class name.
    const auto named = named_class(word.substr(0, brace));
    if (!named) return std::nullopt;
    part.chars = *named;
  }
  if (!parse_count(brace >= word.size() ? std::string_view() : word.substr(brace), part)) return std::nullopt;
  return part;
}

// by_first lists, for each byte, the formats whose first part can begin with it, in table order.
struct TokenTable {
  std::vector<TokenFormat> formats;
  std::array<std::vector<std::uint16_t>, 256> by_first{};
};

const TokenTable& token_table() {
  static const TokenTable table = [] {
    TokenTable t;
    for (const auto& row : rows_of(generated::kTokenFormats)) {
      if (row.size() < 2) continue;
      TokenFormat format{std::string(row[0]), {}};
      bool good = true;
      std::string_view pattern = row[1];
      // Parts are split at single spaces; two spaces in a row give an empty word, which names no
      // class and drops the row.
      while (good && !pattern.empty()) {
        const std::size_t blank = pattern.find(' ');
        if (auto part = parse_token_part(pattern.substr(0, blank))) format.parts.push_back(std::move(*part));
        else good = false;
        pattern.remove_prefix(blank == std::string_view::npos ? pattern.size() : blank + 1);
      }
      // A row that does not parse is left out; the tests read every row.
      if (!good || format.parts.empty()) continue;
      const auto index = static_cast<std::uint16_t>(t.formats.size());
      const TokenPart& first = format.parts.front();
      // A fixed first part is indexed under its first byte only, a class first part under every
      // member byte.
      for (int c = 0; c < 256; ++c) {
        if (first.text.empty() ? first.chars[c] : static_cast<unsigned char>(first.text.front()) == c) {
          t.by_first[c].push_back(index);
        }
      }
      t.formats.push_back(std::move(format));
    }
    return t;
  }();
  return table;
}

// Parts match in order and each class run is greedy with no backtracking, so a run that swallows
// bytes the next fixed part needs makes the format fail.
std::optional<std::size_t> token_end(std::string_view text, std::size_t p, const TokenFormat& format) {
  std::size_t i = p;
  for (const TokenPart& part : format.parts) {
    if (!part.text.empty()) {
      if (text.substr(i, part.text.size()) != part.text) return std::nullopt;
      i += part.text.size();
      continue;
    }
    const std::size_t from = i;
    while (i < text.size() && i - from < part.most && in(part.chars, text[i])) ++i;
    if (i - from < part.least) return std::nullopt;
  }
  // The token ends here: a longer run is some other thing.
  const TokenPart& last = format.parts.back();
  if (i < text.size()) {
    const char next = text[i];
    // A class last part followed by one more member means the run was longer than `most`; after a
    // fixed last part, any name character continues the word.
    if (last.text.empty() ? in(last.chars, next) : is_name(next)) return std::nullopt;
    // Any ASCII letter or digit after the token also rejects it, so a "hex{32}" match followed by
    // 'g' is refused.
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9')) return std::nullopt;
  }
  return i;
}

// ---- credential syntaxes -----------------------------------------------------------------

enum class Item : std::uint8_t { Text, Blank, Secret, Word, Name, Field, Port, Any, LineEnd };

// One element of a syntax: literal text, or a placeholder that consumes a run of the text.
struct SyntaxItem {
  Item kind;
  std::string text;    // Text: lower case, unless `exact`
  bool exact = false;  // an option ("-p", "-P"): its case counts
  bool quoted = false;  // Secret: only in quotes
};

// `ends` holds extra bytes that stop an unquoted secret; line_start comes from a leading '^';
// armed_bit is this syntax's position in SyntaxTable::armed.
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

// A pattern such as "mysql -p{secret}" becomes Text "mysql", Blank, Text "-p" (exact, as it starts
// with '-') and Secret; each space is one Blank item, '^' and '$' anchor to line start and end.
std::optional<Syntax> parse_syntax(std::string_view name, std::string_view pattern, std::string_view ends) {
  // Aggregate order: name, items, ends, then line_start false until a '^' is seen.
  Syntax syntax{std::string(name), {}, set_of(ends), false};
  if (pattern.starts_with('^')) {
    syntax.line_start = true;
    pattern.remove_prefix(1);
  }
  const bool line_end = pattern.ends_with('$');
  if (line_end) pattern.remove_suffix(1);
  std::string text;
  // Emits the gathered literal as one Text item, lowered unless it begins with '-', so matching
  // can compare it case-insensitively.
  const auto flush = [&] {
    if (!text.empty()) {
      const bool exact = text.front() == '-';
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
      else return std::nullopt;
      // "{quoted}" is a Secret item that only accepts a quoted value.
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
    secret = secret || syntax.items[k].kind == Item::Secret;
    if (syntax.items[k].kind == Item::Any && syntax.any == syntax.items.size()) syntax.any = k;
  }
  // A syntax without a Secret, or one that begins with a blank, is refused.
  if (!secret || syntax.items.empty() || syntax.items.front().kind == Item::Blank) return std::nullopt;
  // After {any}: a blank, the option's text and no second {any}.
  if (syntax.any < syntax.items.size()) {
    // For a pattern like "curl {any} -u {name}:{secret}", any=2 and items 3 and 4 are the Blank
    // and Text "-u" that armed_syntax_secret restarts from.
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

// Rows with fewer than two columns or an unparsable pattern are skipped; the third column, when
// present, supplies the `ends` bytes.
const SyntaxTable& syntax_table() {
  static const SyntaxTable table = [] {
    SyntaxTable t;
    for (const auto& row : rows_of(generated::kCredentialSyntaxes)) {
      if (row.size() < 2) continue;
      auto syntax = parse_syntax(row[0], row[1], row.size() > 2 ? row[2] : std::string_view());
      if (!syntax) continue;
      const auto index = static_cast<std::uint16_t>(t.syntaxes.size());
      if (syntax->any < syntax->items.size()) {
        // The armed mask is a uint64, so syntaxes with {any} beyond the 64th are left out.
        if (t.armed.size() == 64) continue;  // one bit each in a line's armed set
        syntax->armed_bit = static_cast<unsigned>(t.armed.size());
        t.armed.push_back(index);
      }
      const SyntaxItem& first = syntax->items.front();
      if (first.kind == Item::Text) {
        const auto c = static_cast<unsigned char>(first.text.front());
        t.by_first[c].push_back(index);
        // Matching ignores case for non-exact text, so the upper-case first letter gets the same
        // entry.
        if (!first.exact && c >= 'a' && c <= 'z') t.by_first[c - 'a' + 'A'].push_back(index);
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

// Compares case-insensitively against text already in lower case; false when the text runs out,
// with the first test keeping `text.size() - at` from wrapping.
bool text_at(std::string_view text, std::size_t at, std::string_view lower_text) {
  if (text.size() < at || text.size() - at < lower_text.size()) return false;
  for (std::size_t i = 0; i < lower_text.size(); ++i) {
    if (lower(text[at + i]) != lower_text[i]) return false;
  }
  return true;
}

// Matches one syntax's items against a text, keeping the last secret span found and whether its
// quote was left open.
class SyntaxMatch {
 public:
  SyntaxMatch(std::string_view text, const Syntax& syntax) : text_(text), syntax_(syntax) {}

  // Whether the items from `k` up to `stop` match at `i`.
  bool run(std::size_t k, std::size_t i, std::size_t stop) {
    const std::vector<SyntaxItem>& items = syntax_.items;
    const std::size_t n = text_.size();
    for (; k < stop; ++k) {
      const SyntaxItem& item = items[k];
      const std::size_t from = i;
      switch (item.kind) {
        case Item::Text: {
          // Exact items compare bytes as they are, so "-p" does not match "-P"; the rest go
          // through text_at.
          if (item.exact ? text_.substr(i, item.text.size()) != item.text : !text_at(text_, i, item.text)) return false;
          i += item.text.size();
          // A word ends where the text does ("zip", not "zipped"), unless a placeholder is glued
          // to it ("pass:{secret}").
          const bool glued = k + 1 < items.size() && items[k + 1].kind != Item::Any && items[k + 1].kind != Item::Blank &&
                             items[k + 1].kind != Item::LineEnd;
          // Only applies when the text ends in a name character; with "-p" glued to {secret},
          // "-pXYZ" still matches.
          if (!glued && is_name(item.text.back()) && i < n && is_name(text_[i])) return false;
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
          while (i < n && (is_name(text_[i]) || text_[i] == '.' || text_[i] == '@' || text_[i] == '\\')) ++i;
          if (i == from) return false;
          break;
        case Item::Field:
          while (i < n && !is_white(text_[i]) && text_[i] != ':') ++i;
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
          if (!secret(i, item.quoted)) return false;
          // A quote its line does not close: the secret ran to the line's end, and what the
          // syntax puts after it is cut off or on a later line.
          if (open_quote_) return true;
          break;
        case Item::Any:
          return false;  // armed syntaxes stop before it
      }
    }
    return true;
  }

  std::optional<SyntaxSecret> found;

 private:
  // Takes the secret at `i`, and moves `i` past it (and past its closing quote); only one in
  // quotes when `quoted`.
  bool secret(std::size_t& i, bool quoted) {
    const std::size_t n = text_.size();
    if (i >= n) return false;
    const char quote = text_[i];
    if (quoted && quote != '\'' && quote != '"') return false;
    if (quote == '\'' || quote == '"') {
      std::size_t end = i + 1;
      while (end < n && text_[end] != quote && !is_line_end(text_[end])) {
        end += (text_[end] == '\\' && end + 1 < n && !is_line_end(text_[end + 1])) ? 2 : 1;
      }
      // Empty quotes hold no secret.
      if (end == i + 1) return false;
      found = SyntaxSecret{i + 1, end};
      // When the line ends first, `i` stays at the line end and run stops there with success.
      open_quote_ = end >= n || text_[end] != quote;
      i = open_quote_ ? end : end + 1;
      return true;
    }
    if (quote == '-' || quote == '/' || quote == '+') return false;  // an option or a command, not a value
    std::size_t end = i;
    // An unquoted secret ends at whitespace, a quote, or a byte from the syntax's `ends` column.
    while (end < n && !is_white(text_[end]) && text_[end] != '"' && text_[end] != '\'' && !in(syntax_.ends, text_[end])) {
      ++end;
    }
    if (end == i) return false;
    found = SyntaxSecret{i, end};
    i = end;
    return true;
  }

  std::string_view text_;
  const Syntax& syntax_;
  bool open_quote_ = false;
};

// name_start comes from the caller; a syntax led by a name character is only tried where a name
// begins, so "xmysql" does not match "mysql".
std::optional<SyntaxSecret> try_syntax(std::string_view text, std::size_t p, const Syntax& syntax, bool line_start,
                                       bool name_start, std::uint64_t& armed) {
  if (syntax.line_start && !line_start) return std::nullopt;
  const SyntaxItem& first = syntax.items.front();
  if (first.kind == Item::Text && is_name(first.text.front()) && !name_start) return std::nullopt;
  SyntaxMatch match(text, syntax);
  // Items run only up to {any}, or to the end when there is none.
  if (!match.run(0, p, syntax.any)) return std::nullopt;
  if (syntax.any < syntax.items.size()) {
    // A matched head of an armed syntax only sets its bit; the secret comes later from
    // armed_syntax_secret.
    armed |= std::uint64_t{1} << syntax.armed_bit;
    return std::nullopt;
  }
  // after_fields is true for syntaxes that begin with a placeholder rather than text.
  if (match.found) match.found->after_fields = first.kind != Item::Text;
  return match.found;
}

// ---- the password's name in other languages ---------------------------------------------

// `text` (UTF-8) in normal form `form`; the text as it is when ICU refuses it.
std::string normalized(const std::string& text, const UNormalizer2* form) {
  // UTF-8 to UTF-16, normalize, back to UTF-8; any ICU error, including a too-small buffer,
  // returns the input unchanged.
  UErrorCode error = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes, so size()+1 is enough.
  std::u16string wide(text.size() + 1, u'\0');
  int32_t length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(), static_cast<int32_t>(text.size()),
                &error);
  if (U_FAILURE(error)) return text;
  std::u16string out(4 * static_cast<std::size_t>(length) + 4, u'\0');
  const int32_t out_length =
      unorm2_normalize(form, wide.data(), length, out.data(), static_cast<int32_t>(out.size()), &error);
  if (U_FAILURE(error)) return text;
  std::string utf8(4 * static_cast<std::size_t>(out_length) + 4, '\0');
  int32_t utf8_length = 0;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8_length, out.data(), out_length, &error);
  if (U_FAILURE(error)) return text;
  utf8.resize(static_cast<std::size_t>(utf8_length));
  return utf8;
}

// `text` in capitals as `locale` writes them ("" for the plain rules).
std::string upper(const std::string& text, const char* locale) {
  UErrorCode error = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open(locale, 0, &error);
  if (U_FAILURE(error)) return text;
  // A result that does not fit sets an ICU error, and the original text comes back.
  std::string out(3 * text.size() + 4, '\0');
  const int32_t length = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                              static_cast<int32_t>(text.size()), &error);
  ucasemap_close(map);
  if (U_FAILURE(error)) return text;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Byte length of the first UTF-8 character from its lead byte, clipped to the string; 'é' (lead
// 0xC3) gives 2.
std::size_t first_char_bytes(const std::string& text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(n, text.size());
}

// words keeps each accepted row; by_first keeps the spellings of words that are not plain names,
// under their first byte.
struct PasswordTable {
  std::vector<PasswordWord> words;
  std::array<std::vector<PasswordSpelling>, 256> by_first{};
};

const PasswordTable& password_table() {
  static const PasswordTable table = [] {
    PasswordTable t;
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
    const UNormalizer2* nfd = unorm2_getNFDInstance(&error);
    for (const auto& row : rows_of(generated::kPasswordWords)) {
      // Rows need a non-empty second column and "word" or "ending" in the third; a fourth column
      // of "everyday" sets the last flag.
      if (row.size() < 3 || row[1].empty() || (row[2] != "word" && row[2] != "ending")) continue;
      PasswordWord word{std::string(row[0]), std::string(row[1]), row[2] == "ending", row.size() > 3 && row[3] == "everyday"};
      // Words made only of name characters keep their entry in `words` but get no spellings here;
      // a space, as in "mot de passe", makes a word take this path.
      const bool ascii_name = std::all_of(word.word.begin(), word.word.end(), [](char c) { return is_name(c); });
      // If ICU could not supply the normalizers, words are still kept but no spellings are
      // entered.
      if (!ascii_name && U_SUCCESS(error)) {
        const std::string lower_word = normalized(word.word, nfc);
        const std::size_t first = first_char_bytes(lower_word);
        const std::string locale = word.language;
        // Four spellings: as listed in NFC, first character capitalized by the word's language,
        // all capitals by that language, and all capitals by the root rules.
        std::vector<std::string> cases = {lower_word, upper(lower_word.substr(0, first), locale.c_str()) + lower_word.substr(first),
                                          upper(lower_word, locale.c_str()), upper(lower_word, "")};
        for (const std::string& spelled : cases) {
          // Each spelling goes in both NFC and NFD, so composed and decomposed accents both match;
          // up to eight entries per word.
          for (const UNormalizer2* form : {nfc, nfd}) {
            std::string text = normalized(spelled, form);
            auto& list = t.by_first[static_cast<unsigned char>(text.front())];
            // A spelling already present from an earlier word keeps that word's ending flag.
            const bool known = std::any_of(list.begin(), list.end(), [&](const PasswordSpelling& s) { return s.text == text; });
            if (!known) list.push_back({std::move(text), word.ending});
          }
        }
      }
      t.words.push_back(std::move(word));
    }
    // The longest first: "mot de passe" before a shorter word it starts with.
    for (auto& list : t.by_first) {
      // Stable, so spellings of equal length keep table order.
      std::stable_sort(list.begin(), list.end(),
                       [](const PasswordSpelling& a, const PasswordSpelling& b) { return a.text.size() > b.text.size(); });
    }
    return t;
  }();
  return table;
}

}  // namespace

const std::vector<PasswordWord>& password_words() { return password_table().words; }

const std::vector<PasswordSpelling>& password_spellings_starting_with(unsigned char c) {
  return password_table().by_first[c];
}

std::vector<std::string> password_word_names() {
  std::vector<std::string> names;
  // Each name is the language field, a space, and the word.
  for (const PasswordWord& word : password_words()) names.push_back(word.language + " " + word.word);
  return names;
}

// The first format in table order that matches wins, not the longest one.
std::optional<std::size_t> known_token_end(std::string_view text, std::size_t p) {
  const TokenTable& table = token_table();
  if (p >= text.size()) return std::nullopt;
  for (const std::uint16_t index : table.by_first[static_cast<unsigned char>(text[p])]) {
    if (auto end = token_end(text, p, table.formats[index])) return end;
  }
  return std::nullopt;
}

// Reads only by_first, so syntaxes that start with a placeholder at line start play no part here.
bool may_start_credential_syntax(char c) {
  const SyntaxTable& table = syntax_table();
  return !table.by_first[static_cast<unsigned char>(c)].empty();
}

std::optional<SyntaxSecret> credential_syntax_secret(std::string_view text, std::size_t p, bool line_start,
                                                     bool name_start, std::uint64_t& armed) {
  const SyntaxTable& table = syntax_table();
  if (p >= text.size()) return std::nullopt;
  // Text-led syntaxes are tried first, then, at a line's start, the placeholder-led ones; `armed`
  // may gain bits even when nothing is returned.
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
  // The tail starts at the option's text, so `p` must follow a blank, the Blank item that came
  // after {any}.
  if (armed == 0 || p == 0 || p >= text.size() || !is_blank(text[p - 1])) return std::nullopt;
  const SyntaxTable& table = syntax_table();
  // Armed syntaxes are tried in bit order and the first that yields a secret wins; bits are never
  // cleared here.
  for (std::size_t bit = 0; bit < table.armed.size(); ++bit) {
    if ((armed & (std::uint64_t{1} << bit)) == 0) continue;
    const Syntax& syntax = table.syntaxes[table.armed[bit]];
    SyntaxMatch match(text, syntax);
    // From the option's text on: the blank before it stood before `p`.
    if (match.run(syntax.any + 2, p, syntax.items.size()) && match.found) return match.found;
  }
  return std::nullopt;
}

// Lists only the formats whose rows parsed, in table order.
std::vector<std::string> token_format_names() {
  std::vector<std::string> names;
  for (const TokenFormat& format : token_table().formats) names.push_back(format.name);
  return names;
}

// Lists only the syntaxes kept in the table, in table order.
std::vector<std::string> credential_syntax_names() {
  std::vector<std::string> names;
  for (const Syntax& syntax : syntax_table().syntaxes) names.push_back(syntax.name);
  return names;
}

}  // namespace tarvo::launcher::scrub_detail
