// Uninstalling: only what the build put there goes; the player's own files stay.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"

namespace tarvo::core {

namespace {

std::size_t depth_of(std::string_view folder) { return 1 + static_cast<std::size_t>(std::ranges::count(folder, '/')); }

}  // namespace

Result<void> delete_install_files(const std::filesystem::path& install) {
  auto manifest = read_local_manifest(install);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  if (*manifest) {
    // Folders spelled exactly as the build spells them; ancestors of `dirs` entries are not
    // added, so a folder only the player's files need is never tried.
    std::set<std::string> folders;
    for (const ManifestFile& file : (*manifest)->files) {
      if (auto removed = remove_file_retrying(join_relative_path(install, file.path), kRetryBudget); !removed) {
        return removed;
      }
      for (std::size_t cut = file.path.rfind('/'); cut != std::string::npos && cut > 0;
           cut = file.path.rfind('/', cut - 1)) {
        folders.insert(file.path.substr(0, cut));
      }
    }
    folders.insert((*manifest)->dirs.begin(), (*manifest)->dirs.end());

    std::vector<std::string> deepest_first(folders.begin(), folders.end());
    std::ranges::stable_sort(deepest_first, std::ranges::greater{}, depth_of);
    for (const std::string& folder : deepest_first) {
      // Only an empty folder goes; one that still holds anything is the player's business.
      ::rmdir(join_relative_path(install, folder).c_str());
    }
  }

  const std::filesystem::path state = state_dir(install);
  struct stat st {};
  if (::lstat(state.c_str(), &st) == 0) {
    if (auto removed = remove_tree(state); !removed) {
      return std::unexpected(CoreError::io(io_op::remove, state, removed.error().os_error()));
    }
  }
  ::rmdir(install.c_str());
  return {};
}

}  // namespace tarvo::core
