#pragma once
// Moving an installed game to another folder and uninstalling it: the bodies of the move_install
// and uninstall_game commands. Both run on the command's blocking thread with no launcher lock
// held, and answer a refusal or failure as one sentence for the player.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvo/core/error.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/views/game_view.hpp"

namespace tarvo::launcher {

class Launcher;

// How a move ended. Written as {"kind":"moved"}, {"kind":"started"} or {"kind":"unchanged"}.
enum class MoveOutcome : std::uint8_t {
  // Renamed within its file system; the settings already name the new folder.
  Moved = 0,
  // A move job copies the build into the new folder, then removes the old install.
  Started = 1,
  // The new folder is the current install folder; nothing was done.
  Unchanged = 2,
};

// {"kind":"moved"} and the like.
std::string move_outcome_json(MoveOutcome outcome);

// Moves the game's install to `folder` (as the player typed it). The game must be idle, installed
// and not running from its folder (any copy: the in-use sentence), with no earlier move left (a
// committed one whose old copy could not be deleted is finished first when it now can be; else,
// and for a move not committed, kMovePending); the new folder must pass the
// install-folder check and lie neither inside the current folder nor around it. A missing or
// empty folder on the same file system takes the install by one rename, made while the game
// folder's lock is held, when the folder is the game's own (it held nothing else at the first
// install); anything else (another file system, a folder that holds files, a folder shared with
// the player's things) becomes a move job that copies the build and needs the check's free
// space, and leaves every file the build does not list where it is. Either road first saves its
// intent (installDir the new folder, movingFrom the old); when that cannot be saved nothing
// moves and the answer is the settings store's sentence. Refusals and failures are the player's
// sentence; a failed rename leaves the settings as they were, and a refused move job puts them
// back. A rename whose end cannot be saved is renamed back and answered with the save's error. Blocks on the disk (and on
// the update check after a rename); the command's blocking thread.
std::expected<MoveOutcome, std::string> move_install_blocking(Launcher& launcher, std::string_view game,
                                                              std::string_view folder);

// What a move of the installed game would carry, in bytes: in a folder that is the game's own
// (its first install found it empty) every regular file of the player's in it, their own files
// along with the build's, the state folder aside, down to the depth the carry follows
// (kDeepestPlayerFolder: what lies deeper stays in the old folder); in a folder the player shared with their own
// things, the build alone (those things stay, as a move leaves them). Never less than the build.
// Refused ("The game is not installed.") without an installed build. Reads the folder's entries,
// so it blocks on the disk: the command's blocking thread.
std::expected<std::uint64_t, std::string> move_size_blocking(Launcher& launcher, std::string_view game);

// The player's sentence when an uninstall ended a move whose old copy in `folder` could not be
// deleted: the copy is whole and named by nothing now. Pure.
std::string left_behind_text(std::string_view folder);

// The player's sentence when an uninstall deleted every file of the build but not all of the
// launcher's own folder: which entry stayed (a file or a folder) and why, and that the launcher
// deletes the rest at the next start. Looks at the entry `error` names.
std::string left_in_own_folder_text(const core::CoreError& error);

// Deletes the installed build (the files its manifest lists and the state folder; the player's
// own files stay) while holding the game folder's lock, then forgets the install folder (the
// channel and the pinned build stay; a move that committed and could not delete its old copy
// ends, and that copy's folder is the game's error, left_behind_text, in the view answered), clears what the game's record knows of
// the install, checks the game and answers its fresh view. Refused while a job or the game
// runs, or while another process holds the folder; a failed deletion changes nothing else. A
// deletion that began and stopped (a file of the build, or of the launcher's own folder, that
// could not go) answers what stayed: the game shows as not installed and the settings keep the
// folder, so that the next uninstall or start deletes the rest; what of the player's stayed is
// named then too. The launcher's own folder that could not go once everything in it had gone
// is no success either: the folder is forgotten and the answer, and the view, name that folder.
// When the settings cannot be saved after the deletion, the answer is the settings store's
// sentence and the settings still name the (emptied) folder.
// Blocks on the disk and the update check; the command's blocking thread.
std::expected<GameView, std::string> uninstall_game_blocking(Launcher& launcher, std::string_view game);

// What an uninstall left in the game's folder: the player's own files and folders, which it
// never deletes, so the player reads what stayed and where.
struct LeftInFolder {
  std::string folder;              // the folder as display text
  std::vector<std::string> names;  // the first three entries by name (all four when there are four),
                                   // a folder's with a final "/"
  std::uint64_t count = 0;         // entries in the folder, the launcher's state folder aside
  std::uint64_t bytes = 0;         // of the regular files among them and below, links not followed
  bool operator==(const LeftInFolder&) const = default;
};

// Reads `folder` (no link followed, what cannot be read left out); a folder that is gone or
// cannot be opened left nothing. Blocks on the disk: the command's blocking thread, after
// uninstall_game_blocking.
LeftInFolder left_in_folder(const std::filesystem::path& folder);

// The player's sentence when a move left `left` behind: a folder that held more than the game
// keeps the player's files where they are (only a folder of the game's own is carried), named as
// the uninstall names them (the first names, how many more, their size). None when nothing
// stayed. Pure.
std::optional<std::string> stayed_after_move_text(const LeftInFolder& left);

// "Your own files stayed in {folder}: {names} ({size})." for an uninstall whose answer is no
// success, as the page says it beside a finished one. None when nothing stayed. Pure.
std::optional<std::string> stayed_after_uninstall_text(const LeftInFolder& left);

// The answer of the command uninstall_game: the game's fresh view and what stayed in its folder.
struct Uninstalled {
  GameView view;
  LeftInFolder left;
};

// {"view": {...}, "left": {"folder", "names", "count", "bytes"}}. Pure.
std::string uninstalled_json(const GameView& view, const LeftInFolder& left);

// The player's way out of a committed move whose old copy cannot be deleted (its drive lost,
// formatted, or back under another identity after the copy went): the move ends and the game
// stays in its new folder; nothing is deleted, and the old folder is named in the game's error
// (forgotten_copy_text) in the view answered. Refused while a job or the game runs, without a
// recorded move ("No earlier copy of this game is waiting to be removed."), before the move has
// committed (kMovePending: the old folder then holds the install), or with the settings store's
// sentence when the end cannot be saved. The command's blocking thread.
std::expected<GameView, std::string> forget_old_copy_blocking(Launcher& launcher, std::string_view game);

// "The launcher no longer looks after the copy of the game left in {} …". Pure.
std::string forgotten_copy_text(std::string_view folder);

// The game's error after a start ended a committed move whose old folder cannot be seen: "The
// game was moved. Its old folder {} can't be read, …". Pure.
std::string unseen_copy_text(std::string_view folder);

// The game's error after a start could not finish an uninstall that a stop or a failure cut
// short (its answer said the next start deletes the rest): "The launcher could not finish
// uninstalling the game from {folder}: {reason}. …", the reason as not_removed_text words it. Pure.
std::string unfinished_uninstall_text(std::string_view folder, std::string_view reason);

// What a start that finished a move (its copy committed, or its folder renamed, before a stop)
// leaves in the game's view for the pages to tell with the move's own "Moved": "The move was
// finished when the launcher started: the game is now in {folder}." Pure.
std::string finished_at_start_text(std::string_view folder);

// After a stop, brings each game's settings back to the one folder that holds its install:
// - the named folder holds a begun uninstall: its deletion is finished (under the folder's
//   lock) and the install folder forgotten; a deletion that fails leaves the folder named and
//   the game's error tells it (unfinished_uninstall_text);
// - a move is recorded (movingFrom) and only the named folder holds the game, while the old
//   folder is there and holds no state of it, or is gone from a folder that is there (or holds a
//   begun deletion): the move had finished, movingFrom is cleared (and that deletion finished),
//   and the game's view tells it (finished_at_start_text, after what the carry left).
//   An old folder that cannot be seen (a drive not mounted, a damaged state) keeps the move
//   recorded for a later start, unless the new folder holds the build the move recorded: the
//   move then ends without the old drive, and the game's error names that folder
//   (unseen_copy_text);
// - a commit that a copying move left in the named folder is finished first (under its lock);
// - both folders hold the same build, nothing is staged in the named one and neither folder
//   lies in the other: a copying move had committed, the old install is deleted (only the
//   build's files, the player's own carried first) and movingFrom cleared, told as above;
// - only the old folder holds the game and nothing was staged in the named one: the move had
//   not begun, the settings name the old folder again (and what the move made there goes).
// A copying move with staged data is left to its job.
// Each change is one of install_folder_states.hpp's transitions; one that cannot be saved is
// logged and the next start meets the same folders.
// Called once by Launcher::create, before any check or command; blocks on the disk.
void resolve_install_folders(Launcher& launcher);

// Whether `folder` counts as another game's to the install-folder check: the folder its settings
// name holds an install or the rest of its build, not only what an uninstall left of the
// launcher's own folder (uninstall_rest_file), which an install there takes over. Reads the disk.
bool folder_held_by_game(const std::filesystem::path& folder);

// Before `game` is given `folder` (a choice, a move into it): another game whose uninstall left
// only the launcher's own folder there lets it go. Its deletion is finished when it can be, and
// the other game's settings stop naming the folder either way (what stays of the launcher's
// folder is the new install's to take over). Answers the sentence of a save that failed. Blocks
// on the disk: the command's blocking thread.
std::expected<void, std::string> release_uninstalled_folder(Launcher& launcher, std::string_view game,
                                                            const std::filesystem::path& folder);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct EnumNames<launcher::MoveOutcome> {
  static constexpr std::array names = {std::pair{launcher::MoveOutcome::Moved, "moved"},
                                       std::pair{launcher::MoveOutcome::Started, "started"},
                                       std::pair{launcher::MoveOutcome::Unchanged, "unchanged"}};
};

template <>
struct Record<launcher::LeftInFolder> {
  using V = launcher::LeftInFolder;
  static constexpr std::string_view name = "LeftInFolder";
  static constexpr auto fields = std::make_tuple(field("folder", &V::folder), field("names", &V::names),
                                                 field("count", &V::count), field("bytes", &V::bytes));
};

template <>
struct Record<launcher::Uninstalled> {
  using V = launcher::Uninstalled;
  static constexpr std::string_view name = "Uninstalled";
  static constexpr auto fields = std::make_tuple(field("view", &V::view), field("left", &V::left));
};

}  // namespace tarvo::core::json
