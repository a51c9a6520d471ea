#pragma once
// The channel document: the build a release channel offers now, and the check that binds that
// build's (unsigned) manifest to the signed document by size and BLAKE3 hash.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarvo/core/digest.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/core/signed.hpp"

namespace tarvo::core {

// A file on the download server, named by a signed document: path, exact size and BLAKE3.
struct FileRef {
  std::string path;
  std::uint64_t size = 0;
  Digest hash;
  friend bool operator==(const FileRef&, const FileRef&) = default;
};

struct ChannelBuild {
  std::string build_id;
  std::string version;
  std::string title;
  FileRef manifest;
  std::uint64_t total_size = 0;   // announced only; never compared with the manifest
  std::uint64_t stored_size = 0;  // announced only
  std::string released_at;
  friend bool operator==(const ChannelBuild&, const ChannelBuild&) = default;
};

struct Maintenance {
  std::string message;
  std::optional<std::string> ends_at;
  friend bool operator==(const Maintenance&, const Maintenance&) = default;
};

struct Notice {
  std::string level;
  std::string message;
  std::optional<std::string> url;
  friend bool operator==(const Notice&, const Notice&) = default;
};

struct ChannelDoc {
  std::uint32_t schema = 0;
  std::string game_id;
  std::string channel;
  std::uint64_t seq = 0;
  std::string updated_at;
  ChannelBuild build;
  bool required = false;
  std::optional<Maintenance> maintenance;
  std::optional<Notice> notice;
  friend bool operator==(const ChannelDoc&, const ChannelDoc&) = default;
};

// The only channel document format this launcher reads.
inline constexpr std::uint32_t kChannelSchema = 1;

// Largest channel document read. One names a build and carries a notice or two: a few
// kilobytes. A longer answer is not one, and is refused as soon as it passes this (Integrity),
// so that a server cannot feed a check or a channel switch hundreds of megabytes.
inline constexpr std::uint64_t kMaxChannelDocument = 1'048'576;

// Fetches, verifies and checks the channel document of `game`/`channel`, refusing one whose
// `seq` is below `min_seq` (the highest the launcher accepted before; 0 accepts any).
// A document longer than kMaxChannelDocument fails with Integrity "{} is larger than the
// expected {} bytes".
// Runs on the launcher's update-check or job thread and blocks while the fetch runs; setting
// `control`'s cancel flag ends it with Cancelled.
Result<ChannelDoc> load_channel_doc(const RemoteContext& context, std::string_view game, std::string_view channel,
                                    std::uint64_t min_seq, const TransferControl& control);

// The checks a verified channel document must pass for this request: schema, game and channel,
// build id, and the exact manifest path the layout gives. Called by load_channel_doc.
Result<void> check_channel_manifest_path(const ChannelDoc& doc, std::string_view game, std::string_view platform,
                                         std::string_view channel);

// A build's manifest as checked against its signed reference: the decoded manifest and the
// fetched bytes themselves (still compressed), both shared read-only.
struct ManifestPair {
  ManifestPtr manifest;
  std::shared_ptr<const Bytes> bytes;
};

// Fetches the manifest that `build` names, proves its size and BLAKE3 hash before decoding it,
// then proves it describes `game`, the build and the context's platform. The returned bytes are
// the buffer that was hashed. Runs on the update-check or job thread; blocks while fetching.
Result<ManifestPair> check_manifest_against_channel(const RemoteContext& context, std::string_view game,
                                                    const ChannelBuild& build, const TransferControl& control);

}  // namespace tarvo::core

namespace tarvo::core::json {

template <>
struct Record<FileRef> {
  static constexpr std::string_view name = "FileRef";
  static constexpr auto fields =
      std::make_tuple(field("path", &FileRef::path), field("size", &FileRef::size), field("hash", &FileRef::hash));
};

template <>
struct Record<ChannelBuild> {
  static constexpr std::string_view name = "ChannelBuild";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &ChannelBuild::build_id), field("version", &ChannelBuild::version),
      field_omit_default("title", &ChannelBuild::title), field("manifest", &ChannelBuild::manifest),
      field("totalSize", &ChannelBuild::total_size), field("storedSize", &ChannelBuild::stored_size),
      field("releasedAt", &ChannelBuild::released_at));
};

template <>
struct Record<Maintenance> {
  static constexpr std::string_view name = "Maintenance";
  static constexpr auto fields =
      std::make_tuple(field("message", &Maintenance::message), field_omit_default("endsAt", &Maintenance::ends_at));
};

template <>
struct Record<Notice> {
  static constexpr std::string_view name = "Notice";
  static constexpr auto fields = std::make_tuple(field("level", &Notice::level), field("message", &Notice::message),
                                                 field_omit_default("url", &Notice::url));
};

template <>
struct Record<ChannelDoc> {
  static constexpr std::string_view name = "ChannelDoc";
  static constexpr auto fields = std::make_tuple(
      field("schema", &ChannelDoc::schema), field("gameId", &ChannelDoc::game_id),
      field("channel", &ChannelDoc::channel), field("seq", &ChannelDoc::seq),
      field("updatedAt", &ChannelDoc::updated_at), field("build", &ChannelDoc::build),
      field("required", &ChannelDoc::required), field_omit_default("maintenance", &ChannelDoc::maintenance),
      field_omit_default("notice", &ChannelDoc::notice));
};

}  // namespace tarvo::core::json
