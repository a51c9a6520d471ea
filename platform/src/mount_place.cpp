/*
 * Asks statx, without following a final symlink or triggering an automount, for the mount id of a
 * name under a folder (or of the folder itself when the name is empty) and whether that place is
 * the root of its mount.
 */
#include "tarvo/platform/mount_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo::platform {

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

std::optional<MountPlace> mount_place_at(int folder, const char* name) {
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(folder, name, flags, STATX_MNT_ID, &sx) != 0) return std::nullopt;
  // A kernel that doesn't fill in the mount id gives no answer rather than a zero id.
  if ((sx.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
  MountPlace place;
  place.id = sx.stx_mnt_id;
  // The root flag counts only when the kernel reports it knows that attribute; otherwise it reads
  // as false.
  place.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return place;
}

}  // namespace tarvo::platform
