#pragma once
// The game's news as the front-end's carousel shows it: the items of the signed news document
// whose publication window holds the present moment, pinned items first, each image made an
// absolute URL on the first download location.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/json.hpp"

namespace tarvo::launcher {

class Launcher;

// One news item as the front-end gets it; every key is written, absent values as null.
struct NewsView {
  std::string id;
  std::string tag;
  std::string title;
  std::string summary;
  std::string date;  // the item's text, unchanged
  // The first download location (a web address, trailing "/" removed), "/", the item's image
  // text unchanged; none without an image or without a web download location.
  std::optional<std::string> image_url;
  std::optional<std::string> url;
  bool pinned = false;
  bool operator==(const NewsView&) const = default;
};

// Fetches and verifies the game's news document, keeps the items current at the launcher
// clock's UTC reading (taken once: startsAt inclusive, endsAt exclusive, a bound that is not an
// RFC 3339 date-time ignored) and answers them pinned first, otherwise in document order. A
// failed fetch or verification answers the engine error's display text and no list. Runs on
// the command's blocking-pool thread; takes no launcher lock.
std::expected<std::vector<NewsView>, std::string> get_news_blocking(Launcher& launcher, std::string_view game);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::NewsView> {
  static constexpr std::string_view name = "NewsView";
  static constexpr auto fields = std::make_tuple(
      field("id", &launcher::NewsView::id), field("tag", &launcher::NewsView::tag),
      field("title", &launcher::NewsView::title), field("summary", &launcher::NewsView::summary),
      field("date", &launcher::NewsView::date), field("imageUrl", &launcher::NewsView::image_url),
      field("url", &launcher::NewsView::url), field("pinned", &launcher::NewsView::pinned));
};

}  // namespace tarvo::core::json
