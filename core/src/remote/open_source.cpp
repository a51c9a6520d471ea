#include <algorithm>

#include "tarvo/core/remote.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/core/utf8.hpp"

namespace tarvo::core {

namespace {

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
    // An attempts value of 0 is raised to 1.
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
