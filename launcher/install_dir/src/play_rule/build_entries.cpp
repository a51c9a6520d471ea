// The entries of the build, played: every level of every path, and every entry of every folder
// among them, whatever another account put there; judge_build_inside.
#include "inside_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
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
  std::ranges::sort(paths);
  seen_files.assign(build_paths.size(), std::nullopt);
  // Each folder's entries as listed, kept for the walk: a folder met again through a later path
  // is not listed again, and what it showed of each entry holds for every path through it.
  std::unordered_map<std::string, Listing> listings;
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
  if (!open.back().fd.ok()) return true;
  last_name_ = false;
  // Lists the folder open at `at` (`path`) once, for every level that holds it.
  const auto listed = [&](int at, const std::string& path) -> std::optional<Listing*> {
    const auto [kept, first] = listings.try_emplace(path);
    if (first && !holds_only_trusted(at, path, Refusal::InFolder, &kept->second)) return std::nullopt;
    return &kept->second;
  };
  if (!paths.empty()) {
    const auto entries = listed(folder_, "");
    if (!entries) return false;
    open.back().entries = *entries;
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
      if (!found.empty()) return false;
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
      const auto entries = listed(next.get(), folder_path);
      if (!entries) return false;
      std::string through = std::exchange(through_, std::string());
      push(std::move(folder_path), std::move(next), std::move(through));
      open.back().entries = *entries;
      start = slash + 1;
    }
  }
  return true;
}

// Whether the folder open at `at` (`relative` to the install folder, "" for itself) holds
// nothing that an account other than the player or root owns: what another account put in a
// folder the launcher writes into, or beside the program it runs, is never taken, open as the
// folder may have been. False with `found` set at the first such entry.
bool InsideWalk::holds_only_trusted(int at, const std::string& relative, Refusal beside, Listing* seen) {
  if (!listed_.insert(relative).second) return true;
  platform::UniqueFd folder(::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) return true;
  for (const std::string& name : platform::names_in_folder(folder.get()).value_or(std::vector<std::string>{})) {
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (st.st_uid != player_ && st.st_uid != 0) {
      std::string key = relative.empty() ? name : relative + "/" + name;
      const Refusal reason = is_used(key) ? Refusal::Used : beside;
      refuse(std::move(key), reason, folder.get(), name);
      return false;
    }
    if (seen != nullptr) seen->push_back({name, st});
  }
  if (seen != nullptr) std::ranges::sort(*seen, {}, &Listed::name);
  return true;
}

}  // namespace tarvo::launcher::folder_rule

namespace tarvo::launcher {

using folder_rule::InsideWalk;

InsideFindings judge_build_inside(int folder, const std::vector<std::string>& build_paths, OpenEntries open) {
  InsideWalk walk(folder, open, LevelUse::Runs);
  for (const std::string& path : build_paths) walk.uses(path);
  (void)walk.links_among(build_paths);
  return findings_of(walk);
}

}  // namespace tarvo::launcher
