#include "install_dir/folder_control.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tarvo::launcher {

// Another account that can change the folder can swap the game's executable, which Play then
// runs as the player. A folder the launcher is yet to make belongs to the player, so then the
// folder it is made in counts: a shared folder such as /tmp (sticky) is fine, a folder another
// account made there is not.
bool others_can_change_folder(std::string_view folder) {
  std::string level(folder);
  while (level.size() > 1 && level.ends_with('/')) level.pop_back();
  bool is_folder_itself = true;
  struct stat entry {};
  // The deepest level that exists, found as the write test finds it; "/" always does.
  while (::lstat(level.c_str(), &entry) != 0) {
    const std::size_t slash = level.rfind('/');
    level.resize(slash == 0 ? 1 : slash);
    is_folder_itself = false;
  }
  const uid_t player = ::geteuid();
  const auto trusted_owner = [&](uid_t owner) { return owner == player || (!is_folder_itself && owner == 0); };
  if (S_ISLNK(entry.st_mode) && !(entry.st_uid == player || entry.st_uid == 0)) return true;
  struct stat st {};
  if (::stat(level.c_str(), &st) != 0) return true;
  if (!trusted_owner(st.st_uid)) return true;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

}  // namespace tarvo::launcher
