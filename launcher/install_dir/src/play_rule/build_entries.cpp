// The entries of the build, played: every level of every path, and every entry of every folder
// among them, whatever another account put there; judge_build_inside.
#include "inside_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarvo/platform/folder_names.hpp"

namespace tarvo::launcher::folder_rule {

// Played: judges every level of `paths` (relative; the build's files and folders) as the jobs
// judge what they write, every player's link among them as one on the program's way, and every
// level behind one. Each folder, and each link, is met once for all the paths through it.
// False with `found` set at the first entry refused.
bool InsideWalk::links_among(const std::vector<std::string>& build_paths) {
  // Each path with its place among the build's, for what the walk saw of it.
  std::vector<std::pair<std::string_view, std::size_t>> paths;
  paths.reserve(build_paths.size());
  for (std::size_t i = 0; i < build_paths.size(); ++i) paths.emplace_back(build_paths[i], i);
  // A build hands its files, then its folders, each in order: its few ordered runs are merged, in
  // the order sorting them whole gives, at a fraction of its cost; sorted whole otherwise.
  std::vector<std::size_t> runs{0};
  for (std::size_t i = 1; i < paths.size() && runs.size() <= 16; ++i) {
    if (paths[i] < paths[i - 1]) runs.push_back(i);
  }
  if (runs.size() > 16) {
    std::ranges::sort(paths);
  } else {
    for (std::size_t run = 1; run < runs.size(); ++run) {
      const auto end = run + 1 < runs.size() ? paths.begin() + static_cast<std::ptrdiff_t>(runs[run + 1]) : paths.end();
      std::inplace_merge(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(runs[run]), end);
    }
  }
  seen_files.assign(build_paths.size(), std::nullopt);
  struct Level {
    std::string path;
    platform::UniqueFd fd;
    // The player's link it lies behind; empty inside the folder.
    std::string through;
    // The folder as its descriptor shows it, for judging its entries without asking again.
    struct stat seen {};
    // Its entries as listing it showed them; none when listing it showed nothing.
    Listing* entries = nullptr;
  };
  // The levels of the path at hand, open, from the install folder ("") down.
  std::vector<Level> open;
  const auto push = [&open](std::string path, platform::UniqueFd fd, std::string through) {
    open.push_back({std::move(path), std::move(fd), std::move(through)});
    if (::fstat(open.back().fd.get(), &open.back().seen) != 0) open.back().seen = {};
  };
  push("", platform::UniqueFd(::fcntl(folder_, F_DUPFD_CLOEXEC, 0)), "");
  if (!open.back().fd.ok()) {
    const int error = errno;
    return cannot_look("", error, folder_, "");
  }
  last_name_ = false;
  if (!paths.empty()) {
    open.back().entries = listing_of(folder_, "", Refusal::InFolder);
    if (open.back().entries == nullptr) return false;
  }
  for (const auto& [relative, place] : paths) {
    while (open.size() > 1 && !(relative.starts_with(open.back().path) &&
                                relative.size() > open.back().path.size() && relative[open.back().path.size()] == '/')) {
      open.pop_back();
    }
    std::size_t start = open.size() == 1 ? 0 : open.back().path.size() + 1;
    while (start < relative.size()) {
      std::size_t slash = relative.find('/', start);
      if (slash == std::string::npos) slash = relative.size();
      const std::string name(relative.substr(start, slash - start));
      if (name.empty() || name == "." || name == "..") break;
      const std::string_view path = relative.substr(0, slash);
      const Level& at = open.back();
      through_ = at.through;
      folder_seen_ = S_ISDIR(at.seen.st_mode) ? &at.seen : nullptr;
      Listed* seen = nullptr;
      if (at.entries != nullptr) {
        const auto found_in = std::ranges::lower_bound(*at.entries, name, {}, &Listed::name);
        if (found_in != at.entries->end() && found_in->name == name) seen = &*found_in;
      }
      platform::UniqueFd next = enter(at.fd.get(), name, path, false, seen);
      folder_seen_ = nullptr;
      if (found) return false;
      // What the listing showed of a path's last name, judged now, answers the quick file check;
      // a link is looked at there as the system follows it.
      if (slash == relative.size() && seen != nullptr && !S_ISLNK(seen->st.st_mode)) {
        seen_files[place] = core::SeenFile{S_ISREG(seen->st.st_mode), static_cast<std::uint64_t>(seen->st.st_size)};
      }
      if (!next.ok()) {
        through_.clear();
        break;
      }
      // A loader looks up names the build lacks (glibc-hwcaps/…, x86_64/…, a package folder
      // beside a module): whatever another account put in any folder of the build is refused.
      std::string folder_path(path);
      Listing* const entries = listing_of(next.get(), folder_path, Refusal::InFolder);
      if (entries == nullptr) return false;
      std::string through = std::exchange(through_, std::string());
      push(std::move(folder_path), std::move(next), std::move(through));
      open.back().entries = entries;
      start = slash + 1;
    }
  }
  return true;
}

// Played, in every_entry: whether the folder open at `at` (`relative`), which the player may not
// list (`error`), is one only root may change: root's, and nobody else may write to it by its
// bits or its ACL (a drive's lost+found, a cache a run as root left). Nothing can be planted in
// it, and the game cannot read it either: it passes unlisted. Never a level the launcher uses,
// nor for a player who is root: root's folder is then the player's own, which the game may read.
bool InsideWalk::only_root_changes(int at, const std::string& relative, int error) {
  if (!every_name_ || player_ == 0 || (error != EACCES && error != EPERM) || relative.empty() || is_used(relative)) {
    return false;
  }
  struct stat st {};
  if (::fstat(at, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
  return judge_.closed_by_itself(st, fmt::format("/proc/self/fd/{}", at).c_str());
}

// Whether the folder open at `at` (`relative` to the install folder, "" for itself) holds
// nothing that an account other than the player or root owns: what another account put in a
// folder the launcher writes into, or beside the program it runs, is never taken, open as the
// folder may have been. False with `found` set at the first such entry.
bool InsideWalk::holds_only_trusted(int at, const std::string& relative, Refusal beside, Listing* seen) {
  if (!listed_.insert(relative).second) return true;
  // A folder that cannot be listed may hold anything.
  platform::UniqueFd folder(::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) {
    const int error = errno;
    if (only_root_changes(at, relative, error)) return true;
    return cannot_look(relative, error, at, "");
  }
  auto names = platform::names_in_folder(folder.get());
  if (!names) {
    const int error = errno;
    return cannot_look(relative, error, at, "");
  }
  if (seen != nullptr) seen->reserve(names->size());
  for (std::string& name : *names) {
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (nothing_there(error)) continue;
      return cannot_look(relative.empty() ? name : relative + "/" + name, error, folder.get(), name);
    }
    if (st.st_uid != player_ && st.st_uid != 0) {
      std::string key = relative.empty() ? name : relative + "/" + name;
      const Refusal reason = is_used(key) ? Refusal::Used : beside;
      refuse(std::move(key), reason, folder.get(), name);
      return false;
    }
    // In the listing's order, by name: sorted as it is made.
    if (seen != nullptr) seen->push_back({std::move(name), st});
  }
  return true;
}

// The folder `relative` (open at `at`) listed, once: what links_among kept, or its listing now.
InsideWalk::Listing* InsideWalk::listing_of(int at, const std::string& relative, Refusal beside) {
  const auto [kept, first] = listings_.try_emplace(relative);
  if (first && !holds_only_trusted(at, relative, beside, &kept->second)) return nullptr;
  return &kept->second;
}

}  // namespace tarvo::launcher::folder_rule

namespace tarvo::launcher {

using folder_rule::InsideWalk;

InsideFindings judge_build_inside(int folder, const std::vector<std::string>& build_paths, OpenEntries open) {
  InsideWalk walk(folder, open, LevelUse::Runs);
  for (const std::string& path : build_paths) walk.uses(path);
  // The build's own paths first, a player's link among them followed as judged; then everything
  // else under the folder, where a loader or interpreter finds what the build does not list; then
  // the other names of what it found with more than one.
  if (walk.links_among(build_paths) && walk.every_entry()) (void)walk.names_inside();
  return findings_of(walk);
}

}  // namespace tarvo::launcher
