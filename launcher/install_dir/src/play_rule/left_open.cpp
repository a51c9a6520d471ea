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

#include "tarvo/core/log.hpp"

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
  // loader looks for. Only the build's own files are known to hold what the install wrote; any
  // other is refused once the whole folder is walked, unless each of its names was met inside.
  // The copies a commit kept of the player's (`.tarvo/set-aside`) are neither run nor read, in
  // folders only the launcher makes: their other names are no way in, and a file of its own for
  // each name would take their room twice over, or refuse Play on a full drive.
  if (every_name_ && S_ISREG(st.st_mode) && st.st_nlink > 1 && !is_build_entry(std::string(path)) &&
      !path.starts_with(".tarvo/set-aside/")) {
    // Behind a player's link, or in a mount inside, every name of it lies outside the folder:
    // nothing met later clears it, and nothing there is the launcher's to change. Refused as met,
    // before its mode is looked at: taking write permission from others on it would change its
    // other name's too, and leave what another account may have written there.
    if (!through_.empty()) {
      refuse(std::string(path), Refusal::HardLink, at, name);
      other_names = st.st_nlink - 1;
      return false;
    }
    // The launcher's own state (a backup of the whole folder made with `cp -al` names it twice)
    // is its to replace, never the player's to delete. Nothing is read from the lock file, and a
    // lock another process holds on it must stay where it is.
    if (path.starts_with(".tarvo/") && !is_lock_file(path) && st.st_uid == player_) {
      if (own_state_file(at, name, st)) return true;
      refuse(std::string(path), Refusal::HardLink, at, name);
      other_names = st.st_nlink - 1;
      return false;
    }
    if (!is_lock_file(path)) second_named_.push_back({std::string(path), st.st_dev, st.st_ino, st.st_nlink});
  }
  if (S_ISREG(st.st_mode) && st.st_nlink > 1 && through_.empty()) ++names_met_[{st.st_dev, st.st_ino}];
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
    const std::optional<std::string>& found;
    bool wanted;
    ~KeepHeld() {
      if (wanted && !found && entry.ok()) kept = std::move(entry);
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
  if (through_.empty() && !folder && mounted_inside(at, name, key)) {
    through_ = key;
    mounts_.insert(key);
  }
  if (found) return false;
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

// Played, after every_entry: refuses the first file with a second name, no file of the build,
// that has a name the walk did not meet inside the folder.
bool InsideWalk::names_inside() {
  through_.clear();
  for (const SecondNamed& file : second_named_) {
    const auto met = names_met_.find({file.dev, file.ino});
    if (met != names_met_.end() && met->second >= file.names) continue;
    refuse(file.path, Refusal::HardLink, -1, "");
    other_names = file.names - 1;
    return false;
  }
  return true;
}

// Gives the launcher's own file `name` in `at` a file of its own: a copy written beside it as
// the player's alone, flushed, and renamed over it, only while the name still leads to the file
// judged. The other name keeps the old file.
bool InsideWalk::own_state_file(int at, const std::string& name, const struct stat& seen) {
  const platform::UniqueFd from(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!from.ok() || ::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.st_dev ||
      st.st_ino != seen.st_ino) {
    return false;
  }
  // The name write_file_replace gives its own copies, so a copy left by a kill goes as theirs do.
  const std::string copy = fmt::format("{}.tmp{}", name, ::getpid());
  platform::UniqueFd to(::openat(at, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to.ok()) return false;
  const auto fail = [&] {
    (void)::unlinkat(at, copy.c_str(), 0);
    return false;
  };
  if (::fchmod(to.get(), st.st_mode & 0644) != 0) return fail();
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(from.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail();
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(to.get(), buffer.data() + put, static_cast<std::size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return fail();
      put += wrote;
    }
  }
  struct stat now {};
  if (::fsync(to.get()) != 0 || ::fstatat(at, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != seen.st_dev || now.st_ino != seen.st_ino || ::renameat(at, copy.c_str(), at, name.c_str()) != 0) {
    return fail();
  }
  if (const platform::UniqueFd folder(::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder.ok()) {
    (void)::fsync(folder.get());
  }
  core::log::info("tarvo_launcher::launcher", "gave {} a file of its own: another name of it lay elsewhere", name);
  return true;
}

}  // namespace tarvo::launcher::folder_rule
