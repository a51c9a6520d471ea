#pragma once
// The news document: every news item of a game, in document order. Which items to show and in
// what order is the launcher's choice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/json.hpp"
#include "tarvo/core/signed.hpp"

namespace tarvo::core {

struct NewsItem {
  std::string id;
  std::string tag;
  std::string title;
  std::string summary;
  std::string date;  // display text, never parsed
  std::optional<std::string> image;
  std::optional<std::string> url;
  bool pinned = false;
  std::optional<std::string> starts_at;  // RFC 3339 text; the launcher reads it
  std::optional<std::string> ends_at;
  friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

struct NewsDoc {
  std::uint32_t schema = 0;
  std::string game_id;
  std::string updated_at;
  std::vector<NewsItem> items;
  friend bool operator==(const NewsDoc&, const NewsDoc&) = default;
};

// Fetches, verifies and reads the news of `game`. A missing document (HTTP 404) is empty news.
// Runs on any thread; blocks while fetching; setting `control`'s cancel flag ends it with
// Cancelled.
Result<NewsDoc> load_news_doc(const RemoteContext& context, std::string_view game, const TransferControl& control);

}  // namespace tarvo::core

namespace tarvo::core::json {

template <>
struct Record<NewsItem> {
  static constexpr std::string_view name = "NewsItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &NewsItem::id), field_omit_default("tag", &NewsItem::tag), field("title", &NewsItem::title),
      field_omit_default("summary", &NewsItem::summary), field("date", &NewsItem::date),
      field_omit_default("image", &NewsItem::image), field_omit_default("url", &NewsItem::url),
      field_omit_default("pinned", &NewsItem::pinned), field_omit_default("startsAt", &NewsItem::starts_at),
      field_omit_default("endsAt", &NewsItem::ends_at));
};

template <>
struct Record<NewsDoc> {
  static constexpr std::string_view name = "NewsDoc";
  static constexpr auto fields =
      std::make_tuple(field("schema", &NewsDoc::schema), field("gameId", &NewsDoc::game_id),
                      field("updatedAt", &NewsDoc::updated_at), field("items", &NewsDoc::items));
};

}  // namespace tarvo::core::json
