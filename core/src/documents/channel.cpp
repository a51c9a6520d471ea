/*
 * Fetches a game channel's signed document and accepts it only after checks in order: the ids, a
 * size-capped fetch, the signature, the schema and the names in the payload, the manifest path,
 * and finally the sequence number against min_seq. check_channel_manifest_path holds the checks on
 * the payload and can be called on its own.
 */
#include <fmt/format.h>

#include "fetch_document.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

Result<ChannelDoc> load_channel_doc(const RemoteContext& context, std::string_view game, std::string_view channel,
                                    std::uint64_t min_seq, const TransferControl& control) {
  // Both ids are validated before they form the request path.
  if (auto ok = validate_id("game id", game); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = validate_id("channel", channel); !ok) return std::unexpected(std::move(ok.error()));
  // kMaxChannelDocument caps how many bytes the fetch reads.
  auto bytes = fetch_document(context, channel_doc_path(game, context.platform, channel), control, kMaxChannelDocument);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto doc = open_signed_document<ChannelDoc>(*bytes, context.keys);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Runs only after the signature holds, so every field it checks comes from the signed payload.
  if (auto ok = check_channel_manifest_path(*doc, game, context.platform, channel); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // A cache or a lagging mirror may still serve an earlier document; it must never take the
  // channel back. An equal number is the same document fetched again.
  if (doc->seq < min_seq) {
    // With min_seq 7, a document with seq 6 is refused here, while seq 7 passes.
    return std::unexpected(CoreError::unverified(fmt::format(
        "received an older channel document (seq {} < {}); try again in a minute", doc->seq, min_seq)));
  }
  return doc;
}

// A wrong schema is invalid data, a document naming another game or channel is unverified, and a
// bad build id returns validate_build_id's own error.
Result<void> check_channel_manifest_path(const ChannelDoc& doc, std::string_view game, std::string_view platform,
                                         std::string_view channel) {
  if (doc.schema != kChannelSchema) {
    return std::unexpected(CoreError::invalid_data(
        fmt::format("channel schema {} is not supported; update the launcher", doc.schema)));
  }
  if (doc.game_id != game || doc.channel != channel) {
    return std::unexpected(CoreError::unverified(fmt::format("document is for {}/{} but {}/{} was requested",
                                                             doc.game_id, doc.channel, game, channel)));
  }
  if (auto ok = validate_build_id(doc.build.build_id); !ok) return ok;
  // The path must equal the one derived from game, platform and build id, so the document can name
  // no other manifest path.
  if (doc.build.manifest.path != manifest_path(game, platform, doc.build.build_id)) {
    return std::unexpected(CoreError::invalid_data("channel points at an unexpected manifest path"));
  }
  return {};
}

}  // namespace tarvo::core
