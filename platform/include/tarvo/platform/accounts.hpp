#pragma once
// Questions about the accounts and groups of this computer, through the system's account
// databases (local files or any other source the system is set up with), and who they let
// read or change an entry. Any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "tarvo/platform/posix_acl.hpp"

namespace tarvo::platform {

// Whether the group `gid` is the account `uid`'s own and nobody else's: the account's primary
// group (for the caller's own account the group it runs with, else the one its entry names), no
// other account has it as its primary group, and every member it lists is that account. Such a
// group is a user private group (one made for each account, as many desktops do), whose
// permissions give nobody else anything. Any other group (one the account merely belongs to, or
// one no account has: a process may still run with it) counts as shared. False when a database
// cannot be read through. Reads every account (an answer is remembered for a few seconds while
// /etc/passwd and /etc/group stay as they were); may block on a network directory. The one
// judgement of a group that every rule of who may change the player's files takes.
bool group_is_private_to(gid_t gid, uid_t uid);

// Search: looking up names in a folder (its x permission), which every way to what lies below
// it takes.
enum class Access : std::uint8_t { Read, Write, Search };

// What one judgement of many entries found on the way up (shut_out_above), so that no folder is
// walked up from twice and the mount table is read once per device: for each folder met, by
// device and inode, whether a folder closed to others (closed_to_search) lies at it or above it;
// for each device, whether it is mounted at one place alone. Kept by the caller for one pass over
// a game's files, on one thread; what changed on the way after the pass began is the next pass's
// to see, as any judgement made before an act.
class ShutOutMemo {
 public:
  std::optional<bool> find(const struct stat& folder) const;
  void keep(const struct stat& folder, bool shut);
  std::optional<bool> find_device(dev_t device) const;
  void keep_device(dev_t device, bool alone);
  // Whether each drive met is one nobody can write (read_only_for_everyone), asked once per pass.
  std::optional<bool> find_read_only(dev_t device) const;
  void keep_read_only(dev_t device, bool read_only);

 private:
  std::map<std::pair<dev_t, ino_t>, bool> folders_;
  std::map<dev_t, bool> devices_;
  std::map<dev_t, bool> read_only_;
};

// What lets accounts other than `player`, the entry's owner and root change an entry, as one
// answer: the one question of "is it open to others" that Play, the jobs and the folder check ask
// (through open_to_others, open_to_others_in and the judgement of a game's folder), each deciding
// only what to do with it (close it, refuse it, check it against its install stamp). Whether
// others are shut out above it (a folder closed to them, or a drive without modes under one) is a
// separate answer: shut_out_of, shut_out_in.
struct OpenToOthers {
  // By its own bits for others, its group's (unless the group is the player's own, or nobody's on
  // root's entry), or its access ACL: open_by_itself.
  bool itself = false;
  // A folder that hands what is made in it to others: hands_new_entries_to_others.
  bool new_entries = false;
  // On a drive nobody can write (read_only_for_everyone): nothing it shows open can change.
  bool read_only_drive = false;

