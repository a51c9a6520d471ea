#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

Result<void> create_folder_durable(const std::filesystem::path& folder) {
  // The levels that are missing, deepest first.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path level = folder.lexically_normal(); !level.empty();) {
    if (level.filename().empty()) level = level.parent_path();  // a trailing separator
    struct stat st {};
    if (::stat(level.c_str(), &st) == 0) break;
    missing.push_back(level);
    const std::filesystem::path up = level.parent_path();
    if (up == level) break;
    level = up;
  }
  if (auto made = create_folder(folder); !made) return made;
  // Each new level's entry lives in its parent: flushed there, it survives a power cut on file
  // systems without a journal, before any record names the folder.
  for (const std::filesystem::path& level : missing) {
    if (auto synced = sync_folder(level.parent_path().empty() ? "." : level.parent_path()); !synced) return synced;
  }
  return {};
}

}  // namespace tarvo::core
