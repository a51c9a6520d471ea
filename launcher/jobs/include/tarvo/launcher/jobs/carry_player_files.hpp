#pragma once
// Carrying the player's own files along when a copying move ends. The move copies only the
// build; what the player and the game made in the old folder (saves, settings, screenshots,
// mods) goes here into the new folder before the old copy's build files are deleted, so the game
// starts in its new folder as it was and the old disk is freed. An original goes only once its
// copy is on the disk under its name and holds the same bytes; nothing is ever overwritten, and
// an entry that cannot go is named to the player and keeps the old folder, as is one that was
// carried but whose original could not be removed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/launcher/app/launcher.hpp"

namespace tarvo::launcher {

// How many levels of folders below a game folder a walk of the player's tree goes into: the
// carry leaves a deeper folder (named, with all it holds) in the old folder, and the move's size
// (move_size_blocking) counts nothing in it. No game's folders come near; a walk keeps an open
// folder (two for the carry) for each level it is in, so the bound is also the walk's bound on
// descriptors.
inline constexpr std::size_t kDeepestPlayerFolder = 128;

// The player's entries (paths relative to the old folder, "/" between levels) that the carry
// did not move; both empty when everything arrived and every original went.
struct CarriedFiles {
  // Not copied (or their copy went again): only in the old folder.
  std::vector<std::string> left;
  // Copied and named in the new folder, where the game uses them, but their originals could not
  // be removed: in both folders.
  std::vector<std::string> twice;
};

// Whether the originals go once carried (the end of a move, whose settings already name the new
// folder) or stay (a copy only).
enum class CarryMode { Copy, Move };

// Copies every entry of `old_folder` that is neither a file or folder of `build_files` /
// `build_folders` (the old build's, spelled as its manifest spells them) nor the state folder
// into `new_folder`, folder by folder. Folders merge: one already in the new folder is filled
// with what it lacks. An entry already there stays as it is; unless it is the same file (same
// bytes) or the same link, the old one is "left". A link is copied as a link, with its text
// unchanged, and never followed; a folder is entered only when it is not a link. Devices,
// pipes and sockets are left, and so is another account's entry (file, link or folder, with
// all it holds), and so is a folder deeper than kDeepestPlayerFolder levels. A folder of the
// player's from which something stays is made in the new folder only when something went into
// it, and one made for a file that then did not arrive goes again once empty. On a drive that
// folds letter case, an entry whose name the new folder already uses in another spelling stays,
// named (a folder whole, with all it holds): two folders of the player's never become one.
// Files and folders get the original's permission bits (without set-id bits), set exactly,
// whatever the umask. Off a drive that keeps no modes (exFAT), whose one mode for all says
// nothing of the player's, an entry gets the mode noted in that folder's state folder when it was
// carried onto the drive, else the drive's mode bounded by 0644 (a file) or 0755 (a folder);
// onto such a drive, each entry's mode is noted there before the entry is made. Holes stay
// holes, and files are compared by their data
// alone (a hole is never read). Names of one file (hard links) among the carried entries become
// names of one copy in the new folder, as long as that copy still holds what the original does;
// a file also named outside them is copied. A file that some process has open for writing, or
// maps shared and writable, is "left" (its program would write on into a file without a name);
// the processes are looked at once for many files (platform::file_holders), again after a
// second, and a process that hides its descriptors is not taken as writing. A new file appears
// under its name only
// whole and flushed: unnamed until then, or under a name of its own in the new folder's state
// folder where the file system has no unnamed files (such parts left by a stop are cleared on
// the next run; the part gets its name by a rename that refuses to replace, a hard link, or,
// where the drive has neither (exFAT), a rename once the name is seen free), and only once it
// holds the original's bytes; its folder is flushed once it is
// named, and it is read back by its name. A copy that then does not hold what the original
// holds (a program of the player's wrote the original meanwhile), or whose folder could not be
// flushed, goes again, and the original is "left". A folder the carry makes gets its bits as the
// carry closes it; a carry that stopped before that (a kill) noted the folders it made in the new
// folder's state folder, and the next run gives them theirs. With CarryMode::Move an original goes once
// its copy passed all that (a copy found there from an earlier run counts once flushed) and is
// still the file it was when its copy began; one that cannot be removed then is "twice". A
// folder of the player's own goes once emptied; the build's files and folders are the
// deletion's. Blocks its thread; the caller holds the new folder.
CarriedFiles copy_player_files(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder,
                               const std::vector<std::string>& build_files,
                               const std::vector<std::string>& build_folders, CarryMode mode);

// The player's sentences naming the folder that still holds what could not be copied, and the
// files that stand in both folders; none when nothing was left.
std::optional<std::string> left_in_old_folder_text(const std::filesystem::path& old_folder,
                                                   const CarriedFiles& carried);

// The step of a move's end: moves the player's own files of the old folder (the installed or
// marked build's manifest there tells them apart) into the new folder, logs what stayed, and
// tells the player once: on the move's own job, the sentence waits in the game's runtime record
// (move_note) for that job's "job-finished"; on any other road it waits in untold_move_note,
// which the game's view shows until a page takes it (take_untold_move_note); the road's own
// publication or the start-up record brings it to the pages. Only a folder that is the game's own (its first install found it
// empty) is carried: a folder that held the player's things before the game keeps them where
// they were, as a rename would. The settings must already name the new folder as the game's,
// so that an original removed is found there after any stop. Called right before the old copy's build files are deleted, by
// finish_move (the job thread, the update check's thread or a move command's thread) and by
// resolve_install_folders (start-up, before any job runs). Blocks its thread; takes the runtime
// lock only to see which road it is on and to keep the sentence.
void carry_player_files(Launcher& launcher, const std::string& game, const std::filesystem::path& old_folder,
                        const std::filesystem::path& new_folder);

// Adds `note` to the sentences of moves that ended with no move job to tell them, after any a page
// has not taken yet (a sentence already there is not added twice). The caller holds the
// runtime lock; carry_player_files and the start that finishes a move, and, for what a stopped
// commit kept of the player's (set_aside_note), the update check and a job that finished such a
// commit but then ended without its answer.
void add_untold_move_note(GameRuntime& record, const std::string& note);

// The sentence a move's end kept for the game's move job, cleared as it is taken. The move
// job's thread, as it sends "job-finished".
std::optional<std::string> take_move_note(Launcher& launcher, std::string_view game);

// The sentence a move's end left in the game's view, cleared as it is taken: the page that gets
// it tells the player, any later taker (a second window, a reload) gets none. Any thread; takes
// the runtime lock.
std::optional<std::string> take_untold_move_note(Launcher& launcher, std::string_view game);

}  // namespace tarvo::launcher
