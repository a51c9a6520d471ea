#include <vector>

#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

Result<void> create_folder_durable(const std::filesystem::path& folder) {
  auto made = create_folder_levels(folder);
  if (!made) return std::unexpected(std::move(made.error()));
  // Each new level's entry lives in its parent: flushed there, it survives a power cut on file
  // systems without a journal, before any record names the folder. The parent is named the way
  // the level was made, so a link and ".." lead the flush where they led the creation.
  for (const std::filesystem::path& level : *made) {
    if (auto synced = sync_folder(level.parent_path().empty() ? "." : level.parent_path()); !synced) return synced;
  }
  return {};
}

}  // namespace tarvo::core
