#pragma once
// The folder an install path really leads to, and whether other accounts on this computer could
// change it or the way to it. Looks at the disk; called by the install-folder check on a
// blocking-pool thread, any thread may call it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

// The install-folder check's sentences that the roads judging a folder again repeat.
inline constexpr std::string_view kCannotWrite = "The launcher can't write to this folder. Pick another one.";

// "Other people on this computer can change this folder. Pick one of your own, for example
// {home}/TarvoGames."
std::string others_can_change_text();

// Where an install path leads once every link and ".." is followed the way the system does
// while the install makes the missing folders: the deepest folder that exists, then the names
// of the folders still to be made in it.
struct FolderChain {
  // The real path of the deepest existing folder ("/" as the empty text), then "/name" for each
  // folder to be made.
  std::string real;
  // The length of the deepest existing folder's part of `real`.
  std::size_t existing = 0;
  // The deepest existing folder, open for looking up names in it (O_PATH).
  platform::UniqueFd deepest;
  // True when an account other than the player (the effective user) could change the folder or
  // the way to it: a folder whose names are looked up on the way, or a link followed, is not
  // the player's or root's, or a folder on the way may be written by others; or the folder
  // itself (when it exists) is not the player's or may be written by others; or the folder it
  // is made in (when it does not) or it itself hands write permission to others through its
  // default ACL. Write permission counts from the mode bits and the access ACL, except for the
  // group when it is the player's own private group, and, for a folder passed through only, the
  // sticky bit (nobody may then rename or delete what others made in it); the install folder
  // and the folder it is made in must keep others from making names in them, sticky or not.
  bool others_can_change = false;
};

// Follows the absolute path text `folder` (no NUL byte) from "/" one name at a time, without
// copying each level's path: ".." after a folder still to be made goes back to its parent, as
// when the install makes it first. None when it leads to no folder the install could make: a
// name on the way is a file, a link leads nowhere or too far (more than 40 links), or a folder
// cannot be looked into.
std::optional<FolderChain> follow_folder_chain(std::string_view folder);

// The first entry inside the install folder open at `folder` that an account other than the
// player (or root) owns or may write to, as a path relative to the folder: the install writes
// into such an entry or takes what is there, and its owner could swap the game's executable.
// Judged, never following a link: ".tarvo" and everything in it; every entry of the folder
// itself; and every level of each of `build_paths` (the build's files and folders, relative)
// that exists. A link the player made is followed, and what it leads to judged too; one
// another account made is theirs. Write permission counts as for the folder itself (mode bits
// and ACL, the player's private group aside), the sticky bit protecting nothing here. None when
// everything is closed. Blocks on the disk; called by the install-folder check.
std::optional<std::string> entry_others_can_change(int folder, const std::vector<std::string>& build_paths);

// Makes the folders `chain` still has to make, one inside the other from its deepest existing
// folder (mode 0755, never through a link), and flushes each in its parent. A level that is
// there when it is to be made was made by someone else after the chain was judged: it is left
// alone and refused, "{path} was made by someone else just before the launcher could make it.
// Pick another folder." Any other failure: "The launcher can't write to this folder. Pick
// another one." Levels made before a failure stay. The answer is the last level, open for
// looking up names in it (O_PATH; the deepest existing folder when nothing was to be made), so
// the caller goes on from the folder judged, never from its path. Called by the job thread at
// the start of a job and by the rename of a move; blocks on the disk.
std::expected<platform::UniqueFd, std::string> make_missing_levels(const FolderChain& chain);

}  // namespace tarvo::launcher
