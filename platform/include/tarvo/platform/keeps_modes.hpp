#pragma once
// Whether a drive keeps the modes set on its files. exFAT, FAT and NTFS through FUSE take every
// mode from the mount and accept a chmod without keeping it, so only a mode read back tells.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

// The name the judgement of a game's folders gives its probe file, before the process id; the
// uninstall removes such a file that a stopped probe left.
inline constexpr std::string_view kModeProbePrefix = ".tarvo-mode-test-";

// Probes the drive that holds the open folder `folder`: a file made there is given two modes and
// each is read back, so a drive that shows every file with one mode (exFAT mounted with
// umask=077 shows 0600) is not taken as keeping it. The file is unnamed where the drive can make
// one, and nothing is left whatever stops the probe. Elsewhere it is named `probe_prefix` and
// this process's id in `folder` for the moment of the probe, and the probe files of that prefix
// that stopped probes left there are removed first (remove_ended_probes). False on a drive
// mounted read-only; nullopt when no probe could be made (a folder the player may not write, a
// full drive): the caller decides, the answer says nothing of the drive. Called by the judgement
// of a build's folders and by the carry of the player's files; any thread.
std::optional<bool> folder_keeps_modes(int folder, std::string_view probe_prefix);

// Removes the probe files of the open folder `folder` named exactly `prefix` and a process id
// (decimal digits) that a stopped process left: files or links whose process no longer runs, or
// whose process is another one than this and which are the player's and older than any probe
// lasts (the id was given to a new process since). A running probe's file stays, as do folders,
// other names and anything below `folder`. Answers the names removed; an entry that cannot be
// removed is passed over. Any thread.
std::vector<std::string> remove_ended_probes(int folder, std::string_view prefix);

}  // namespace tarvo::platform
