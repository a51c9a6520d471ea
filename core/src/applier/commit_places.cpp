// Finding the player's files in places a new build needs, before the commit point.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>

#include "applier/commit_detail.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core::commit_detail {

namespace {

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
  // From the top down: below a place that is missing or deleted there is nothing to find, and
  // below a real folder a path names no link on its way.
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
    // A link where the build needs a folder is the player's: the moves would write through it
    // where no delete goes. One the build only lists as a folder is not gone through.
    if (S_ISLNK(st.st_mode)) {
      if (including_path && place.size() == path.size()) return {};
      return std::unexpected(players_link(full));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(in_the_way(full, refused_place::players_file));
    folders_seen_.insert(std::move(key));
  }
  return {};
}

Result<void> PlaceCheck::file_place(std::string_view path) {
  if (auto above = folders_down_to(path, false); !above) return above;
  const std::filesystem::path full = join_relative_path(install_, path);
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) {
    if (!only_folders_and_deleted(full, std::string(path), deleted_)) {
      return std::unexpected(in_the_way(full, refused_place::players_files));
    }
    return {};
  }
  // The build makes no links, so one here is the player's, whatever the old build listed.
  if (S_ISLNK(st.st_mode)) return std::unexpected(players_link(full));
  // Only a file the installed build has is replaced: anything else there is the player's.
  if (!installed_.has(install_, path, st)) return std::unexpected(in_the_way(full, refused_place::players_file));
  return {};
}

CoreError PlaceCheck::in_the_way(const std::filesystem::path& full, std::string_view reason) const {
  return players_place(full, unrecorded_repair_ ? refused_place::unrecorded : reason);
}

Result<void> PlaceCheck::folder_place(std::string_view path) { return folders_down_to(path, true); }

CoreError players_link(const std::filesystem::path& full) { return players_place(full, refused_place::link); }

Result<void> check_build_places(const std::filesystem::path& install, const std::filesystem::path& files,
                                const Manifest& manifest, const std::vector<std::string>& moves,
                                const std::unordered_set<std::string>& deleted, const InstalledFiles& installed,
                                bool unrecorded_repair) {
  PlaceCheck check(install, deleted, installed, unrecorded_repair);
  for (const std::string& path : moves) {
    if (auto valid = validate_relative_path(path); !valid) return valid;
    // A move an earlier run made has put the build's file in its place already.
    struct stat st {};
    if (::lstat(join_relative_path(files, path).c_str(), &st) != 0) continue;
    if (auto free = check.file_place(path); !free) return free;
  }
  for (const std::string& dir : manifest.dirs) {
    if (auto valid = validate_relative_path(dir); !valid) return valid;
    if (auto free = check.folder_place(dir); !free) return free;
  }
  return {};
}

void InstalledFiles::add(const std::string& path) {
  if (spelled_.insert(path).second) by_lower_[to_lower_unicode(path)].push_back(path);
}

bool InstalledFiles::has(const std::filesystem::path& install, std::string_view path, const struct stat& found) const {
  if (spelled_.contains(std::string(path))) return true;
  if (!S_ISREG(found.st_mode)) return false;
  const auto spellings = by_lower_.find(to_lower_unicode(path));
  if (spellings == by_lower_.end()) return false;
  return std::ranges::any_of(spellings->second, [&](const std::string& spelling) {
    struct stat st {};
    return ::lstat(join_relative_path(install, spelling).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           same_entry_beneath(install, spelling, path);
  });
}

InstalledFiles installed_files(const std::filesystem::path& install, const std::string& game) {
  InstalledFiles files;
  if (auto manifest = read_local_manifest(install); manifest && *manifest && (*manifest)->game_id == game) {
    for (const ManifestFile& file : (*manifest)->files) files.add(file.path);
  }
  // The state names the same build's files; it stands in for a manifest that cannot be read.
  if (auto state = read_install_state(install); state && *state && (*state)->game_id == game) {
    for (const auto& [path, stamp] : (*state)->stamps) files.add(path);
  }
  return files;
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

bool remove_empty_folders_at(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  platform::UniqueFd folder(fd);
  std::vector<std::string> names;
  const int copy = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
  if (DIR* stream = copy < 0 ? nullptr : ::fdopendir(copy)) {
    while (const dirent* e = ::readdir(stream)) {
      const std::string_view entry = e->d_name;
      if (entry != "." && entry != "..") names.emplace_back(entry);
    }
    ::closedir(stream);
  } else {
    if (copy >= 0) ::close(copy);
    return false;
  }
  for (const std::string& entry : names) {
    struct stat st {};
    if (::fstatat(folder.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || !remove_empty_folders_at(folder.get(), entry.c_str())) return false;
  }
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace tarvo::core::commit_detail
