#include "tarvo/core/manifest.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "tarvo/core/paths.hpp"

namespace tarvo::core {

namespace {

CoreError invalid(std::string text) { return CoreError::invalid_data(std::move(text)); }

}  // namespace

bool chunking_accepted(const Chunking& c) {
  return c.algo == "fastcdc2020" && c.min >= 64 && c.min <= 1048576 && c.avg >= 256 && c.avg <= 4194304 &&
         c.max >= 1024 && c.max <= 16777216 && c.min <= c.avg && c.avg <= c.max;
}

std::string chunking_debug_text(const Chunking& c) {
  return fmt::format("Chunking {{ algo: {}, min: {}, avg: {}, max: {} }}", json::debug_quoted(c.algo), c.min, c.avg, c.max);
}

// The most a frame's announced size may make the decoder allocate up front; a larger document
// grows its buffer as it is decoded.
constexpr std::uint64_t kBelievedAnnouncement = std::uint64_t{16} << 20;

Result<std::vector<std::uint8_t>> read_zstd_limited(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(), &ZSTD_freeDStream);
  if (!stream) return std::unexpected(CoreError::invalid_data("zstd: could not allocate a decoder"));
  if (const std::size_t rc = ZSTD_initDStream(stream.get()); ZSTD_isError(rc)) {
    return std::unexpected(CoreError::invalid_data(fmt::format("zstd: {}", ZSTD_getErrorName(rc))));
  }
  // The decoder writes straight into the result's spare room, which grows geometrically, so a
  // large document is not copied chunk by chunk.
  std::vector<std::uint8_t> out;
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  // One byte past the limit is enough to know the document is too large.
  const std::uint64_t cap = limit + 1;
  std::size_t filled = 0;
  std::size_t last = 0;
  // A frame usually announces its size; use it to allocate once (decoding still checks it). The
  // announcement is a claim of the sender: believed up to kBelievedAnnouncement only, so a few
  // bytes that claim hundreds of MiB cannot make the decoder hold them before it decodes any.
  if (const unsigned long long announced = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
      announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR && announced > 0) {
    out.resize(static_cast<std::size_t>(std::min({std::uint64_t{announced}, cap, kBelievedAnnouncement})));
  }
  while (in.pos < in.size || last > 0) {
    if (filled >= cap) break;
    if (out.size() == filled) {
      const std::uint64_t grown = std::max<std::uint64_t>(ZSTD_DStreamOutSize(), out.size() * 2);
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, cap)));
    }
    ZSTD_outBuffer ob{out.data() + filled, out.size() - filled, 0};
    last = ZSTD_decompressStream(stream.get(), &ob, &in);
    filled += ob.pos;
    if (ZSTD_isError(last)) {
      return std::unexpected(CoreError::integrity(fmt::format("zstd: {}", ZSTD_getErrorName(last))));
    }
    if (ob.pos == 0 && in.pos == in.size) {
      // The decoder wants more input than there is.
      if (last > 0) return std::unexpected(CoreError::integrity("zstd: incomplete frame"));
      break;
    }
  }
  out.resize(filled);
  if (out.size() > limit) {
    return std::unexpected(CoreError::invalid_data(fmt::format("document larger than {} bytes", limit)));
  }
  return out;
}

Result<Manifest> load_manifest(std::span<const std::uint8_t> bytes) {
  auto decoded = read_zstd_limited(bytes, kManifestDecodeLimit);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  auto manifest = json::parse<Manifest>(text);
  if (!manifest) return std::unexpected(CoreError::invalid_data("JSON: " + manifest.error().text()));
  if (auto valid = validate_manifest(*manifest); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*manifest);
}

Result<void> validate_manifest(const Manifest& m) {
  if (m.schema != kManifestSchema) {
    return std::unexpected(invalid(fmt::format(
        "manifest schema {} is not supported (this launcher understands {}); update the launcher", m.schema,
        kManifestSchema)));
  }
  if (auto r = validate_id("game id", m.game_id); !r) return r;
  if (auto r = validate_build_id(m.build_id); !r) return r;
  if (!chunking_accepted(m.chunking)) {
    return std::unexpected(invalid(fmt::format("unsupported chunking settings {}", chunking_debug_text(m.chunking))));
  }
  for (const ManifestChunk& c : m.chunks) {
    if (c.size == 0 || c.size > m.chunking.max || c.stored == 0) {
      return std::unexpected(invalid(fmt::format("chunk {} has an invalid size", hex_display(c.id))));
    }
  }
  // Reserved up front: `seen` holds views into these strings, so they must never move.
  std::vector<std::string> lower_paths;
  lower_paths.reserve(m.files.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(m.files.size());
  std::uint64_t running_total = 0;
  for (const ManifestFile& f : m.files) {
    if (auto r = validate_relative_path(f.path); !r) return r;
    lower_paths.push_back(to_lower_unicode(f.path));
    if (!seen.insert(lower_paths.back()).second) {
      return std::unexpected(invalid(fmt::format("duplicate path '{}'", f.path)));
    }
    std::uint64_t chunk_total = 0;
    for (const std::uint32_t pos : f.chunks) {
      if (pos >= m.chunks.size()) return std::unexpected(invalid(fmt::format("'{}' references a missing chunk", f.path)));
      chunk_total += m.chunks[pos].size;
    }
    running_total += f.size;
    if (chunk_total != f.size) {
      return std::unexpected(invalid(fmt::format("'{}' chunk sizes do not add up to the file size", f.path)));
    }
  }
  if (running_total != m.total_size) return std::unexpected(invalid("totalSize does not match the files"));
  for (const std::string& d : m.dirs) {
    if (auto r = validate_relative_path(d); !r) return r;
  }
  // A path that is a file and also a folder (or holds one) can never be installed: the commit
  // would fail after its point of no return, and every later update the same way.
  {
    std::unordered_set<std::string> folders;
    const auto add_ancestors = [&](const std::string& lower) {
      for (std::size_t slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', slash + 1)) {
        folders.insert(lower.substr(0, slash));
      }
    };
    for (const std::string& lower : lower_paths) add_ancestors(lower);
    for (const std::string& d : m.dirs) {
      const std::string lower = to_lower_unicode(d);
      folders.insert(lower);
      add_ancestors(lower);
    }
    for (std::size_t i = 0; i < m.files.size(); ++i) {
      if (folders.contains(lower_paths[i])) {
        return std::unexpected(invalid(fmt::format("path '{}' is both a file and a folder", m.files[i].path)));
      }
    }
  }
  if (!m.launch.exe.empty() && find_launch_file(m, m.launch.exe) == nullptr) {
    return std::unexpected(invalid(fmt::format("launch exe '{}' is not part of the build", m.launch.exe)));
  }
  return {};
}

const ManifestFile* find_launch_file(const Manifest& m, std::string_view path) {
  const std::string wanted = to_lower_unicode(path);
  for (const ManifestFile& f : m.files) {
    if (to_lower_unicode(f.path) == wanted) return &f;
  }
  return nullptr;
}

}  // namespace tarvo::core
