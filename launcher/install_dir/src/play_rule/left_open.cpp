// What the player left open to others: closed where the drive keeps modes, whatever lies above;
// left to the mount only where it keeps none and others are shut out above; refused where it
// cannot be closed.
#include "inside_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::launcher::folder_rule {

// Judges the entry `name` of the open folder `at` (`path` relative to the install folder);
// false with `found` set when it is refused. `st` is the entry itself, not followed.
// `state_entry`: in the state folder, where a file others could change cannot be trusted
// whatever it holds now.
bool InsideWalk::look(int at, const std::string& name, std::string_view path, struct stat& st, bool state_entry,
                      Listed* listed) {
  if (listed != nullptr) {
    st = listed->st;
    if (std::exchange(listed->judged, true)) return true;
  } else if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !judged_.emplace(path).second) {
    return true;
  }
  if (S_ISLNK(st.st_mode) || (st.st_uid != player_ && st.st_uid != 0)) {
    if (judge_.closed_by_itself(st, nullptr)) return true;
    refuse(std::string(path), Refusal::Used, at, name);
    return false;
  }
  // Nothing for an ACL to add: without group write its mask lets no named entry write.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  const std::string key(path);
  // A file others may write to by its bits has no ACL to read, and no folder's search to judge:
  // it is held only once it is to be changed.
  const bool bits_decide = (st.st_mode & S_IWOTH) != 0 && !S_ISDIR(st.st_mode);
  platform::UniqueFd entry;
  std::string self;
  // Gone or swapped since: the entry judged is the one seen.
  const auto hold = [&] {
    entry.reset(::openat(at, name.c_str(), kLookAt));
    struct stat held {};
    if (!entry.ok() || ::fstat(entry.get(), &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino) {
      return false;
    }
    self = fmt::format("/proc/self/fd/{}", entry.get());
    return true;
  };
  if (!bits_decide) {
    if (!hold()) return true;
    if (judge_.closed_by_itself(st, self.c_str())) return true;
  }
  const char* const acl_path = bits_decide ? nullptr : self.c_str();
  // Behind a link the entry is outside the folder, however the player shares it: never closed,
  // and let pass only where others are shut out above it.
  if (!through_.empty()) {
    if (judge_.shut_out_above(st, acl_path, at, folder_seen_)) return true;
    refuse(key, Refusal::Used, at, name);
    return false;
  }
  // Open by the drive's mount, where no mode can close it: let pass, for a check of what it
  // holds before it runs.
  if (judge_.mount_decides(st, acl_path, at, folder_seen_)) {
    left_open.push_back(key);
    return true;
  }
  // A second name lies anywhere: its mode is not the launcher's to change.
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    refuse(key, Refusal::SecondName, at, name);
    return false;
  }
  // Nothing is read from the lock file, and the lock replaces one that others could open.
  const bool content_counts = state_entry && !S_ISDIR(st.st_mode) && !is_lock_file(key);
  if (st.st_uid == player_ && !content_counts) {
    if (bits_decide && !hold()) return true;
    if (settle_open(entry.get(), st, key)) return true;
  }
  refuse(key, Refusal::Used, at, name);
  return false;
}

// The player's entry that others may change, open (O_PATH) at `fd` and seen as `seen`: let
// pass with OpenEntries::Leave, else closed as the player may (group and others lose write
// permission, an ACL's mask with the group's) through the descriptor's own entry, so the
// inode judged and never what a name leads to now. Noted when it passes.
bool InsideWalk::settle_open(int fd, const struct stat& seen, const std::string& key) {
  if (open_ == OpenEntries::Close) {
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    struct stat st {};
    if (::chmod(self.c_str(), seen.st_mode & 07755) != 0 || ::fstat(fd, &st) != 0 ||
        !judge_.closed_by_itself(st, self.c_str())) {
      return false;
    }
  }
  open_entries.push_back(key);
  return true;
}

}  // namespace tarvo::launcher::folder_rule
