#pragma once
// The states of a game's install folder and the only code that changes the settings fields
// that hold them (installDir, movingFrom, movingBuild). Every road that chooses, moves, cancels,
// finishes or forgets a folder asks for a transition here and gets an answer: done, or the
// error of the one checked settings save it made (SettingsStore::save_change), with the
// settings in memory and on disk as they were. A transition names the entry it was decided on
// (`seen`): when the settings no longer read so, nothing changes and the answer is Stale, so a
// decision made on the disk is never applied to a move that is no longer the game's.
//
// States (read from the entry, and for a move from its new folder's disk):
//
//   NoFolder       no installDir. A movingFrom without one is the left-over of a move whose
//                  game was uninstalled; it is cleared by the next choice.
//   Folder         installDir only: the game is, or is to be, installed there.
//   Moving         installDir the new folder, movingFrom the old one, movingBuild the build the
//                  move's job makes ("" until known), movingFromFs and movingToFs the file systems
//                  the two folders were on (file_system_of), not committed: the game's install is
//                  the old folder's. Resumed, or cancelled back to the old folder.
//   MoveCommitted  as Moving, and the new folder holds the build the move recorded
//                  (move_committed): the game is in the new folder, its old copy waits to be
//                  deleted.
//
// Beside any state, discardFrom names a folder whose paused download a choice discards; it
// stays named until the download has gone (forget_discard), so a failed removal or a stop is
// finished by the next start.
//
// Transitions (every one refused as Stale when the entry no longer reads as `seen`):
//
//   choose_folder        NoFolder | Folder          -> Folder(new)   refused while a move is
//                                                                     recorded with an installDir;
//                                                                     may name a download to discard
//   forget_discard       any                        -> the same, without discardFrom
//   begin_move           Folder(old)                -> Moving(new from old, movingBuild "")
//                                                                     refused while a move is recorded
//   identify_move        Moving                     -> Moving(with the file systems an older entry lacks)
//   record_move_build    Moving                     -> Moving(build)
//   take_move_back       Moving                     -> Folder(old)   cancel, failed rename, refused job;
//                                                                     a cancel names its download to discard
//   end_move             Moving | MoveCommitted     -> Folder(new)   rename done, old copy deleted,
//                                                                     old folder surely holds no install
//   forget_old_copy      MoveCommitted              -> Folder(new)   the player's, when the old copy
//                                                                     cannot be deleted; refused
//                                                                     (MovePending) before the commit
//   forget_folder        any                        -> NoFolder      uninstall (also ends a move)
//   forget_uninstalled   Folder                     -> NoFolder      start-up, after a begun uninstall
//
// Each call is one checked save and takes the settings lock (never the runtime lock); any
// thread. Reading the state reads the disk.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarvo/core/error.hpp"
#include "tarvo/launcher/settings/settings.hpp"

