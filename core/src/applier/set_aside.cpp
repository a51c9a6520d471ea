// Where a commit keeps the other names it sets aside, and what it kept: see AsidePlace.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "applier/commit_detail.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core::commit_detail {

namespace {

namespace fs = std::filesystem;

// In the state folder: one numbered folder per journal that set anything aside.
constexpr std::string_view kAsideFolder = "set-aside";
// In a journal's staging folder: the number of its folder below kAsideFolder.
constexpr std::string_view kAsideRecord = "set-aside";

// Where the names one journal set aside lie, from the game folder.
std::string aside_root(std::uint64_t number) {
  return std::string(kStateFolderName) + "/" + std::string(kAsideFolder) + "/" + std::to_string(number);
}

// The number the staging folder records for its journal's folder below kAsideFolder; 0 when none.
std::uint64_t recorded_number(const fs::path& staging) {
  auto bytes = read_whole_file(staging / kAsideRecord, 32);
  if (!bytes) return 0;
  const char* first = reinterpret_cast<const char*>(bytes->data());
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(first, first + bytes->size(), n);
  return error == std::errc() && end == first + bytes->size() ? n : 0;
}

// The folder `name` of the open folder `at`, made when missing with 0700 (what it keeps is the
// player's alone); never a link. `shown` is what an error names.
Result<platform::UniqueFd> private_folder_at(int at, const std::string& name, const fs::path& shown) {
  const bool made = ::mkdirat(at, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    return std::unexpected(CoreError::io(io_op::create_folder, shown, platform::OsError::last()));
  }
  platform::UniqueFd folder(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.ok()) return std::unexpected(CoreError::io(io_op::create_folder, shown, platform::OsError::last()));
  // The umask could take more.
  if (made && ::fchmod(folder.get(), 0700) != 0) {
    return std::unexpected(CoreError::io(io_op::create_folder, shown, platform::OsError::last()));
  }
  return folder;
}

}  // namespace

Result<std::string> AsidePlace::take(int from, const std::string& name, const std::string& path,
                                     std::vector<fs::path>& changed) {
  if (number_ == 0) {
    auto chosen = choose();
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    number_ = *chosen;
  }
  const std::string root = aside_root(number_);
  auto state = open_folder_beneath(install_, kStateFolderName, false);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->dir.ok()) return std::unexpected(players_link(join_relative_path(install_, state->link)));
  // Every level from the state folder down, each made as the player's alone.
  platform::UniqueFd at = std::move(state->dir);
  std::string reached(kStateFolderName);
  const std::size_t cut = path.rfind('/');
  std::string levels = std::string(kAsideFolder) + "/" + std::to_string(number_);
  if (cut != std::string::npos) levels += "/" + path.substr(0, cut);
  for (std::size_t start = 0; start <= levels.size();) {
    std::size_t slash = levels.find('/', start);
    if (slash == std::string::npos) slash = levels.size();
    const std::string level = levels.substr(start, slash - start);
    start = slash + 1;
    const std::string above = reached;
    reached += "/" + level;
    struct stat st {};
    const bool there = ::fstatat(at.get(), level.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    auto next = private_folder_at(at.get(), level, join_relative_path(install_, reached));
    if (!next) return std::unexpected(std::move(next.error()));
    if (!there) changed.push_back(join_relative_path(install_, above));
    at = std::move(*next);
  }
  // A name taken there already (the player's, or a second spelling of one on a disk that
  // folds case) is kept too: the next free one with a number behind it.
  for (int n = 1;; ++n) {
    const std::string kept = n == 1 ? name : name + "." + std::to_string(n);
    int moved = ::renameat2(from, name.c_str(), at.get(), kept.c_str(), RENAME_NOREPLACE);
    // A drive without the flag (exFAT): a name free a moment ago, where only this launcher,
    // which holds the folder's lock, puts anything.
    if (moved != 0 && errno == EINVAL) {
      struct stat st {};
      if (::fstatat(at.get(), kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        moved = ::renameat(from, name.c_str(), at.get(), kept.c_str());
      }
    }
    if (moved == 0) {
      changed.push_back(join_relative_path(install_, reached));
      const std::string_view folder =
          cut == std::string::npos ? std::string_view() : std::string_view(path).substr(0, cut);
      changed.push_back(folder.empty() ? install_ : join_relative_path(install_, folder));
      return root + "/" + (cut == std::string::npos ? kept : path.substr(0, cut) + "/" + kept);
    }
    if (errno != EEXIST) {
      return std::unexpected(
          CoreError::io(io_op::replace, join_relative_path(install_, path), platform::OsError::last()));
    }
  }
}

Result<std::uint64_t> AsidePlace::choose() const {
  if (const std::uint64_t recorded = recorded_number(staging_)) return recorded;
  const fs::path all = state_dir(install_) / kAsideFolder;
  std::uint64_t n = 1;
  for (;; ++n) {
    struct stat st {};
    if (::lstat((all / std::to_string(n)).c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      return std::unexpected(CoreError::io(io_op::inspect, all / std::to_string(n), platform::OsError::last()));
    }
  }
  if (auto saved = write_file_replace(staging_ / kAsideRecord, std::to_string(n), FileAccess::OwnerOnly); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return n;
}

std::vector<SetAside> names_set_aside(const fs::path& install, const fs::path& staging) {
  std::vector<SetAside> names;
  const std::uint64_t number = recorded_number(staging);
  if (number == 0) return names;
  const std::string root = aside_root(number);
  std::vector<std::string> pending = {std::string()};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const std::string relative = folder.empty() ? root : root + "/" + folder;
    auto opened = open_folder_beneath(install, relative, false);
    if (!opened || !opened->dir.ok()) continue;
    const auto entries = platform::names_in_folder(opened->dir.get());
    if (!entries) continue;
    for (const std::string& name : *entries) {
      struct stat st {};
      if (::fstatat(opened->dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string path = folder.empty() ? name : folder + "/" + name;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(path);
      } else {
        names.push_back({path, root + "/" + path});
      }
    }
  }
  std::ranges::sort(names, {}, &SetAside::path);
  return names;
}

}  // namespace tarvo::core::commit_detail
