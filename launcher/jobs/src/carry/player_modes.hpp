#pragma once
// The modes of the player's files on a drive that keeps none (exFAT, FAT, many FUSE drives),
// which shows one mode for every file, often executable and open to all. The carry onto such a
// drive notes in the game folder's state folder the mode each entry of the player's had, and a
// carry off it gives that mode back, never open to others' writes; an entry the note does not
// name (made on the drive) gets what the drive shows, never executable (a file) nor more open
// than 0644 (a file) or 0755 (a folder). Used by the carry and the move's end on the thread that
// runs them.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

// Whether the file system of the open state folder `state` keeps the modes set on its files:
// a file of the launcher's made there for a moment takes two modes in turn and shows each.
// None when that cannot be tried (no state folder, a read-only drive).
std::optional<bool> keeps_modes(int state);

class PlayerModes {
 public:
  // `old_state` and `new_state`: the state folders of the old and the new game folder, open
  // (either may be closed: nothing is then noted, or read, there).
  void open(int old_state, int new_state);

  // The mode the entry `path` (relative to the game folder) gets in the new folder, from the
  // mode `shown` on the old one.
  mode_t mode_for(const std::string& path, mode_t shown, bool folder) const;

  // Notes `mode` for `path` when the new folder's drive keeps no modes; before the entry is
  // made there, so that a stop leaves no entry without its note.
  void note(const std::string& path, mode_t mode);

 private:
  bool old_keeps_ = true;
  bool new_keeps_ = true;
  std::map<std::string, mode_t, std::less<>> noted_;
  platform::UniqueFd new_state_;
  platform::UniqueFd out_;
};

// What the note in the open state folder `state` holds: each entry's mode by its path, the
// last one noted for a path winning, never open to others' writes nor with set-id bits (at most
// 0755). Only the player's own plain file counts (on a drive mounted for another account every
// file shows that account as its owner); only its first 16 MiB are read, an entry at a time.
std::map<std::string, mode_t, std::less<>> read_player_modes(int state);

}  // namespace tarvo::launcher
