/*
 * Fetches a game's signed news document; a 404 gives an empty NewsDoc for that game, other fetch
 * errors pass through, and a signed document must name the requested game.
 */
#include "fetch_document.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/news.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

Result<NewsDoc> load_news_doc(const RemoteContext& context, std::string_view game, const TransferControl& control) {
  // The id is validated before it forms the request path.
  if (auto ok = validate_id("game id", game); !ok) return std::unexpected(std::move(ok.error()));
  auto bytes = fetch_document(context, news_doc_path(game), control);
  if (!bytes) {
    if (is_not_found(bytes.error())) return NewsDoc{1, std::string(game), {}, {}};
    return std::unexpected(std::move(bytes.error()));
  }
  auto doc = open_signed_document<NewsDoc>(*bytes, context.keys);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->game_id != game) return std::unexpected(CoreError::unverified("news document is for another game"));
  return doc;
}

}  // namespace tarvo::core
