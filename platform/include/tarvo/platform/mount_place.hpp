#pragma once
// Where one drive is mounted inside another place of the same drive. A bind mount keeps the
// device number of the drive it shows, so only the kernel's mount id tells a folder bound into
// the game's folder from the game's own folders.

#include <cstdint>
#include <optional>

namespace tarvo::platform {

// The mount that holds an entry, and whether the entry is the top of that mount.
struct MountPlace {
  std::uint64_t id = 0;
  // The entry is where a drive (or a bind mount of a folder or a file) is mounted.
  bool mount_root = false;
};

// The mount of the entry `name` of the open folder `folder`, never following a last link
// (an empty name asks of `folder` itself). nullopt where the kernel does not tell mount ids
// (before Linux 5.8) or the entry cannot be looked at; the caller then falls back on device
// numbers. Blocks on the disk; any thread.
std::optional<MountPlace> mount_place_at(int folder, const char* name);

}  // namespace tarvo::platform
