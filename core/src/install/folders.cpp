/*
 * Builds the paths of the state folder inside a game folder and of its staging area beneath it,
 * and removes them: a link standing where the state folder should be, the whole staging area, or
 * one staging folder with its commit.json deleted before the rest.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

std::filesystem::path state_dir(const std::filesystem::path& install) { return install / kStateFolderName; }

std::filesystem::path staging_dir(const std::filesystem::path& install) { return state_dir(install) / "staging"; }

std::filesystem::path build_staging_dir(const std::filesystem::path& install, std::string_view build_id) {
  return staging_dir(install) / build_id;
}

Result<void> remove_state_dir_link(const std::filesystem::path& install) {
  const std::filesystem::path dir = state_dir(install);
  struct stat st {};
  // Only a link is removed; a missing entry or a real folder returns success untouched, and
  // tolerating ENOENT at unlink covers the entry vanishing after the lstat.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  if (::unlink(dir.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(CoreError::io(io_op::remove, dir, platform::OsError::last()));
  }
  return {};
}

Result<void> discard_staging(const std::filesystem::path& install) {
  return remove_tree_beneath(install, std::string(kStateFolderName) + "/staging");
}

Result<void> remove_staging_folder(const std::filesystem::path& install, const std::filesystem::path& staging) {
  const std::filesystem::path relative = staging.lexically_relative(install);
  const std::string text = relative.generic_string();
  // Every caller passes a folder of the game's own staging area; anything else is only removed
  // the ordinary way, which still never follows a link inside it.
  if (text.empty() || text == "." || text.starts_with("..")) {
    (void)::unlink((staging / "commit.json").c_str());
    return remove_tree(staging);
  }
  // The journal goes first, so a stop between the two steps leaves a staging folder without its
  // commit.json rather than a commit.json without its folder's contents.
  if (auto journal = remove_tree_beneath(install, text + "/commit.json"); !journal) return journal;
  return remove_tree_beneath(install, text);
}

}  // namespace tarvo::core
