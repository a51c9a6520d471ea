// What the player left open to others: closed where the drive keeps modes, whatever lies above;
// left to the mount only where it keeps none and others are shut out above; refused where it
// cannot be closed.
#include "inside_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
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
  held_folder_.reset();
  if (listed != nullptr) {
    st = listed->st;
    if (std::exchange(listed->judged, true)) return true;
  } else if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (nothing_there(error)) return true;
    return cannot_look(std::string(path), error, at, name);
  } else if (!judged_.emplace(path).second) {
    return true;
  }
  if (S_ISLNK(st.st_mode) || (st.st_uid != player_ && st.st_uid != 0)) {
    if (judge_.closed_by_itself(st, nullptr)) return true;
    refuse(std::string(path), Refusal::Used, at, name);
    return false;
  }
  // The owner of a second name is its inode's: another account that may write any file of the
  // player's (one shared with a group) writes its code there and links it in under a name a
  // loader looks for. Only the build's own files are known to hold what the install wrote.
  if (every_name_ && S_ISREG(st.st_mode) && st.st_nlink > 1 && !is_build_entry(std::string(path))) {
    refuse(std::string(path), Refusal::HardLink, at, name);
    return false;
  }
  const bool folder = S_ISDIR(st.st_mode);
  const bool bits_open = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // Nothing for an ACL to add: without group write its mask lets no named entry write. A folder
  // may still hand what is made in it to others, which only its own look tells.
  if (!bits_open && !folder) return true;
  const std::string key(path);
  // A file others may write to by its bits has no ACL to read, and no folder's search to judge:
  // it is held only once it is to be changed.
  const bool bits_decide = (st.st_mode & S_IWOTH) != 0 && !folder;
  platform::UniqueFd entry;
  // A folder held and let pass is the one enter goes into: the very inode judged, not opened again.
  struct KeepHeld {
    platform::UniqueFd& entry;
    platform::UniqueFd& kept;
    const std::string& found;
    bool wanted;
    ~KeepHeld() {
      if (wanted && found.empty() && entry.ok()) kept = std::move(entry);
    }
  } keep_held{entry, held_folder_, found, folder && keep_held_};
  std::string self;
  // Gone or swapped since: the entry judged is the one seen. One that cannot be held is not seen.
  int hold_error = 0;
  const auto hold = [&] {
    entry.reset(::openat(at, name.c_str(), kLookAt));
    if (!entry.ok()) hold_error = nothing_there(errno) ? 0 : errno;
    struct stat held {};
    if (!entry.ok() || ::fstat(entry.get(), &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino) {
      entry.reset();
      return false;
    }
    self = fmt::format("/proc/self/fd/{}", entry.get());
    return true;
  };
  if (!bits_decide && !hold()) return hold_error == 0 || cannot_look(key, hold_error, at, name);
  const char* const acl_path = bits_decide ? nullptr : self.c_str();
  platform::OpenToOthers open = judge_.open_answer(st, acl_path, at, folder_seen_);
  if (!open.any()) return true;
  const bool hands_out = open.new_entries;
  // A file mounted here from elsewhere is told only now that it would be changed.
  if (through_.empty() && !folder && mounted_inside(at, name)) {
    through_ = key;
    mounts_.insert(key);
  }
  // Behind a link, or in a mount inside, the entry is outside the folder, however the player
  // shares it: judged by the same rule, never changed (nor probed), what a folder there hands out
  // included, and let pass only where others are shut out above it.
  if (!through_.empty()) {
    if (judge_.shut_out_above(st, acl_path, at, folder_seen_)) return true;
    refuse(key, open.itself ? Refusal::Open : Refusal::HandsOut, at, name);
    return false;
  }
  // Open by the drive's mount, where no mode can close it: let pass, for a check of what it
  // holds before it runs.
  if (!hands_out && judge_.mount_decides(st, acl_path, at, folder_seen_)) {
    left_open.push_back(key);
    return true;
  }
  // A second name lies anywhere: its mode is not the launcher's to change.
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    refuse(key, Refusal::SecondName, at, name);
    return false;
  }
  // Nothing is read from the lock file, and the lock replaces one that others could open.
  const bool content_counts = state_entry && !folder && !is_lock_file(key);
  if (st.st_uid == player_ && !content_counts) {
    if (bits_decide && !hold()) return hold_error == 0 || cannot_look(key, hold_error, at, name);
    if (settle_open(entry.get(), st, key, open.itself)) return true;
  }
  refuse(key, Refusal::Used, at, name);
  return false;
}

// The player's entry that others may change, open (O_PATH) at `fd` and seen as `seen`: let
// pass with OpenEntries::Leave, else closed as the player may (group and others lose write
// permission, an ACL's mask with the group's; a folder also loses what it hands its new entries:
// the set-group-id bit of a group others are in, and a default ACL that lets others write)
// through the descriptor's own entry, so the inode judged and never what a name leads to now.
// Noted when it passes.
bool InsideWalk::settle_open(int fd, const struct stat& seen, const std::string& key, bool open_itself) {
  if (open_ == OpenEntries::Close) {
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    mode_t mode = seen.st_mode & 07755;
    if (S_ISDIR(seen.st_mode) && (mode & S_ISGID) != 0 &&
        !platform::group_shut_to_others(seen.st_gid, seen.st_uid, player_)) {
      mode &= ~static_cast<mode_t>(S_ISGID);
    }
    struct stat st {};
    if (::chmod(self.c_str(), mode) != 0 || ::fstat(fd, &st) != 0) return false;
    if (judge_.open_answer(st, self.c_str(), -1).new_entries &&
        (!platform::remove_default_acl(self.c_str()) || ::fstat(fd, &st) != 0)) {
      return false;
    }
    if (judge_.open_answer(st, self.c_str(), -1).any()) return false;
  }
  (open_itself ? open_entries : handing_out).push_back(key);
  return true;
}

}  // namespace tarvo::launcher::folder_rule
