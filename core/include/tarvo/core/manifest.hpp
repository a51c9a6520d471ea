#pragma once
// Build manifests: one build's files, chunks and launch settings, read from the bytes of a
// `manifest.json.zst`. A loaded manifest is never changed; it is shared read-only.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tarvo/core/digest.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/json.hpp"

namespace tarvo::core {

struct Launch {
  std::string exe;  // relative path of the game executable; empty means none
  std::vector<std::string> args;
  friend bool operator==(const Launch&, const Launch&) = default;
};

struct Chunking {
  std::string algo;
  std::uint32_t min = 0;
  std::uint32_t avg = 0;
  std::uint32_t max = 0;
  friend bool operator==(const Chunking&, const Chunking&) = default;
};

struct ManifestFile {
  std::string path;
  std::uint64_t size = 0;
  Digest hash;
  std::vector<std::uint32_t> chunks;  // positions in Manifest::chunks, in content order
  bool x = false;                     // executable
  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct ManifestChunk {
  Digest id;               // BLAKE3 of the decoded chunk
  std::uint32_t size = 0;  // decoded size
  std::uint32_t stored = 0;  // size of the zstd object on the server
  friend bool operator==(const ManifestChunk&, const ManifestChunk&) = default;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string game_id;
  std::string build_id;
  std::string version;
  std::string platform;
  std::string created_at;
  Launch launch;
  Chunking chunking;
  std::uint64_t total_size = 0;
  std::vector<ManifestFile> files;
  std::vector<std::string> dirs;
  std::vector<ManifestChunk> chunks;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

using ManifestPtr = std::shared_ptr<const Manifest>;

// The only format version this launcher reads.
inline constexpr std::uint32_t kManifestSchema = 1;
// Most decoded bytes a manifest may have.
inline constexpr std::uint64_t kManifestDecodeLimit = 268435456;

// `Chunking { algo: "fastcdc2020", min: 16384, avg: 65536, max: 262144 }`
std::string chunking_debug_text(const Chunking& c);

// Settings the chunker can reproduce: algo "fastcdc2020", 64 <= min <= 1 MiB,
// 256 <= avg <= 4 MiB, 1 KiB <= max <= 16 MiB and min <= avg <= max.
bool chunking_accepted(const Chunking& c);

// Decodes a zstd stream, refusing more than `limit` decoded bytes.
Result<std::vector<std::uint8_t>> read_zstd_limited(std::span<const std::uint8_t> bytes, std::uint64_t limit);

// Decodes, reads and validates the bytes of a manifest.json.zst.
Result<Manifest> load_manifest(std::span<const std::uint8_t> bytes);

// Every rule a manifest must pass before the engine uses it; the first failure is returned.
Result<void> validate_manifest(const Manifest& m);

// The first file whose path equals `path` when both are lower-cased.
const ManifestFile* find_launch_file(const Manifest& m, std::string_view path);

}  // namespace tarvo::core

namespace tarvo::core::json {

template <>
struct Record<Launch> {
  static constexpr std::string_view name = "Launch";
  static constexpr auto fields =
      std::make_tuple(field("exe", &Launch::exe), field_or_default("args", &Launch::args));
};

template <>
struct Record<Chunking> {
  static constexpr std::string_view name = "Chunking";
  static constexpr auto fields = std::make_tuple(field("algo", &Chunking::algo), field("min", &Chunking::min),
                                                 field("avg", &Chunking::avg), field("max", &Chunking::max));
};

template <>
struct Record<ManifestFile> {
  static constexpr std::string_view name = "ManifestFile";
  static constexpr auto fields =
      std::make_tuple(field("path", &ManifestFile::path), field("size", &ManifestFile::size),
                      field("hash", &ManifestFile::hash), field("chunks", &ManifestFile::chunks),
                      field_omit_default("x", &ManifestFile::x));
};

template <>
struct Record<ManifestChunk> {
  static constexpr std::string_view name = "ManifestChunk";
  static constexpr auto fields = std::make_tuple(field("id", &ManifestChunk::id), field("size", &ManifestChunk::size),
                                                 field("stored", &ManifestChunk::stored));
};

template <>
struct Record<Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::make_tuple(
      field("schema", &Manifest::schema), field("gameId", &Manifest::game_id), field("buildId", &Manifest::build_id),
      field("version", &Manifest::version), field("platform", &Manifest::platform),
      field("createdAt", &Manifest::created_at), field("launch", &Manifest::launch),
      field("chunking", &Manifest::chunking), field("totalSize", &Manifest::total_size),
      field("files", &Manifest::files), field_or_default("dirs", &Manifest::dirs), field("chunks", &Manifest::chunks));
};

}  // namespace tarvo::core::json
