#include "tarvo/core/channel.hpp"

namespace tarvo::core {

Result<ManifestPair> check_manifest_against_channel(const RemoteContext& context, std::string_view game,
                                                    const ChannelBuild& build, const TransferControl& control) {
  const FileRef& ref = build.manifest;
  // The path names its build, so a cached copy is fine: the size and hash refuse a wrong one.
  // Nothing longer than the signed size is read at all.
  auto fetched = context.source->fetch(ref.path, /*no_cache=*/false, control, [](std::int64_t) {}, ref.size);
  if (!fetched) {
    if (fetched.error().is(ErrorKind::Integrity)) return std::unexpected(CoreError::integrity(ref.path));
    return std::unexpected(std::move(fetched.error()));
  }
  // The buffer that is hashed is the one that is returned, not a copy.
  auto bytes = std::make_shared<const Bytes>(std::move(*fetched));

  // Nothing of an unproven manifest reaches the decompressor or the JSON reader.
  if (bytes->size() != ref.size) return std::unexpected(CoreError::integrity(ref.path));
  if (blake3(*bytes) != ref.hash) return std::unexpected(CoreError::integrity(ref.path));

  auto manifest = load_manifest(*bytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (manifest->game_id != game || manifest->build_id != build.build_id || manifest->platform != context.platform) {
    return std::unexpected(CoreError::integrity("manifest does not match the channel"));
  }
  return ManifestPair{std::make_shared<const Manifest>(std::move(*manifest)), std::move(bytes)};
}

}  // namespace tarvo::core