  // Whether others may change it, or what is made in it, now.
  bool any() const { return (itself || new_entries) && !read_only_drive; }
};

// The answer for the entry `st` describes and `what` (new_entries only for Access::Write): its
// ACLs read at `path` (as for open_to_others; null judges the bits alone, and no folder's new
// entries), and its drive asked through `folder`, the folder it was looked up in (-1: found again
// from `path`, or not asked without one), only when it is open. `player_group` is the group
// what the player makes takes without a set-group-id bit. With `memo`, the mount table is read once
// per device. `folder_seen`, when not null, is what fstat says of `folder`: a walk that holds it
// spares a look per entry.
OpenToOthers open_to_others_answer(Access what, const struct stat& st, const char* path, int folder, uid_t player,
                                   gid_t player_group, ShutOutMemo* memo = nullptr,
                                   const struct stat* folder_seen = nullptr);

// Whether the entry `st` describes lets an account other than its owner and `player` (root
// aside) read it or write it, as `what` says: by its bits for others, by its group's unless the
// group is private to `player` (or nobody's, on root's entry), or by its access ACL, read at
// `path` (a final link followed; "/proc/self/fd/N" for an open entry). `path` may be null for an
// entry that keeps no ACL (a link). An ACL that cannot be read counts as open. Open so, it still
// counts as closed when others are shut out above it (shut_out_of, with `memo` when given): a
// drive whose mount opens every file, mounted below a folder only the player may search, is the
// player's alone. The owner is the caller's question. The one judgement of "others can change
// it" of the folder check, the jobs, the lock, the staging writer, the kept reason and Play.
bool open_to_others(Access what, const struct stat& st, const char* path, uid_t player,
                    ShutOutMemo* memo = nullptr);

// open_to_others by the entry's own bits, group and ACL alone, whatever lies above it.
bool open_by_itself(Access what, const struct stat& st, const char* path, uid_t player);

// Whether others are shut out above the entry `st` describes, named by `path` (as for
// open_to_others; never null): the folder it is, or the one that holds its one name, is found
// again from the path and must be the very entry (device and inode), then shut_out_above judges
// it. False when the entry cannot be found again so.
bool shut_out_of(const struct stat& st, const char* path, uid_t player, ShutOutMemo* memo = nullptr);

// shut_out_of for the entry `st` describes, just looked up by its name in the folder open at
// `folder`, which is where it lies: a folder by its own search bits and ACL (as closed_to_search)
// and then by `folder`'s answer; anything else by `folder`'s answer, when it has that one name and
// lies on `folder`'s device. `path`, where its ACL was read, must lead to the very entry; it may
// be null for anything but a folder. `folder_seen`, when not null, is what fstat says of `folder`,
// kept by a caller that met it already. The same answer as shut_out_of, without finding each
// entry of a folder judged whole again by its path.
bool shut_out_in(int folder, const struct stat& st, const char* path, uid_t player, ShutOutMemo& memo,
                 const struct stat* folder_seen = nullptr);

// open_to_others for the entry `st` describes, just looked up by its name in the folder open at
// `folder`: shut out as shut_out_in says.
bool open_to_others_in(int folder, Access what, const struct stat& st, const char* path, uid_t player,
                       ShutOutMemo& memo, const struct stat* folder_seen = nullptr);

// Whether an entry of `acl` grants `what` to anyone but `player` and the owner; `owning_group`
// is the group its GroupObj entry stands for, `owner` the entry's owner (a root entry's group
// that is nobody's, see group_is_nobodys, grants nobody anything).
bool acl_lets_others(Access what, std::span<const AclEntry> acl, gid_t owning_group, uid_t player,
                     uid_t owner = static_cast<uid_t>(-1));

// Whether the group `gid` is listed in the group database, lists no member but root, and no
// account but root has it as its primary group. Only root can start a process with such a group
// (a service it runs, or a set-group-id program it installed, which acts only as that program is
// written), so on root's own entry the group's permissions are root's choice, not another
// account's. False when a database cannot be read through. Remembered as group_is_private_to.
bool group_is_nobodys(gid_t gid);

// Whether the folder `st` describes keeps every account but `player` and root from looking up
// names in it: it is the player's or root's, and neither its bits for others, nor its group's
// (unless the group is the player's own, or nobody's on a root folder), nor an entry of its
// access ACL (read at `path`; one that cannot be read counts as open) lets anyone else search it.
// Nobody else can then reach, let alone change, anything below it by a path.
bool closed_to_search(const struct stat& st, const char* path, uid_t player);

// Whether other accounts are shut out of the folder open at `folder` (O_PATH will do), and of
// all it holds, by a folder closed to them (closed_to_search): itself or one on the way up from it
// to the root folder. Walks up by "..", from the descriptor, never by a name. It only counts when
// nothing else leads there: the file system that holds the folder is mounted at one place alone
// (no bind mount or second mount beside the way judged). Others may still hold a descriptor they
// opened before the way closed; that is beyond what the modes on the way can say. Reads
// /proc/self/mountinfo and each folder's ACL on the way, once per pass with `memo`; blocks on the
// disk. Any thread. The one judgement every rule of who may change the player's files takes of a
// way closed above them.
bool shut_out_above(int folder, uid_t player, ShutOutMemo* memo = nullptr);

// Whether the group `gid` of an entry owned by `owner` gives nobody but `player` anything: it is
// private to `player` (group_is_private_to), or nobody's on root's entry (group_is_nobodys).
bool group_shut_to_others(gid_t gid, uid_t owner, uid_t player);

// Whether the folder `st` describes hands what is made in it to others: its set-group-id bit
// gives every new entry a group another account is in (not `player`'s private group, nor, on
// root's folder, a group that is nobody's), or its default ACL, read at `path` (never null; one
// that cannot be read counts as open), lets anyone but `player` and the owner write what is made
// in it. `player_group` is the group a new entry takes without the set-group-id bit. What the
// game then writes there (a cache beside its files) is open to others whatever the player's
// umask; the mode and ACL the folder itself keeps are open_by_itself's question. False for
// anything but a folder.
bool hands_new_entries_to_others(const struct stat& st, const char* path, uid_t player, gid_t player_group);

// The default ACL's part of hands_new_entries_to_others: whether the folder's default ACL, read at
// `path` (never null; one that cannot be read counts as open), lets anyone but `player` write what
// is made in it, which takes the folder's group with a set-group-id bit and `player_group`
// without. The folder check asks this part alone of the folder it installs in: the install sets
// the mode of all it writes, and Play takes away the set-group-id bit before the game writes there.
bool default_acl_hands_out(const struct stat& st, const char* path, uid_t player, gid_t player_group);

// Whether nobody can change anything on the file system of the folder open at `folder`, which
// holds the entry `st` describes: it is read-only there (fstatvfs), and either the file system
// itself is read-only (for every mount of it, in any mount namespace) or every mount of it in this
// one is, so no other mount of it lets anyone write; and the entry lies on it. A read-only bind
// mount alone is no such drive: the folder is written through its other place. Its bits may then
// show it open to everyone (a drive whose mount gives every file 0777) without anyone able to
// change it. With `memo`, the drive and the mount table are asked once per device and pass.
// `folder_seen`, when not null, is what fstat says of `folder`.
bool read_only_for_everyone(int folder, const struct stat& st, ShutOutMemo* memo = nullptr,
                            const struct stat* folder_seen = nullptr);

}  // namespace tarvo::platform
