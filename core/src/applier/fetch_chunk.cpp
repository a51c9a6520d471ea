// Downloading one chunk and proving it is the chunk the manifest names.
#include <fmt/format.h>

#include "applier/detail.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/digest.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/log.hpp"

namespace tarvo::core {

Result<void> fetch_chunk_verified_into(DownloadSource& source, std::string_view game, const ManifestChunk& chunk,
                                       const TransferControl& control, ProgressState& progress, Bytes& out) {
  const std::string path = chunk_object_path(game, chunk.id);
  const ProgressDelta count = [&progress](std::int64_t delta) {
    progress_add(progress, ProgressCounter::DownloadDone, delta);
  };
  std::optional<CoreError> last;
  for (unsigned attempt = 1; attempt <= kChunkDownloadAttempts; ++attempt) {
    // The object can be no longer than the manifest says it is stored: a longer one is cut
    // off by the source as an integrity failure and downloaded again like a corrupt one.
    auto object = source.fetch(path, false, control, count, chunk.stored);
    if (object) {
      auto decoded = decode_chunk_into(*object, chunk.size, out);
      if (decoded && blake3(out) == chunk.id) return {};
      last = decoded ? CoreError::integrity(fmt::format("chunk {}", hex_display(chunk.id))) : std::move(decoded.error());
      // A rejected object does not count as downloaded, so a chunk that verifies in the end
      // counts its object once.
      progress_add(progress, ProgressCounter::DownloadDone, -static_cast<std::int64_t>(object->size()));
    } else if (object.error().is(ErrorKind::Integrity)) {
      // The source has already given back what it had counted of the refused object.
      last = std::move(object.error());
    } else {
      // Transport retries belong to the source; any other failure is final, a cancel included.
      return std::unexpected(std::move(object.error()));
    }
    if (attempt < kChunkDownloadAttempts) {
      log::warn(applier_detail::kLogTarget, "chunk {} failed verification, downloading again", hex_display(chunk.id));
    }
  }
  return std::unexpected(std::move(*last));
}

Result<Bytes> fetch_chunk_verified(DownloadSource& source, std::string_view game, const ManifestChunk& chunk,
                                   const TransferControl& control, ProgressState& progress) {
  Bytes out;
  if (auto fetched = fetch_chunk_verified_into(source, game, chunk, control, progress, out); !fetched) {
    return std::unexpected(std::move(fetched.error()));
  }
  return out;
}

}  // namespace tarvo::core
