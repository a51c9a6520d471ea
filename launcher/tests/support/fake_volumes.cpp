/*
 * Serves a fixed mount table and per-mount-point space entries; exact mount-point queries go to
 * the map, while free space of any path goes to a ListedVolumes built from the same entries.
 */
#include "fake_volumes.hpp"

namespace tarvo::test {

namespace {

std::vector<launcher::ListedVolume> listed(const std::map<std::string, launcher::VolumeSpace>& spaces) {
  std::vector<launcher::ListedVolume> out;
  // Each space entry becomes a listed volume with its free and total bytes; a mount in the table
  // without a space entry is not listed.
  for (const auto& [mount, space] : spaces) out.push_back({mount, "", space.free_bytes, space.total_bytes});
  return out;
}

}  // namespace

TableVolumes::TableVolumes(std::vector<launcher::Mount> table, std::map<std::string, launcher::VolumeSpace> spaces)
    : table_(std::move(table)), spaces_(std::move(spaces)), by_prefix_(listed(spaces_)) {}

std::optional<launcher::VolumeSpace> TableVolumes::space(const std::string& mount_point) const {
  const auto it = spaces_.find(mount_point);
  if (it == spaces_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> TableVolumes::free_space(const std::filesystem::path& path) const {
  return by_prefix_.free_space(path);
}

}  // namespace tarvo::test
