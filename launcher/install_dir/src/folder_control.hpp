#pragma once
// The folder an install path really leads to, and whether other accounts on this computer could
// change it or the way to it. Looks at the disk; called by the install-folder check on a
// blocking-pool thread, any thread may call it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/install.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

// The install-folder check's sentences that the roads judging a folder again repeat.
inline constexpr std::string_view kCannotWrite = "The launcher can't write to this folder. Pick another one.";

// "Other people on this computer can change this folder. Pick one of your own, for example
// {home}/TarvoGames."
std::string others_can_change_text();

// "Other people on this computer can change every file on the drive that holds this folder: the
// drive was mounted that way. Pick a folder on another drive, or mount this drive for your
// account alone." For a drive whose mount gives every file its mode (FAT, exFAT, NTFS) and lets
// others write: no folder of the player's own there is closed to them, unless the drive is
// mounted in a folder they may not search.
std::string drive_open_to_others_text();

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
  // With `others_can_change`: the way to the folder is closed, and only the folder itself, the
  // player's own, lets others change it (its bits, its ACL, or what it gives its new entries), as
  // the player may change.
  bool only_folder_open = false;
  // True when an account other than the player (the effective user) could change the folder or
  // the way to it: a folder whose names are looked up on the way, or a link followed, is not
  // the player's or root's, or a folder on the way may be written by others; or the folder
  // itself (when it exists) is not the player's or may be written by others; or the folder it
  // is made in (when it does not) or it itself hands write permission to others through its
  // default ACL. Write permission counts from the mode bits and the access ACL, except for the
  // group when it is the player's own private group, and, for a folder passed through only, the
  // sticky bit (nobody may then rename or delete what others made in it); the install folder
  // and the folder it is made in must keep others from making names in them, sticky or not.
  // Nothing below a folder that no other account may search (platform::shut_out_above) counts
  // as open: nobody else reaches it.
  bool others_can_change = false;
};

// Follows the absolute path text `folder` (no NUL byte) from "/" one name at a time, without
// copying each level's path: ".." after a folder still to be made goes back to its parent, as
// when the install makes it first. None when it leads to no folder the install could make: a
// name on the way is a file, a link leads nowhere or too far (more than 40 links), or a folder
// cannot be looked into.
std::optional<FolderChain> follow_folder_chain(std::string_view folder);

// The real path of what `fd` is open at, as the system names it (from /proc/self/fd); empty when
// it cannot say. Any thread.
std::string real_path_of(int fd);

// What judging inside an install folder does with an entry the launcher writes into or runs
// from that the player owns but others may change (the game itself, run under umask 000, or
// the player's own chmod, leaves its folders so).
enum class OpenEntries : std::uint8_t {
  // Left as it is and let pass: the check changes nothing, and the job that writes there
  // closes it.
  Leave,
  // Closed as the player may: group and others lose write permission (so does an ACL, whose
  // mask the group bits are). A file of the state folder is refused instead (the lock file
  // aside): what it holds may be another account's already.
  Close,
};

// Why an entry was refused.
enum class Refusal : std::uint8_t {
  // The launcher writes into it, reads it, or runs the program through it.
  Used,
  // Another account's entry that no level names, in a folder the launcher writes into (or, at
  // Play, the program's folder).
  Beside,
  // Played: another account's entry that no level names, in any other folder of the build, where
  // a loader looks up names the build lacks.
  InFolder,
  // A file of the player's open to others that is a second name of a file (a hard link): its
  // mode is the other name's too, which may lie outside the folder, so it is never changed.
  SecondName,
  // Played: a file of the player's that is also a file elsewhere (a hard link) and no file of the
  // build, a name of which lies outside the folder: another account may have written it and made
  // this name for it. The player makes it a file of its own, or removes the other name.
  HardLink,
  // The judgement could not look at the entry or into the folder (`cause` says why): what it
  // cannot see is never run.
  CannotLook,
  // Behind a player's link or in a mount inside the folder, where nothing is the launcher's to
  // change: an entry of the player's that others may change by its bits or ACL.
  Open,
  // There too: a folder of the player's that hands what is made in it to others (the set-group-id
  // bit of a group others are in, a default ACL that lets them write).
  HandsOut,
};

struct InsideFindings {
  // The first entry refused, relative to the folder ("" for the folder itself, which the walk could
  // not list); none when everything passed.
  std::optional<std::string> refused;
  Refusal why = Refusal::Used;
  // With Refusal::CannotLook: the system's error.
  int cause = 0;
  // With Refusal::HardLink: how many other names the file has.
  std::uint64_t other_names = 0;
  // When `refused` lies behind a player's link among the levels: that link, relative, and the
  // real path of the refused entry.
  std::optional<std::string> through_link;
  std::string real;
  // `through_link` is where a drive, a folder or a file is mounted inside the folder (a bind mount
  // of the same drive too), which the judgement takes as a player's link.
  bool through_mount = false;
  // The player's entries others could change, in the order met (closed now with
  // OpenEntries::Close, up to the one refused). Never behind a link: each is a real level inside
  // the folder.
  std::vector<std::string> open;
  // The player's folders closed to others by themselves that hand what is made in them to others
  // (closed now with OpenEntries::Close): others could change nothing there before.
  std::vector<std::string> handing_out;
  // The entries open to others by the drive's mount (a drive that keeps no modes), which no mode
  // closes, let pass because others are shut out above them (platform::shut_out_of), in the order
  // met: Play checks each against its install stamp before it runs.
  std::vector<std::string> left_open;
  // Played, the build's entries judged (judge_build_inside): what the walk saw of each of the
  // build's paths, by place, for the quick file check; none where it did not see one.
  std::vector<std::optional<core::SeenFile>> seen_files;
  // Played (LevelUse::Runs), when nothing was refused: the regular file the last path leads to,
  // open (O_PATH) at the very inode judged, a link of the player's followed as judged, and the
  // folder its last name was looked up in, as judged; both empty when it is not there.
  platform::UniqueFd reached;
  platform::UniqueFd reached_folder;
};

