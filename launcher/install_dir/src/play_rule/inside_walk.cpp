// The walk over the levels of the paths judged and over folders judged whole; judge_entries_inside.
#include "inside_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/platform/folder_names.hpp"

namespace tarvo::launcher::folder_rule {

// Whether `relative` names the folder lock's file in the state folder.
bool is_lock_file(std::string_view relative) {
  constexpr std::string_view kStateFolder = ".tarvo/";
  return relative.starts_with(kStateFolder) && relative.substr(kStateFolder.size()) == core::kLockFileName;
}

// Judges the entry at `relative` (names joined by "/"), each level of it on the way, a
// player's link among them as `use` says, and what the folders on the way hold that are judged
// whole. An entry that is not there ends the walk quietly. False with `found` set at the first
// entry refused.
bool InsideWalk::level_by_level(std::string_view relative, bool state_entry) {
  platform::UniqueFd at(::fcntl(folder_, F_DUPFD_CLOEXEC, 0));
  if (!at.ok()) {
    const int error = errno;
    return cannot_look("", error, folder_, "");
  }
  // Each path starts in the folder itself; a link met on one is nothing to the next.
  struct LinkPassed {
    std::string& through;
    ~LinkPassed() { through.clear(); }
  } passed{through_};
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string name(relative.substr(start, slash - start));
    const std::string_view path = relative.substr(0, slash);
    start = slash + 1;
    if (name.empty() || name == "." || name == "..") return true;
    last_name_ = start >= relative.size();
    platform::UniqueFd next = enter(at.get(), name, path, state_entry);
    if (found) return false;
    if (!next.ok()) return true;
    // Played, only the program's own folder: the one whose next name is the last.
    const bool holds_last = start < relative.size() && relative.find('/', start) == std::string_view::npos;
    if ((use_ == LevelUse::Writes || holds_last) && !holds_only_trusted(next.get(), std::string(path))) return false;
    at = std::move(next);
  }
  return true;
}

// Judges every entry below the folder `relative` names (a level of the install folder
// already judged), never following a link.
bool InsideWalk::whole_tree(const std::string& relative) {
  // Each folder with the mount inside it lies in ("" for none): what a mount holds is judged,
  // never changed.
  std::vector<std::pair<std::string, std::string>> to_list{{relative, mounts_.contains(relative) ? relative : through_}};
  while (!to_list.empty()) {
    const std::string listed = std::move(to_list.back().first);
    const std::string through = std::move(to_list.back().second);
    to_list.pop_back();
    platform::UniqueFd folder(::openat(folder_, listed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok()) {
      if (nothing_there(errno)) continue;
      const int error = errno;
      return cannot_look(listed, error, folder_, listed);
    }
    const auto names = platform::names_in_folder(folder.get());
    if (!names) {
      const int error = errno;
      return cannot_look(listed, error, folder_, listed);
    }
    for (const std::string& name : *names) {
      const std::string path = listed + "/" + name;
      through_ = through;
      // Looked at first as an entry of the folder: a folder mounted there is one the launcher
      // leaves as it is.
      struct stat st {};
      if (through_.empty() && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode) && mounted_inside(folder.get(), name, path)) {
        through_ = path;
        mounts_.insert(path);
      }
      if (found) return false;
      if (!look(folder.get(), name, path, st, true)) return false;
      if (S_ISDIR(st.st_mode)) to_list.push_back({path, through_});
    }
  }
  through_.clear();
  return true;
}

// Notes each level of `relative` as one the launcher uses, so that the folder holding it, when
// judged before it, names it as such.
void InsideWalk::uses(std::string_view relative) {
  // Asked only at a refusal: a build's paths are many, their levels more.
  used_.push_back(relative);
  used_sorted_ = false;
}

// Whether `key` is a level of a path the launcher uses.
bool InsideWalk::is_used(const std::string& key) {
  if (!used_sorted_) {
    std::ranges::sort(used_);
    used_sorted_ = true;
  }
  if (std::ranges::binary_search(used_, std::string_view(key))) return true;
  const std::string below = key + "/";
  const auto next = std::ranges::lower_bound(used_, std::string_view(below));
  return next != used_.end() && next->starts_with(below);
}

// Notes `key` as refused; `at` and `name` (empty for `at` itself) say where it really is.
void InsideWalk::refuse(std::string key, Refusal reason, int at, const std::string& name) {
  found = std::move(key);
  why = reason;
  if (through_.empty()) return;
  found_through = through_;
  found_through_mount = mounts_.contains(through_);
  found_real = real_path_of(at);
  if (!name.empty()) found_real += "/" + name;
}

bool InsideWalk::cannot_look(std::string key, int error, int at, const std::string& name) {
  refuse(std::move(key), Refusal::CannotLook, at, name);
  cause = error;
  return false;
}

bool InsideWalk::is_build_entry(const std::string& key) {
  if (!used_sorted_) {
    std::ranges::sort(used_);
    used_sorted_ = true;
  }
  return std::ranges::binary_search(used_, std::string_view(key));
}

// What `walk` found, handed out.
InsideFindings findings_of(InsideWalk& walk) {
  InsideFindings found;
  if (walk.found) {
    found.refused = std::move(walk.found);
    found.why = walk.why;
    found.cause = walk.cause;
    found.other_names = walk.other_names;
    if (!walk.found_through.empty()) {
      found.through_link = std::move(walk.found_through);
      found.real = std::move(walk.found_real);
      found.through_mount = walk.found_through_mount;
    }
  }
  found.open = std::move(walk.open_entries);
  found.handing_out = std::move(walk.handing_out);
  found.left_open = std::move(walk.left_open);
  found.seen_files = std::move(walk.seen_files);
  if (!found.refused && walk.reached.ok() && walk.reached_folder.ok()) {
    found.reached = std::move(walk.reached);
    found.reached_folder = std::move(walk.reached_folder);
  }
  return found;
}

}  // namespace tarvo::launcher::folder_rule

namespace tarvo::launcher {

using folder_rule::InsideWalk;

InsideFindings judge_entries_inside(int folder, const std::vector<std::string>& build_paths, OpenEntries open,
                                    bool state_folder, LevelUse use) {
  InsideWalk walk(folder, open, use);
  if (state_folder) walk.uses(".tarvo");
  for (const std::string& path : build_paths) walk.uses(path);
  const auto findings = [&] { return findings_of(walk); };
  // The state folder first: what it holds decides what the install takes as already there.
  if (state_folder && (!walk.level_by_level(".tarvo", true) || !walk.whole_tree(".tarvo"))) return findings();
  // The top folder is written into by every job; played, only when the program lies there.
  const bool top_judged =
      use == LevelUse::Writes ||
      std::ranges::any_of(build_paths, [](const std::string& path) { return path.find('/') == std::string::npos; });
  if (top_judged && !walk.holds_only_trusted(folder, "")) return findings();
  for (const std::string& path : build_paths) {
    if (!walk.level_by_level(path, false)) return findings();
  }
  return findings();
}

}  // namespace tarvo::launcher
