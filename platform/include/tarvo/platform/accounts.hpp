#pragma once
// Questions about the accounts and groups of this computer, through the system's account
// databases (local files or any other source the system is set up with). Any thread.

#include <sys/types.h>

namespace tarvo::platform {

// Whether the group `gid` holds nobody but the account `uid`: no other account has it as its
// primary group and every member it lists is that account. Such a group is a user private group
// (one made for each account, as many desktops do), whose write permission gives nobody else
// anything. False when a database cannot be read through. Reads every account; may block on a
// network directory.
bool group_is_private_to(gid_t gid, uid_t uid);

}  // namespace tarvo::platform
