// Everything under the game's folder, at every depth, judged by the one rule, whether the build
// lists it or not: a loader or an interpreter finds what the build does not list (a library
// beside the build's, the game's own cache), and a folder the player made is no less the game's.
#include "inside_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::launcher::folder_rule {

bool InsideWalk::every_entry() {
  every_name_ = true;
  through_.clear();
  last_name_ = false;
  // Each folder to list by its path from the install folder and as its parent's listing showed
  // it: opened by path, one at a time, so a deep tree costs no descriptor per level, and found to
  // be that very folder. Behind a player's link the system follows the link on the way: whatever
  // it reaches must still be the folder judged there.
  struct ToList {
    std::string path;
    dev_t dev;
    ino_t ino;
    // The player's link or the mount inside it lies behind; empty in the folder itself.
    std::string through;
  };
  struct stat top {};
  if (::fstat(folder_, &top) != 0) {
    const int error = errno;
    return cannot_look("", error, folder_, "");
  }
  // Behind the links, after the folder itself: what the folder holds is closed first, and a
  // folder met again behind a link is not judged twice.
  std::vector<ToList> to_list;
  for (auto link = behind_.rbegin(); link != behind_.rend(); ++link) {
    to_list.push_back({link->path, link->dev, link->ino, link->through});
  }
  to_list.push_back({"", top.st_dev, top.st_ino, ""});
  std::set<std::pair<dev_t, ino_t>> walked;
  while (!to_list.empty()) {
    const ToList folder = std::move(to_list.back());
    to_list.pop_back();
    // A folder bound or linked in twice, or into itself, is walked once.
    if (!walked.emplace(folder.dev, folder.ino).second) continue;
    // What an entry of `folder` listed as `entry` lies behind: a folder mounted at it leads out of
    // the folder as a link does.
    const auto through_of = [&](int at, const std::string& name, const struct stat& entry, const std::string& path) {
      if (!folder.through.empty() || !S_ISDIR(entry.st_mode) || !mounted_inside(at, name, path)) return folder.through;
      mounts_.insert(path);
      return path;
    };
    // The folder's own link, the last name of its path, is followed: it was judged as followed.
    const bool link_itself = !folder.through.empty() && std::ranges::any_of(behind_, [&](const Behind& link) {
      return link.path == folder.path;
    });
    const auto open_folder = [&] {
      return folder.path.empty() ? ::fcntl(folder_, F_DUPFD_CLOEXEC, 0)
                                 : ::openat(folder_, folder.path.c_str(), link_itself ? kLookInto & ~O_NOFOLLOW : kLookInto);
    };
    // A folder of the build links_among listed and judged whole needs no look again: only the
    // folders below it are still to be listed.
    if (const auto kept = listings_.find(folder.path); kept != listings_.end() &&
                                                        std::ranges::all_of(kept->second, &Listed::judged)) {
      platform::UniqueFd at;
      for (const Listed& entry : kept->second) {
        if (!S_ISDIR(entry.st.st_mode)) continue;
        const std::string path = folder.path.empty() ? entry.name : folder.path + "/" + entry.name;
        if (!at.ok() && folder.through.empty()) at.reset(open_folder());
        const std::string through =
            at.ok() ? through_of(at.get(), entry.name, entry.st, path) : mounts_.contains(path) ? path : folder.through;
        if (found) return false;
        to_list.push_back({path, entry.st.st_dev, entry.st.st_ino, through});
      }
      continue;
    }
    platform::UniqueFd at(open_folder());
    through_ = folder.through;
    if (!at.ok()) {
      const int error = errno;
      // Gone since it was listed: nothing of it runs.
      if (nothing_there(error)) continue;
      return cannot_look(folder.path, error, folder_, folder.path);
    }
    struct stat seen {};
    if (::fstat(at.get(), &seen) != 0) {
      const int error = errno;
      return cannot_look(folder.path, error, folder_, folder.path);
    }
    // Another folder at its name now: what it holds was never judged by its own look.
    if (seen.st_dev != folder.dev || seen.st_ino != folder.ino) return cannot_look(folder.path, EAGAIN, folder_, folder.path);
    Listing* const entries = listing_of(at.get(), folder.path, Refusal::InFolder);
    if (entries == nullptr) return false;
    folder_seen_ = &seen;
    // One buffer for every entry's path: most entries are files whose path is never kept.
    std::string path = folder.path;
    if (!path.empty()) path += '/';
    const std::size_t stem = path.size();
    for (Listed& entry : *entries) {
      path.resize(stem);
      path += entry.name;
      through_ = entry.judged ? folder.through : through_of(at.get(), entry.name, entry.st, path);
      struct stat st {};
      if (found || !look(at.get(), entry.name, path, st, false, &entry)) {
        folder_seen_ = nullptr;
        return false;
      }
      if (S_ISDIR(st.st_mode)) to_list.push_back({path, st.st_dev, st.st_ino, mounts_.contains(path) ? path : through_});
    }
    folder_seen_ = nullptr;
  }
  through_.clear();
  return true;
}

}  // namespace tarvo::launcher::folder_rule
