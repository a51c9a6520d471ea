#pragma once
// What the answers about accounts share among their files: the mount table's count of a drive's
// places and the walk up from a folder. Not for callers outside the platform: they ask the
// answers of tarvo/platform/accounts.hpp. Any thread.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "tarvo/platform/accounts.hpp"

namespace tarvo::platform {

inline constexpr int kLookInto = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What the mount table of this mount namespace says of the device `dev`.
struct DriveMounts {
  // How many mounts show it; 0 when the table cannot be read.
  std::size_t places = 0;
  // Each of them is mounted read-only (false where none is).
  bool every_place_read_only = false;
  // Its file system is read-only, through every mount of it in any mount namespace.
  bool drive_read_only = false;
};
DriveMounts drive_mounts(dev_t dev);

// Whether the device `dev` is mounted at one place alone, the table read once per pass.
bool mounted_once(dev_t dev, ShutOutMemo* memo);

// Whether a folder closed to others lies at the folder open at `folder`, seen as `st`, or on the
// way up from it, whatever the devices on the way. Every level passed before the answer has the
// same answer: each is kept, so the next folder below any of them stops there.
bool closed_at_or_above(int folder, struct stat st, uid_t player, ShutOutMemo* memo);

// shut_out_above for the folder open at `folder`, seen as `st`.
bool shut_out_above_seen(int folder, const struct stat& st, uid_t player, ShutOutMemo* memo);

}  // namespace tarvo::platform
