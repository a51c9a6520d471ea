#include "folder_control.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tarvo::launcher {

namespace {

// Whether a folder with these owner and mode bits is closed to other accounts: its owner is
// the player, or root where `root_will_do`, and neither group nor others may write to it
// unless it is sticky (then they cannot rename or delete what others made in it).
bool closed(const struct stat& st, uid_t player, bool root_will_do) {
  if (st.st_uid != player && !(root_will_do && st.st_uid == 0)) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Calls `each` with "/a", "/a/b", ... of the absolute path text `path`, empty parts dropped,
// while it answers true; gives whether every call did.
template <class Each>
bool for_each_level(std::string_view path, Each&& each) {
  std::string level;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) {
      level.append("/").append(path.substr(start, slash - start));
      if (!each(level)) return false;
    }
    start = slash + 1;
  }
  return true;
}

}  // namespace

// Another account that can change the folder, or a folder or link above it, can swap the
// game's executable, which Play then runs as the player. A folder the launcher is yet to make
// belongs to the player, so then the folder it is made in counts: a shared folder such as
// /tmp (root's, sticky) is fine, a folder another account made there is not.
bool others_can_change_folder(std::string_view folder) {
  const uid_t player = ::geteuid();
  std::string deepest(folder);
  while (deepest.size() > 1 && deepest.ends_with('/')) deepest.pop_back();
  bool is_folder_itself = true;
  struct stat entry {};
  // The deepest level that exists, found as the write test finds it; "/" always does.
  while (::lstat(deepest.c_str(), &entry) != 0) {
    const std::size_t slash = deepest.rfind('/');
    deepest.resize(slash == 0 ? 1 : slash);
    is_folder_itself = false;
  }
  // A link on the way is as good as its owner: another account could point it elsewhere.
  const bool links_trusted = for_each_level(deepest, [&](const std::string& level) {
    struct stat st {};
    return ::lstat(level.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid == player || st.st_uid == 0;
  });
  if (!links_trusted) return true;
  // The folders themselves, links resolved: every one from "/" down.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(deepest.c_str(), nullptr), &std::free);
  if (!real) return true;
  const std::string_view real_path(real.get());
  struct stat root {};
  if (::stat("/", &root) != 0 || !closed(root, player, true)) return true;
  return !for_each_level(real_path, [&](const std::string& level) {
    struct stat st {};
    const bool last = level.size() == real_path.size();
    return ::lstat(level.c_str(), &st) == 0 && closed(st, player, !(last && is_folder_itself));
  });
}

}  // namespace tarvo::launcher
