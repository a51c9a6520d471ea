#pragma once
// The trusted-owner rule: who, as seen by the player, may change a folder on the way, the folder
// itself, an entry inside it, or a link; the one rule the folder check, the jobs and Play take.
// One Judge serves one pass over a game's files, on one thread.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/keeps_modes.hpp"
#include "tarvo/platform/posix_acl.hpp"

namespace tarvo::launcher::folder_rule {

// Who may change what, as seen by the player.
class Judge {
 public:
  // A folder whose names are looked up on the way: the player's or root's, closed to others.
  // The sticky bit keeps others from renaming or deleting what is already in it, which is all
  // a folder passed through must keep.
  bool closed_on_the_way(const struct stat& st, const char* path) {
    return (st.st_uid == player_ || st.st_uid == 0) && !others_may_write(st, path, true);
  }

  // The folder a new install folder is made in: the player's or root's, and nobody else may
  // make names in it, sticky bit or not, since another account could make the install folder
  // (or its next level) first.
  bool closed_to_new_names(const struct stat& st, const char* path) {
    return (st.st_uid == player_ || st.st_uid == 0) && !others_may_write(st, path, false);
  }

  // The folder itself: the player's alone. Nobody else may make names in it either: a name
  // another account makes first (`bin`, say) stays theirs, sticky bit or not.
  bool closed_folder(const struct stat& st, const char* path) {
    return st.st_uid == player_ && !others_may_write(st, path, false);
  }

  // A link could be pointed elsewhere by its owner.
  bool trusted_link(const struct stat& st) const { return st.st_uid == player_ || st.st_uid == 0; }

  // An entry inside the install folder, which the install writes into or replaces: the
  // player's or root's, and nobody else may write to it or make names in it, sticky bit or not
  // (a name another account makes first in `bin` stays theirs). `path` names the entry for
  // reading its ACL; null is enough for a link, or an entry the group may not write to. `in`,
  // when not -1, is the folder the entry was just looked up in (`in_seen` what fstat says of it,
  // when known): what lies above it is judged once for all its entries.
  bool closed_entry(const struct stat& st, const char* path, int in = -1, const struct stat* in_seen = nullptr) {
    if (S_ISLNK(st.st_mode)) return trusted_link(st);
    if (st.st_uid != player_ && st.st_uid != 0) return false;
    if (in == -1) return !others_may_write(st, path, false);
    return !platform::open_to_others_in(in, platform::Access::Write, st, path, player_, shut_out_, in_seen);
  }

  // An entry inside the install folder by its own owner, bits and ACL alone, whatever lies above
  // it: a folder closed above keeps out only who was not inside already (a process of another
  // account whose working folder lies below stays there).
  bool closed_by_itself(const struct stat& st, const char* path) const {
    if (S_ISLNK(st.st_mode)) return trusted_link(st);
    return (st.st_uid == player_ || st.st_uid == 0) &&
           !platform::open_by_itself(platform::Access::Write, st, path, player_);
  }

  // Whether others are shut out, above it, of the entry open to others by itself that was just
  // looked up in the folder open at `in` (`in_seen` what fstat says of it, when known). `path`
  // names the entry's own descriptor for a folder's ACL; a file needs none.
  bool shut_out_above(const struct stat& st, const char* path, int in, const struct stat* in_seen = nullptr) {
    return platform::shut_out_in(in, st, path, player_, shut_out_, in_seen);
  }

  // Whether the entry open to others by itself, in the folder open at `folder`, is so by the
  // drive's mount, which no mode of the player's changes, and others are shut out above it: then
  // the mount decides, and nothing can be closed.
  // `folder_seen`, when not null, is what fstat says of `folder`.
  bool mount_decides(const struct stat& st, const char* path, int folder, const struct stat* folder_seen = nullptr) {
    // A drive that keeps modes decides nothing, whatever lies above; asked once per drive.
    auto known = keeps_modes_.find(st.st_dev);
    if (known == keeps_modes_.end()) {
      const auto kept = platform::folder_keeps_modes(folder, platform::kModeProbePrefix);
      known = keeps_modes_.emplace(st.st_dev, kept.value_or(true)).first;
    }
    if (known->second) return false;
    return shut_out_above(st, path, folder, folder_seen);
  }

  // What lets others change an entry inside the install folder by itself, whatever lies above it:
  // its bits and ACL (read at `path`; null for a file its bits open already), what a folder hands
  // its new entries, and, through the folder `in` it was looked up in (-1: found from `path`),
  // whether its drive is one nobody can write. The one answer the judgement of a game's folder
  // takes; it decides what to do with it (close, refuse, stamp-check). `in_seen`, when not null,
  // is what fstat says of `in`.
  platform::OpenToOthers open_answer(const struct stat& st, const char* path, int in,
                                     const struct stat* in_seen = nullptr) {
    return platform::open_to_others_answer(platform::Access::Write, st, path, in, player_, player_group_, &shut_out_,
                                           in_seen);
  }

  // What is made in the folder takes its default ACL.
  bool default_acl_closed(const struct stat& st, const char* path) {
    return !platform::default_acl_hands_out(st, path, player_, player_group_) ||
           platform::shut_out_of(st, path, player_, &shut_out_);
  }

 private:
  // A group of the player's own (desktops that give each account one run with umask 002) gives
  // nobody else anything.
  bool others_may_write(const struct stat& st, const char* path, bool sticky_protects) {
    if (sticky_protects && (st.st_mode & S_ISVTX) != 0) return false;
    // A folder above that only the player may search shuts everyone else out of all below it,
    // however open the drive mounted there is; the folders of one pass walk up once.
    return platform::open_to_others(platform::Access::Write, st, path, player_, &shut_out_);
  }

  const uid_t player_ = ::geteuid();
  const gid_t player_group_ = ::getegid();
  platform::ShutOutMemo shut_out_;
  // Whether each drive met keeps the modes set on its files.
  std::map<dev_t, bool> keeps_modes_;
};

}  // namespace tarvo::launcher::folder_rule
