#pragma once
// The download server's fixed path templates: the one place that names server paths.
// The builders insert their arguments unchanged; ids are validated where they enter.

#include <optional>
#include <string>
#include <string_view>

#include "tarvo/core/digest.hpp"

namespace tarvo::core {

// "games/{game}/chunks/{xx}/{hash}.zst"
std::string chunk_object_path(std::string_view game, const Digest& chunk_id);
// "games/{game}/{platform}/builds/{buildId}/manifest.json.zst"
std::string manifest_path(std::string_view game, std::string_view platform, std::string_view build_id);
// "games/{game}/{platform}/channels/{channel}.json"
std::string channel_doc_path(std::string_view game, std::string_view platform, std::string_view channel);
// "games/{game}/{platform}/channels/{channel}.history.json"
std::string history_doc_path(std::string_view game, std::string_view platform, std::string_view channel);
// "resource/{game}/content.json"
std::string content_doc_path(std::string_view game);
// "resource/{game}/news.json"
std::string news_doc_path(std::string_view game);

struct MediaRef {
  Digest digest;              // BLAKE3 of the image file, as written in its name
  std::string_view extension;  // "png", "jpg", "jpeg", "gif" or "webp"; a view into the reference
};

// Reads "resource/{game}/media/<64 lower-case hex>.<ext>"; none for anything else.
std::optional<MediaRef> media_path(std::string_view game, std::string_view reference);

}  // namespace tarvo::core
