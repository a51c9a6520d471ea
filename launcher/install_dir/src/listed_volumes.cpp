// A mount table given as a list: the headless driver's stand-in for the machine's volumes.

#include <fmt/format.h>

#include "folder_text.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/launcher/install_dir/volumes.hpp"

namespace tarvo::launcher {

// Each listed volume becomes a mount of its own path. Device numbers count up from 1 in list
// order, so no two listed volumes share one.
std::vector<Mount> ListedVolumes::mounts() const {
  std::vector<Mount> table;
  table.reserve(volumes_.size());
  std::uint64_t device = 0;
  for (const ListedVolume& volume : volumes_) {
    table.push_back(Mount{volume.mount, "/", "listed", volume.mount, ++device, volume.label});
  }
  return table;
}

// Matches the mount text exactly, without resolving it. With duplicates, the first listed volume
// answers.
std::optional<VolumeSpace> ListedVolumes::space(const std::string& mount_point) const {
  for (const ListedVolume& volume : volumes_) {
    if (volume.mount == mount_point) return VolumeSpace{volume.free_bytes, volume.total_bytes};
  }
  return std::nullopt;
}

// Answers the free bytes of the volume whose resolved mount holds the resolved path and is
// longest. For /data/games/x with mounts / and /data, /data wins. Relative paths and relative
// mounts never match.
std::optional<std::uint64_t> ListedVolumes::free_space(const std::filesystem::path& path) const {
  if (!path.string().starts_with('/')) return std::nullopt;
  const std::string resolved = folder_text::resolve(path.string());
  const ListedVolume* holder = nullptr;
  std::size_t holder_length = 0;
  for (const ListedVolume& volume : volumes_) {
    if (!volume.mount.starts_with('/')) continue;
    const std::string mount = folder_text::resolve(volume.mount);
    // The comparison is strict, so an equally long later mount keeps the earlier volume.
    if (folder_text::within(resolved, mount) && (holder == nullptr || mount.size() > holder_length)) {
      holder = &volume;
      holder_length = mount.size();
    }
  }
  if (holder == nullptr) return std::nullopt;
  return holder->free_bytes;
}

// The input is a JSON array of volumes. On failure the answer is the parser's error text.
std::expected<std::vector<ListedVolume>, std::string> parse_listed_volumes(std::string_view text) {
  auto volumes = core::json::parse<std::vector<ListedVolume>>(text);
  if (!volumes) return std::unexpected(volumes.error().text());
  return std::move(*volumes);
}

// Reads at most core::kRecordFileLimit bytes. A parse error is prefixed with the file's path.
std::expected<std::vector<ListedVolume>, std::string> read_listed_volumes(const std::filesystem::path& file) {
  auto bytes = core::read_whole_file(file, core::kRecordFileLimit);
  if (!bytes) return std::unexpected(bytes.error().display());
  auto volumes = parse_listed_volumes(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!volumes) return std::unexpected(fmt::format("{}: {}", file.string(), volumes.error()));
  return volumes;
}

}  // namespace tarvo::launcher
