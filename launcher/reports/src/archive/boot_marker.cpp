#include <cstdint>

#include "collect.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kMarker = "[TarvoBoot]";

// Decodes the code point at `i` of valid UTF-8 (a stray byte counts as itself) and its length.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto c = static_cast<unsigned char>(s[i]);
  const auto cont = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F) : 0;
  };
  if (c < 0x80 || i + 1 >= s.size()) {
    length = 1;
    return c;
  }
  if (c >= 0xC0 && c < 0xE0) {
    length = 2;
    return (static_cast<char32_t>(c & 0x1F) << 6) | cont(1);
  }
  if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) {
    length = 3;
    return (static_cast<char32_t>(c & 0x0F) << 12) | (cont(1) << 6) | cont(2);
  }
  if (c >= 0xF0 && i + 3 < s.size()) {
    length = 4;
    return (static_cast<char32_t>(c & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  }
  length = 1;
  return c;
}

// The White_Space property of the Unicode character database.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The marker of one line, when it has a non-empty stage.
std::optional<BootMarker> marker_of_line(std::string_view line) {
  const std::size_t at = line.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + kMarker.size());
  std::string stage;
  std::string t;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t length = 1;
    if (is_unicode_space(code_point_at(rest, i, length))) {
      i += length;
      continue;
    }
    const std::size_t start = i;
    while (i < rest.size() && !is_unicode_space(code_point_at(rest, i, length))) i += length;
    const std::string_view word = rest.substr(start, i - start);
    if (word.starts_with("t=")) {
      t = word.substr(2);
    } else if (word.starts_with("stage=")) {
      stage = word.substr(6);
    }
  }
  if (stage.empty()) return std::nullopt;
  return BootMarker{std::move(stage), std::move(t)};
}

}  // namespace

std::optional<BootMarker> read_boot_marker(std::string_view text) {
  std::size_t end = text.size();
  // A final line feed ends the last line; it does not start an empty one.
  if (!text.empty() && text.back() == '\n') --end;
  for (;;) {
    const std::size_t lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto marker = marker_of_line(line)) return marker;
    if (lf == std::string_view::npos) return std::nullopt;
    end = lf;
  }
}

}  // namespace tarvo::launcher
