#pragma once
// Checking a folder the player offers for the game, listing the drives, and suggesting a
// first install folder. None of these keeps state or takes a launcher lock; they run on the
// command's blocking thread and may run for several folders at once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/install.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/launcher/install_dir/volumes.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

// What the check of one candidate install folder found.
struct InstallDirCheck {
  // The folder text after trimming, as the launcher stores it.
  std::string path;
  // Of the file system that holds the folder or its nearest existing parent; 0 when unknown.
  std::uint64_t free_bytes = 0;
  std::uint64_t required_bytes = 0;
  bool enough_space = false;
  bool writable = false;
  bool system_folder = false;
  bool existing_install = false;
  // Only looked at when no install is there.
  bool not_empty = false;
  bool space_in_path = false;
  // The one sentence that stops the folder from being used; none when it can be used.
  std::optional<std::string> problem;
  // With the space problem only: the bytes the folder's file system must have free (the game
  // and the margin beside it) and the mount point of that file system (none when no mount
  // holds the folder), so the player is told the need and the disk the check looked at.
  std::optional<std::uint64_t> needed_bytes;
  std::optional<std::string> volume;
  // The room the space rule asks the disk for, whatever the verdict: the game and the margin for
  // its updates beside it; 0 when nothing is asked. The wizard names this figure before it is
  // checked, so a refusal never names a larger one.
  std::uint64_t room_bytes = 0;
  bool operator==(const InstallDirCheck&) const = default;
};

// One mounted file system that can hold a game.
struct DriveInfo {
  // The mount point.
  std::string root;
  std::string label;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool operator==(const DriveInfo&) const = default;
};

// The game a folder is checked for, and the other configured games with the folders their
// installs are in, so that no game takes another's folder for its own install.
struct GamesAround {
  // The game the folder is for; empty when none is known (then any install state there counts
  // as this game's).
  std::string game_id;
  struct Other {
    std::string id;
    // As the player knows it; the id when empty.
    std::string name;
    // Its install folder and, while a move of it is pending, the folder it moves from.
    std::vector<std::filesystem::path> folders;
  };
  // Every configured game but `game_id`.
  std::vector<Other> others;
};

// Free space kept beyond the build's size before a folder counts as big enough.
inline constexpr std::uint64_t kInstallSpaceMargin = 268'435'456;

// Checks `folder` (as the player typed it) for an install of `required` bytes. Findings come in
// this order and the first problem ends the check: longer than the system takes (the whole text
// PATH_MAX - 1 bytes, a name NAME_MAX), not a full path, the whole root, the home folder, a
// system folder, another game's folder, not writable, open to changes by other accounts, on a
// drive no program may run from (mounted noexec, or giving every file a mode without the owner's
// execute bit, as exFAT with fmask=0177: the write test's file keeps no such bit), an entry
// inside it open to changes by other accounts, not enough space. Every rule but the
// first two is judged on the folder the system reaches, every link and ".." followed (see
// follow_folder_chain); a system folder also by the text as typed,
// "//", "." and ".." resolved. Another game's folder is one that holds another game's install
// state, or that is, lies inside or holds a folder `games` names for another game; its install
// state is no existing install here. Of the folder the system reaches are judged: the
// folder, or the nearest existing folder it would be made in, every folder and link on the way,
// their owners, mode bits and ACLs; and, when the folder exists, what is inside it that the
// install writes into or takes ("{folder}/{entry}" named in the sentence, see
// judge_entries_inside): ".tarvo", each level of the launch executable and of `build`'s files
// and folders (the build to be installed or moved there, when known), and what another account
// owns in the folder or in any of those folders. The player's own entries that others may
// change pass: the job closes what it writes into, and the rest it never touches. The write test creates the missing folders there, writes
// ".tarvo-write-test-{pid}" in the last (never through a link) and removes again the file and
// every folder it made, so a missing folder is missing again afterwards. A system folder gets no
// write test. `launch_exe`, a path relative to the folder, counts as an install when a file is
// there, as ".tarvo/state.json" does. Never fails; blocks on the disk; the work grows with the
// length of the path, not its square. Called by the check, choose and move commands on their
// blocking thread.
InstallDirCheck evaluate_install_dir(std::string_view folder, std::uint64_t required,
                                     const std::optional<std::filesystem::path>& launch_exe, const Volumes& volumes,
                                     const GamesAround& games = {}, const core::Manifest* build = nullptr);

