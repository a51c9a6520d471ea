/*
 * Builds the relative storage paths for chunk objects, build manifests, channel and history
 * documents, content and news documents. Also parses media references back into a digest and an
 * extension.
 */
#include "tarvo/core/layout.hpp"

#include <fmt/format.h>

#include <array>

namespace tarvo::core {

std::string chunk_object_path(std::string_view game, const Digest& chunk_id) {
  const std::string hex = hex_display(chunk_id);
  // Chunks are fanned out by the first two hex characters: a digest whose hex starts "3f" lands
  // under chunks/3f/<hex>.zst.
  return fmt::format("games/{}/chunks/{}/{}.zst", game, std::string_view(hex).substr(0, 2), hex);
}

std::string manifest_path(std::string_view game, std::string_view platform, std::string_view build_id) {
  return fmt::format("games/{}/{}/builds/{}/manifest.json.zst", game, platform, build_id);
}

std::string channel_doc_path(std::string_view game, std::string_view platform, std::string_view channel) {
  return fmt::format("games/{}/{}/channels/{}.json", game, platform, channel);
}

std::string history_doc_path(std::string_view game, std::string_view platform, std::string_view channel) {
  return fmt::format("games/{}/{}/channels/{}.history.json", game, platform, channel);
}

std::string content_doc_path(std::string_view game) { return fmt::format("resource/{}/content.json", game); }

std::string news_doc_path(std::string_view game) { return fmt::format("resource/{}/news.json", game); }

// Accepts only "resource/<game>/media/" followed by 64 lowercase hex characters, a dot and one of
// five extensions; anything else gives nullopt.
std::optional<MediaRef> media_path(std::string_view game, std::string_view reference) {
  const std::string prefix = fmt::format("resource/{}/media/", game);
  if (!reference.starts_with(prefix)) return std::nullopt;
  const std::string_view name = reference.substr(prefix.size());
  // The first dot must sit at offset 64, which also guarantees the name is long enough for the
  // loop and for substr(65).
  if (name.find('.') != 64) return std::nullopt;
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = name[i];
    // Uppercase hex digits are refused.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  static constexpr std::array<std::string_view, 5> kExtensions = {"png", "jpg", "gif", "jpeg", "webp"};
  const std::string_view ext = name.substr(65);
  bool known = false;
  for (const auto e : kExtensions) known = known || e == ext;
  if (!known) return std::nullopt;
  auto digest = parse_digest_text(name.substr(0, 64));
  if (!digest) return std::nullopt;
  return MediaRef{*digest, ext};
}

}  // namespace tarvo::core
