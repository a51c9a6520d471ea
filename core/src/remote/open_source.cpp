#include <algorithm>

#include "tarvo/core/remote.hpp"

namespace tarvo::core {

namespace {

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length in bytes of the valid UTF-8 sequence that starts at `s[i]`, its code point in `out`;
// 0 when the bytes there are not a valid sequence.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t smallest = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    smallest = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    smallest = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// Start of the UTF-8 sequence that ends just before `end`, or `end` when none is valid there.
std::size_t sequence_before(std::string_view s, std::size_t end, char32_t& out) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t start = end - len;
    if (decode_at(s, start, out) == len) return start;
  }
  return end;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  char32_t cp = 0;
  while (begin < s.size()) {
    const std::size_t len = decode_at(s, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t start = sequence_before(s, end, cp);
    if (start == end || start < begin || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_http_url(std::string_view piece) {
  return piece.size() > 6 && (piece.starts_with("http://") || piece.starts_with("https://"));
}

}  // namespace

Result<DownloadSourcePtr> open_download_source(std::string_view locations, BandwidthLimiterPtr limiter,
                                               std::uint32_t attempts) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = locations.find(',', start);
    const std::string_view piece = trim_white_space(
        locations.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (pieces.empty()) return std::unexpected(CoreError::invalid_data("no download location configured"));

  if (std::ranges::all_of(pieces, is_http_url)) {
    auto source = build_http_client(std::move(pieces), std::move(limiter), std::max<std::uint32_t>(attempts, 1));
    if (!source) return std::unexpected(std::move(source.error()));
    return DownloadSourcePtr(std::move(*source));
  }
  if (pieces.size() == 1) {
    std::string_view folder = pieces.front();
    if (folder.size() > 6 && folder.starts_with("file://")) folder.remove_prefix(7);
    return DownloadSourcePtr(std::make_shared<LocalFolderSource>(std::filesystem::path(folder)));
  }
  return std::unexpected(CoreError::invalid_data("mirrors must all be http(s) URLs"));
}

}  // namespace tarvo::core