// Makes the install folder for a job about to work in it, or judges it again when it is there:
// the choice may be hours old, and what was to be made then may have been made by someone else
// since. First `folder` must pass evaluate_install_dir (no space needed; no build known, so
// inside it ".tarvo" and what another account owns in the folder are judged); then every
// missing level is made (0755) from the open folder the judgement reached, one inside the
// other, each flushed in its parent, and a level that another made meanwhile is refused:
// "{path} was made by someone else just before the launcher could make it. Pick another
// folder." (where `path` is the level as the system reaches it). What the player left open to
// others of ".tarvo", which the job writes into first, is closed then (logged). The answer is
// the check's problem or that sentence. The levels the build writes into are judged once the
// job knows it (close_levels_in_use).
// Called by the job thread before it takes the folder; blocks on the disk.
std::optional<std::string> prepare_install_folder(const std::filesystem::path& folder, const Volumes& volumes,
                                                  const GamesAround& games);

// The files and folders of `build`, relative to the install folder: what a job writes into and
// Play runs from. Its files come first, in manifest order (Play's quick file check takes what the
// judgement saw of each by its place), then its folders. Pure.
std::vector<std::string> build_paths(const core::Manifest& build);

// The paths of `build`'s files that others could have opened for writing: the file itself, or a
// folder on its way, among `open` (entries relative to the install folder, as a closing names
// them). In manifest order. Pure.
std::vector<std::string> files_open_to_others(const core::Manifest& build, const std::vector<std::string>& open);

// What the launcher does with the levels it judges: the job writes into them (the choice judges
// for the job to come), Play runs the program from them.
enum class LevelUse : std::uint8_t {
  // A player's link among the levels is left as it is: nothing is written through it (the commit
  // refuses where the build must). What it leads to is never closed and nothing behind it is
  // judged; only one the player could not close (another account's, or root's open to others)
  // is refused. Every folder met is judged for what another account put in it. A mount inside the
  // folder (a drive, or a folder or file bound there) is taken as a player's link: what it holds
  // is judged, never changed, and what would be closed there is refused.
  Writes,
  // The program runs through a player's link as through a folder: the link's way is walked one
  // name at a time, every folder on it judged as a folder on the way to the install folder is
  // (the player's or root's, nobody else able to rename what is in it), every link on it the
  // player's or root's; what it leads to and every level behind it are judged, never changed, and
  // one that others may change is refused. Of the
  // folders met only the program's own is judged for what another account put in it: the game
  // loads what lies beside its program, and the launcher uses nothing else there.
  Runs,
};

// Judges inside the install folder `folder`, when a job is about to write there or Play to run
// the program: the check may be hours old, and never knew the build a job fetches. Judged (see
// judge_entries_inside): each level of `paths` (relative; the job's manifests, the program) and,
// with `state_folder`, ".tarvo" and everything in it; what another account put in the folders a
// job writes into, or, played, beside the program. The player's own real levels there that
// others may change are closed (group and others lose write permission), each logged by its real
// path; nothing behind a player's link is ever changed: a job leaves such a link as it is (the
// commit writes nothing through it), and Play refuses one that leads where others may change the
// program or its folders. The player's other entries are not looked at. The answer is the
// entries closed, relative, or the refusal, in words true of the entry (see refusal_text):
// "Other people on this computer can change {folder}/{entry}, which the game uses. Move it out of
// the game's folder, then try again." for one the launcher uses (what the game needs the next
// job puts back). Blocks on the disk; called by the job thread (`Writes`) and by Play (`Runs`).
std::expected<std::vector<std::string>, std::string> close_levels_in_use(const std::filesystem::path& folder,
                                                                         const std::vector<std::string>& paths,
                                                                         bool state_folder, LevelUse use);

// "{program} was moved or replaced just before the start. Try again; if it happens again, run
// Verify & repair.": the program judged for a start is not the file at its name when it is looked
// at again (swapped, or taken away). Pure.
std::string program_changed_text(const std::filesystem::path& program);

// The game's program as Play judged it: the start checks that its path still leads to these.
struct ProgramToRun {
  // The install folder (O_PATH): the game's working folder.
  platform::UniqueFd folder;
  // The program file (O_PATH), the very inode judged, through a player's link as judged.
  platform::UniqueFd program;
  // The folder the program's last name was looked up in (O_PATH), as judged: where a start
  // script looks for what it runs next.
  platform::UniqueFd program_folder;
  // The player's entries of the build that were open to others, relative: the program's levels,
  // then the rest of the build's; closed now with `close_open`. Others could have changed
  // them before.
  std::vector<std::string> open;
  // The player's folders closed to others by themselves that handed what is made in them to others
  // (a set-group-id bit of a group others are in, a default ACL of theirs); closed now with
  // `close_open`. Others could change nothing in them before.
  std::vector<std::string> handing_out;
  // The entries of the build open to others by the drive's mount (it keeps no modes), let pass
  // because others are shut out above them: nothing closes them, so what they hold is checked
  // before every start.
  std::vector<std::string> left_open;
  // What the judgement saw of each of `build_paths`, by place (its type and size, as listing
  // its folder showed it): the quick file check answers from it instead of looking again.
  // None where the judgement did not see the path itself (a link of the player's, a name not
  // listed as spelt).
  std::vector<std::optional<core::SeenFile>> seen_files;
};

