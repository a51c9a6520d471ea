// The game's current news for the front-end's carousel.
#include "tarvo/launcher/update_check/news.hpp"

#include <algorithm>
#include <tuple>

#include "tarvo/core/news.hpp"
#include "tarvo/core/rfc3339.hpp"
#include "tarvo/launcher/app/launcher.hpp"

namespace tarvo::launcher {

namespace {

using Instant = std::tuple<std::int64_t, std::uint32_t>;

// The instant a bound names, or none when it is absent or not an RFC 3339 date-time (such a
// bound does not limit the item).
std::optional<Instant> bound(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto instant = core::parse_rfc3339_instant(*text);
  if (!instant) return std::nullopt;
  return Instant{instant->seconds, instant->nanoseconds};
}

// Images are served beside the documents on the first download location, when that is a web
// address; a local folder gives the front-end nothing it could load.
std::optional<std::string> image_base(const std::vector<std::string>& cdn) {
  if (cdn.empty()) return std::nullopt;
  std::string_view first = cdn.front();
  if (first.size() < 4 || !first.starts_with("http")) return std::nullopt;
  while (first.ends_with('/')) first.remove_suffix(1);
  return std::string(first);
}

}  // namespace

std::expected<std::vector<NewsView>, std::string> get_news_blocking(Launcher& launcher, std::string_view game) {
  const core::TransferControl cancel;
  auto doc = core::load_news_doc(launcher.docs, game, cancel);
  if (!doc) return std::unexpected(doc.error().display());

  const platform::SystemTime utc = launcher.clock.now_utc();
  const Instant now{utc.seconds, utc.nanoseconds};
  const std::optional<std::string> base = image_base(launcher.config.cdn);

  std::vector<NewsView> items;
  for (core::NewsItem& item : doc->items) {
    if (const auto starts = bound(item.starts_at); starts && *starts > now) continue;
    if (const auto ends = bound(item.ends_at); ends && now >= *ends) continue;
    std::optional<std::string> image_url;
    if (item.image && base) image_url = *base + "/" + *item.image;
    items.push_back(NewsView{std::move(item.id), std::move(item.tag), std::move(item.title), std::move(item.summary),
                             std::move(item.date), std::move(image_url), std::move(item.url), item.pinned});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const NewsView& a, const NewsView& b) { return a.pinned && !b.pinned; });
  return items;
}

}  // namespace tarvo::launcher