// Judges, inside the install folder open at `folder`, what the launcher writes into or runs
// from, never following a link but as `use` says: with `state_folder`, ".tarvo" and everything
// in it; every level of each of `build_paths` (the build's files and folders, relative) that
// exists; and what folders met hold (see LevelUse). Refused: an entry another account owns (a
// link it made too); root's that others may change, or the player's that stays so after the
// close, or the player's file open to others that has a second name (a hard link: its mode is
// never changed), or, behind a link, one that others may change at all. Inside the folder an
// entry counts as open by its own bits and ACL whatever lies above it: a folder closed above
// keeps out only who was not inside already. Only what the drive's mount opens (a drive that
// keeps no modes), with others shut out above, passes open, in `left_open`; a file in the state folder others may
// change (but the lock file: nothing is read from it, and the lock replaces it); an entry of a
// folder judged whole that another account owns, since what it placed there while the folder
// was open is never taken. The player's own other entries (saves, settings the game made) are
// not looked at. Write permission counts as for the folder itself (mode bits and ACL, the
// player's private group aside), the sticky bit protecting nothing here. Blocks on the disk;
// called by the install-folder check, the job start and Play.
InsideFindings judge_entries_inside(int folder, const std::vector<std::string>& build_paths, OpenEntries open,
                                    bool state_folder, LevelUse use = LevelUse::Writes);

// Played: judges every level of `build_paths` (relative: the build's files and folders, whatever
// the program runs or loads next) by the jobs' rule, `open` saying what becomes of the player's own
// open to others (never behind a link); every entry of every folder among them (the install folder
// too), the build's own names or not, for what another account owns (a loader looks up names the
// build lacks); and every player's link among them as judge_entries_inside
// judges one on the program's way with LevelUse::Runs: the link's way walked one name at a time,
// every folder on it the player's or root's and closed to renames by others, every link on it the
// player's or root's, and what it leads to and every level behind it closed to others. Each folder
// is met once for all the paths through it. Then everything else under the folder, at every depth,
// never through a link, by the same rule (InsideWalk::every_entry): a regular file with a second
// name that is no file of the build is refused (Refusal::HardLink), and a folder that hands its new
// entries to others is closed as an open one. What lies behind each of those links that leads to a
// folder, and what a mount inside holds (a drive, or a folder or file bound there from the same
// drive: a player's link too), is judged by that rule at every depth and never changed: what
// would be closed inside is refused there (Refusal::Open, Refusal::HandsOut). What the walk cannot look at is refused
// (Refusal::CannotLook). `refused`, `through_link`, `real` and `open` as there.
// Blocks on the disk; called by Play.
InsideFindings judge_build_inside(int folder, const std::vector<std::string>& build_paths, OpenEntries open);

// The folder text without trailing "/", for joining an entry to it. Pure.
std::string shown_folder(const std::filesystem::path& folder);

// The sentence for an entry `entry` (relative) inside the game's folder `folder` that a job or
// Play refuses because the launcher uses it: "Other people on this computer can change
// {folder}/{entry}, which the game uses. Move it out of the game's folder, then try again." The
// next job puts back what the game needs.
std::string entry_in_use_text(const std::filesystem::path& folder, const std::string& entry);

// The sentence for an entry at `path` (as shown to the player) that the judgement before a start
// (`use` Runs) or a job's writing could not look at for the system's error `cause`: what it cannot
// see is never run or written into. Too many files open reads as the launcher's other sentences for
// it; no permission says what the player can do. `game_folder`: `path` is the game's folder itself,
// named so. Pure.
std::string cannot_look_text(const std::string& path, int cause, LevelUse use, bool game_folder = false);

// The sentence for what `found` refused inside the game's folder `folder` (see
// entry_in_use_text), in words true of the entry: one the launcher uses; another account's entry
// beside what it writes ("…, in a folder the launcher writes the game's files into.") or beside
// the program (`use` Runs: "…, beside the game's program."); or one behind a player's link or in
// a mount inside, as behind_link_text says. Pure.
std::string refusal_text(const std::filesystem::path& folder, const InsideFindings& found, LevelUse use);

// The sentence for what `found` refused behind its `through_link` (a player's link, or a mount
// inside the folder `folder`): named by its real path (a mount by where it is mounted), with what
// the player can do there, since the launcher changes nothing outside the game's folder: take
// write permission from others (Refusal::Open), take from them what a folder hands its new entries
// (Refusal::HandsOut), make a second name a file of its own (Refusal::HardLink); else, for another
// account's entry or a way others may change, put the game's own files back in place of the link
// (a mount: unmount it). What could not be looked at reads as cannot_look_text. Pure.
std::string behind_link_text(const std::filesystem::path& folder, const InsideFindings& found, LevelUse use);

// Logs `open` (entries relative to the folder open at `folder_fd`, whose path as given is
// `folder`) as closed to others, in one line, where the folder really is, so the player can tell
// which mode changed and why: one entry by its path, more by their number and the first five
// names. Called on the thread that closed them.
void log_closed(int folder_fd, const std::filesystem::path& folder, const std::vector<std::string>& open);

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