// Judges the way to the install folder `folder` as the install does (every level from "/" the
// player's or root's and closed to others, the folder itself the player's: the folder itself open
// to others is closed as its entries are, with `close_open`; else "Other people on this computer
// can change {folder} or a folder on the way to it, …", saying what the player can do); then the program `launch_path` (relative) inside
// it as close_levels_in_use does with LevelUse::Runs, every folder on the way through a player's
// link included, and keeps the install folder, the program and its folder open as judged; then
// every level of `build_paths` (the build's files and folders: what the program runs or loads
// next) by the jobs' rule, a player's link among them as the program's way, and every entry of
// every folder among them, the install folder too, for what another account owns ("Other people
// on this computer can change {folder}/{entry}, in a folder the game loads its files from. Move it
// out of the game's folder, then try again."); then everything else under the folder, at every
// depth, by the same rule, a file with a second name (a hard link) that is no file of the build
// refused. What the judgement cannot look at (a folder it may not list, too many files open, a
// failing drive) is refused naming it and the cause. What the player left open counts whatever lies
// above it; what a drive's mount opens, with others shut out above, is left open (`left_open`). The player's own
// entries open to others pass, closed to them with `close_open`. The answer is what to start, the refusal
// (see refusal_text), or "Could not start the game: {reason}" when the folder or the program (a
// regular file) is not there (the program: program_changed_text after it). Blocks on the disk;
// called by Play.
std::expected<ProgramToRun, std::string> open_program_to_run(const std::filesystem::path& folder,
                                                             const std::string& launch_path,
                                                             const std::vector<std::string>& build_paths,
                                                             bool close_open);

// The whole file systems on real storage, one per device (its first mount point in byte
// order), with label and space, sorted by mount point. Pseudo, network and image file systems
// and those whose space cannot be asked are left out. Called by the list_drives command and by
// the suggestion.
std::vector<DriveInfo> enumerate_drives(const Volumes& volumes);

// The mount point of the file system that holds `folder`, or would hold it once made: of the
// mounts whose point is a prefix, in whole components, of the folder's real path (its nearest
// existing ancestor with every link followed, the rest as text), the longest; of several at
// one point the last, which hides the others. Empty when no mount holds it. Blocks on the disk;
// called by the install-folder check on its blocking thread.
std::string mount_point_holding(const Volumes& volumes, std::string_view folder);

// A first install folder for a game: "<home>/TarvoGames/<folder_name>" when the home folder's
// file system has more than required × 1.2 free bytes, or when no drive is listed; otherwise
// "<mount point>/TarvoGames/<folder_name>" on the only drive, or on the drive with the most free
// bytes (among equals the later mount point in byte order), in the home form when that drive
// holds the home folder. Without a home folder there is no home form and "/" stands in. The
// folder is not checked. Called by the suggest command on its blocking thread.
std::string suggest_install_dir(const std::optional<std::filesystem::path>& home, std::string_view folder_name,
                                std::uint64_t required, const Volumes& volumes);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::InstallDirCheck> {
  static constexpr std::string_view name = "InstallDirCheck";
  static constexpr auto fields = std::make_tuple(
      field("path", &launcher::InstallDirCheck::path), field("freeBytes", &launcher::InstallDirCheck::free_bytes),
      field("requiredBytes", &launcher::InstallDirCheck::required_bytes),
      field("enoughSpace", &launcher::InstallDirCheck::enough_space),
      field("writable", &launcher::InstallDirCheck::writable),
      field("systemFolder", &launcher::InstallDirCheck::system_folder),
      field("existingInstall", &launcher::InstallDirCheck::existing_install),
      field("notEmpty", &launcher::InstallDirCheck::not_empty),
      field("spaceInPath", &launcher::InstallDirCheck::space_in_path),
      field("problem", &launcher::InstallDirCheck::problem),
      field("neededBytes", &launcher::InstallDirCheck::needed_bytes),
      field("volume", &launcher::InstallDirCheck::volume),
      field("roomBytes", &launcher::InstallDirCheck::room_bytes));
};

template <>
struct Record<launcher::DriveInfo> {
  static constexpr std::string_view name = "DriveInfo";
  static constexpr auto fields = std::make_tuple(
      field("root", &launcher::DriveInfo::root), field("label", &launcher::DriveInfo::label),
      field("freeBytes", &launcher::DriveInfo::free_bytes), field("totalBytes", &launcher::DriveInfo::total_bytes));
};

}  // namespace tarvo::core::json
