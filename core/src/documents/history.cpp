/*
 * Loads the signed release history of a game's channel, reading a missing document as one with no
 * entries for the requested game and channel. clone_doc turns one history entry into a
 * ChannelBuild.
 */
#include "fetch_document.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

Result<HistoryDoc> load_history_doc(const RemoteContext& context, std::string_view game, std::string_view channel,
                                    const TransferControl& control) {
  // Both come from outside (the channel from the front-end); neither may shape a request path.
  if (auto ok = validate_id("game id", game); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = validate_id("channel", channel); !ok) return std::unexpected(std::move(ok.error()));
  auto bytes = fetch_document(context, history_doc_path(game, context.platform, channel), control);
  if (!bytes) {
    // A 404 gives a fresh document for the requested ids; any other fetch error is returned.
    if (is_not_found(bytes.error())) return HistoryDoc{1, std::string(game), std::string(channel), {}};
    return std::unexpected(std::move(bytes.error()));
  }
  auto doc = open_signed_document<HistoryDoc>(*bytes, context.keys);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The signed payload must name both the requested game and the requested channel.
  if (doc->game_id != game || doc->channel != channel) {
    return std::unexpected(CoreError::unverified("history document is for another game or channel"));
  }
  return doc;
}

// An entry without a manifest gives none; otherwise its fields are copied, with date becoming
// released_at.
std::optional<ChannelBuild> clone_doc(const HistoryEntry& entry) {
  if (!entry.manifest) return std::nullopt;
  ChannelBuild build;
  build.build_id = entry.build_id;
  build.version = entry.version;
  build.title = entry.title;
  build.manifest = *entry.manifest;
  build.released_at = entry.date;
  return build;
}

}  // namespace tarvo::core