namespace tarvo::launcher {

class SettingsStore;

enum class FolderState : std::uint8_t { NoFolder, Folder, Moving, MoveCommitted };

// The game's install folder as the settings and the disk show it now.
struct InstallFolder {
  FolderState state = FolderState::NoFolder;
  GameSettings entry;  // the entry it was read from; the `seen` of a transition
  // The folder that holds the install the player has: installDir, or while Moving, movingFrom.
  std::optional<std::filesystem::path> installed() const;
};

// Reads the game's entry and, for a recorded move, whether it committed. Any thread.
InstallFolder install_folder(const SettingsStore& settings, std::string_view game);
FolderState folder_state(std::string_view game, const GameSettings& entry);

// Whether the game's copying move (movingFrom to installDir in `entry`) has committed in its new
// folder: that folder holds this game's install of the build the move's job recorded (empty: none
// yet, the move has not committed) and nothing staged but what a commit of that build left. An
// entry from before moves recorded their build commits when both folders hold the same build.
// Until then the game's install is the one in the old folder. Reads the disk; any thread.
bool move_committed(std::string_view game, const GameSettings& entry);

// What identifies the file system `folder` is on, or for a folder not there yet, the nearest
// folder above it: its file-system id (statfs), or its device when it reports none. None when it
// cannot be read. Reads the disk; any thread.
std::optional<std::string> file_system_of(const std::filesystem::path& folder);

// Whether `folder` is read on the file system `recorded` names (file_system_of); true when
// nothing was recorded (an entry from before moves recorded it).
bool on_its_file_system(const std::filesystem::path& folder, const std::optional<std::string>& recorded);

// Whether a move's new folder (installDir of `entry`) is read on the file system the move
// recorded (movingToFs), or holds a state folder, which only the move made there.
bool new_folder_seen(const GameSettings& entry);

// What a move's old folder (movingFrom of `entry`) shows of the game. Only Empty and Gone may end
// a move that did not commit there: a folder that cannot be seen (a drive that is away, whatever
// is left at its mount point, no permission) or a state that cannot be read may still hold the
// game. Empty and Gone are read only while the folder, or the folder above a missing one, is on
// the file system the move recorded (movingFromFs; an entry without one is read as found); the
// game's own state is Holds wherever it is read.
enum class OldFolder : std::uint8_t {
  Holds,   // the game's install state is there
  Empty,   // the folder is there and readable, and holds no state (or another game's)
  Gone,    // the folder is missing and the folder it was in is there and readable
  Unseen,  // anything else: another file system, missing with its parent, unreadable, a damaged state
};
OldFolder look_at_old_folder(std::string_view game, const GameSettings& entry);

// The one answer to what may happen to a recorded move on each road that may end it, decided on
// `entry` (which the transition then takes as its `seen`):
//   Cancel   the player's cancel, the move not running: TakeBack when the old folder holds the
//            game, End when it is Empty or Gone, Wait when it cannot be seen; Keep when the move
//            committed (only what is staged in the new folder goes).
//   JobDone  the move's job succeeded: End when the folders overlap or the old one holds nothing
//            (Empty, Gone); DeleteOld when the old folder has a state folder on its own file
//            system; Wait otherwise.
//   StartUp  a new start: DeleteOld when committed and the old folder still holds the game (or
//            the rest of a begun deletion), End when only the new folder holds it and the old
//            one is Empty or Gone (or whatever it shows but the game, once the move committed:
//            the old drive is then not needed), TakeBack when the move had not staged anything,
//            Keep for a paused move; Wait while a folder cannot be seen.
// Every road waits while the new folder cannot be seen (new_folder_seen): what the move made
// there would be named by nothing. Reads the disk; any thread.
enum class MoveRoad : std::uint8_t { Cancel, JobDone, StartUp };
enum class MoveStep : std::uint8_t { Keep, Wait, TakeBack, End, DeleteOld };
MoveStep decide_move(std::string_view game, const GameSettings& entry, MoveRoad road);

// A transition's answer besides success.
enum class Refused : std::uint8_t { Stale, MovePending };
// Every caller answers both: a Stale or MovePending refusal changed nothing, as a failed save.
struct TransitionError {
  Refused refused = Refused::Stale;
  std::optional<core::CoreError> save;  // set when the save failed (refused is then unused)
};
using Transition = std::expected<void, TransitionError>;

// The player's sentence for a failed transition: the save's (settings_not_saved), kMovePending
// or kFolderChanged.
std::string transition_text(const TransitionError& error);

// The answer when the game's folder changed between a decision and its save (another command
// moved or chose a folder meanwhile).
inline constexpr std::string_view kFolderChanged = "The game's install folder changed meanwhile. Try again.";

// The answer while a move of the game is recorded and the player asks for something it would
// lose a folder of.
inline constexpr std::string_view kMovePending = "Finish or cancel the move of this game first.";

// `discard`: a folder whose paused download goes once this choice is saved (discardFrom).
Transition choose_folder(SettingsStore& settings, std::string_view game, const GameSettings& seen, const std::string& folder,
                         const std::optional<std::string>& discard = std::nullopt);
Transition forget_discard(SettingsStore& settings, std::string_view game, const GameSettings& seen);
// Refused as Stale also when `old_folder` is no longer the installDir. Records the file systems
// of both folders.
Transition begin_move(SettingsStore& settings, std::string_view game, const GameSettings& seen,
                      const std::filesystem::path& old_folder, const std::string& folder);
// Names the file systems of a move's folders anew where each is seen holding what the move has
// there (the old one the game, the new one a state folder): a move recorded before moves named
// them gets them, and a drive back under another identity is named by its new one. Done
// (nothing saved) when nothing changes. Start-up.
Transition identify_move(SettingsStore& settings, std::string_view game, const GameSettings& seen);
Transition record_move_build(SettingsStore& settings, std::string_view game, const GameSettings& seen,
                             const std::string& build);
// `discard`: the new folder, whose download the caller removes once this is saved (discardFrom,
// unless one is named already), so that what a failed removal leaves is finished later.
Transition take_move_back(SettingsStore& settings, std::string_view game, const GameSettings& seen,
                          const std::optional<std::string>& discard = std::nullopt);
Transition end_move(SettingsStore& settings, std::string_view game, const GameSettings& seen);
// Ends a committed move without deleting its old copy, which stays for the player; refused as
// MovePending while the move has not committed (the old folder then holds the game's install).
Transition forget_old_copy(SettingsStore& settings, std::string_view game, const GameSettings& seen);
// Answers the folder a recorded move left its old copy in, when there was one.
std::expected<std::optional<std::string>, TransitionError> forget_folder(SettingsStore& settings, std::string_view game,
                                                                         const GameSettings& seen);
Transition forget_uninstalled(SettingsStore& settings, std::string_view game, const GameSettings& seen);

}  // namespace tarvo::launcher
