#pragma once
// Questions about the accounts and groups of this computer, through the system's account
// databases (local files or any other source the system is set up with), and who they let
// read or change an entry. Any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>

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

enum class Access : std::uint8_t { Read, Write };

// Whether the entry `st` describes lets an account other than its owner and `player` (root
// aside) read it or write it, as `what` says: by its bits for others, by its group's unless the
// group is private to `player`, or by its access ACL, read at `path` (a final link followed;
// "/proc/self/fd/N" for an open entry). `path` may be null for an entry that keeps no ACL (a
// link). An ACL that cannot be read counts as open. The owner is the caller's question.
bool open_to_others(Access what, const struct stat& st, const char* path, uid_t player);

// Whether an entry of `acl` grants `what` to anyone but `player` and the owner; `owning_group`
// is the group its GroupObj entry stands for.
bool acl_lets_others(Access what, std::span<const AclEntry> acl, gid_t owning_group, uid_t player);

}  // namespace tarvo::platform
