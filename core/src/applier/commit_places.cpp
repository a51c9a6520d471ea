// Finding the player's files in places a new build needs, before the commit point.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "applier/commit_detail.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/util.hpp"

namespace tarvo::core::commit_detail {

namespace {

constexpr std::string_view kHoldsPlayersFiles =
    "it holds files that are not part of the game; move them elsewhere and try again";
constexpr std::string_view kIsPlayersFile = "it is a file that is not part of the game; move it elsewhere and try again";

CoreError players_place(const std::filesystem::path& full, std::string_view reason) {
  return CoreError::io(io_op::replace, full, platform::OsError::without_code(std::string(reason)));
}

// The entries of a folder, without "." and ".."; empty when it cannot be listed.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) return names;
  while (const dirent* e = ::readdir(stream)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

// Whether the tree under `full` (game-folder path `path`) holds nothing but folders and files
// the commit deletes. Links are entries like files: never followed.
bool only_folders_and_deleted(const std::filesystem::path& full, const std::string& path,
                              const std::unordered_set<std::string>& deleted) {
  for (const std::string& name : entries_of(full)) {
    const std::filesystem::path child = full / name;
    const std::string child_path = path + "/" + name;
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      if (!only_folders_and_deleted(child, child_path, deleted)) return false;
    } else if (!deleted.contains(child_path)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<void> PlaceCheck::folders_down_to(std::string_view path, bool including_path) {
  // From the top down: below a place that is missing or deleted there is nothing to find.
  std::vector<std::string_view> places;
  for (std::size_t cut = path.find('/'); cut != std::string_view::npos; cut = path.find('/', cut + 1)) {
    places.push_back(path.substr(0, cut));
  }
  if (including_path) places.push_back(path);
  for (const std::string_view place : places) {
    std::string key(place);
    if (folders_seen_.contains(key)) continue;
    const std::filesystem::path full = join_relative_path(install_, place);
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return {};
    if (deleted_.contains(key)) return {};
    // A link to a folder is followed, as the moves will follow it.
    if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(players_place(full, kIsPlayersFile));
    folders_seen_.insert(std::move(key));
  }
  return {};
}

Result<void> PlaceCheck::file_place(std::string_view path) {
  if (auto above = folders_down_to(path, false); !above) return above;
  const std::filesystem::path full = join_relative_path(install_, path);
  struct stat st {};
  // A link here is replaced by the move, as a file is.
  if (::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (!only_folders_and_deleted(full, std::string(path), deleted_)) {
    return std::unexpected(players_place(full, kHoldsPlayersFiles));
  }
  return {};
}

Result<void> PlaceCheck::folder_place(std::string_view path) { return folders_down_to(path, true); }

Result<void> check_build_places(const std::filesystem::path& install, const Manifest& manifest,
                                const std::vector<std::string>& moves, const std::unordered_set<std::string>& deleted) {
  PlaceCheck check(install, deleted);
  for (const std::string& path : moves) {
    if (auto valid = validate_relative_path(path); !valid) return valid;
    if (auto free = check.file_place(path); !free) return free;
  }
  for (const std::string& dir : manifest.dirs) {
    if (auto valid = validate_relative_path(dir); !valid) return valid;
    if (auto free = check.folder_place(dir); !free) return free;
  }
  return {};
}

std::unordered_set<std::string> deleted_paths(const Manifest& manifest, const std::vector<std::string>& deletes) {
  std::unordered_set<std::string> files;
  for (const ManifestFile& file : manifest.files) files.insert(to_lower_unicode(file.path));
  std::unordered_set<std::string> deleted;
  for (const std::string& path : deletes) {
    if (!files.contains(to_lower_unicode(path))) deleted.insert(path);
  }
  return deleted;
}

bool remove_empty_folders(const std::filesystem::path& folder) {
  for (const std::string& name : entries_of(folder)) {
    const std::filesystem::path child = folder / name;
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) || !remove_empty_folders(child)) return false;
  }
  return ::rmdir(folder.c_str()) == 0;
}

}  // namespace tarvo::core::commit_detail
