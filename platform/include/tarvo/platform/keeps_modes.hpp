#pragma once
// Whether a drive keeps the modes set on its files. exFAT, FAT and NTFS through FUSE take every
// mode from the mount and accept a chmod without keeping it, so only a mode read back tells.

#include <optional>
#include <string>

namespace tarvo::platform {

// Probes the drive that holds the open folder `folder`: a file made there is given two modes and
// each is read back. The file is unnamed where the drive can make one; elsewhere it is named
// `fallback_name` in `folder` for the moment of the probe (a probe of that name that a stop left
// is removed first). False on a drive mounted read-only; nullopt when no probe could be made.
// Called by the judgement of a build's folders and by the carry of the player's files; any
// thread.
std::optional<bool> folder_keeps_modes(int folder, const std::string& fallback_name);

}  // namespace tarvo::platform
