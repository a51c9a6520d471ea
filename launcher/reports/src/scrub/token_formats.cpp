// Access tokens known by their documented form (reports/data/token_formats.tsv: prefix,
// alphabet and length): the table, read once on first use, and the match at a name's start.
// Called by the name rules and the scrubber's removal (a token glued to a name); any thread.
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

struct TokenPart {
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
  return part.least > 0 && part.least <= part.most;
}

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
    const auto named = named_class(word.substr(0, brace));
    if (!named) return std::nullopt;
    part.chars = *named;
  }
  if (!parse_count(brace >= word.size() ? std::string_view() : word.substr(brace), part)) return std::nullopt;
  return part;
}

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
    if (last.text.empty() ? in(last.chars, next) : is_name(next)) return std::nullopt;
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9')) return std::nullopt;
  }
  return i;
}

}  // namespace

std::optional<std::size_t> known_token_end(std::string_view text, std::size_t p) {
  const TokenTable& table = token_table();
  if (p >= text.size()) return std::nullopt;
  for (const std::uint16_t index : table.by_first[static_cast<unsigned char>(text[p])]) {
    if (auto end = token_end(text, p, table.formats[index])) return end;
  }
  return std::nullopt;
}

std::vector<std::string> token_format_names() {
  std::vector<std::string> names;
  for (const TokenFormat& format : token_table().formats) names.push_back(format.name);
  return names;
}

}  // namespace tarvo::launcher::scrub_detail
