#pragma once
// Whether a data folder is the player's own. Its settings name the program Play runs and the
// folders the launcher deletes in; a folder another account made first, or can change, would
// let that account choose both.

#include <expected>
#include <filesystem>
#include <string>

namespace tarvo::launcher {

// Judges the data folder `data_dir` (when it exists: lock_data_folder makes it) and what is in it:
// the folder must be the player's (the effective user's) and closed to others, as crash
// folders must be: no write permission for others, nor for the group unless it is the
// player's own private group (umask 002 desktops). A link at its name must be the player's or
// root's. The folder it is in must be the player's or root's, and closed to others the same
// way unless it has the sticky bit (as /tmp has): otherwise another account could put its own
// folder in the data folder's place. Every entry directly in it must be the
// player's and, unless it is a link, closed to others the same way; the folders the launcher
// works in (reports, logs, content, media, runs, webview, qt) must not be links. An entry of
// the administrator account (root) closed to others is no danger, but the launcher cannot use
// it: it is refused last, with every such entry in the command that gives them back. The first
// finding is the answer, a sentence that names the folder or the entry ({folder} absolute):
//   "The data folder {folder} belongs to another account on this computer. Start the launcher
//    with a data folder of your own."
//   "Other people on this computer can change the data folder {folder}. Start the launcher
//    with a data folder of your own."
//   "{folder}/{name} in the data folder is a link, which the launcher does not follow there.
//    Remove the link, then start the launcher again."
//   "Other people on this computer can change {folder}/{name} in the data folder. Remove it,
//    then start the launcher again."
//   "{folder}/{name} in the data folder belongs to the administrator account (a start under
//    sudo leaves such entries), so the launcher cannot change it. Give it back to your account
//    with "sudo chown -R {account}: {folder}/{name}", then start the launcher again." (for
//    several: "{folder}/{name} and {n} other entries in the data folder belong ... them ...",
//    the command naming each; paths quoted for the shell where they need it)
// A folder that cannot be opened is no finding here: the step that uses it tells why. Blocks
// on the disk (the account lists when the group may write). Called at start-up by the shell
// and by Launcher::create after the lock (also after a lock that failed, but for a folder in
// use, so that its sentence is the answer) and before anything in the folder is read or written.
std::expected<void, std::string> check_data_folder(const std::filesystem::path& data_dir);

// Takes every permission of the group and of others from the data folder `data_dir` (chmod
// go-rwx), so that nobody else reads what the launcher and the game keep there (run folders,
// copies of the game's log, settings), also when the player made the folder by hand with a
// wider mode. Only a folder of the player's own is changed, as check_data_folder found it; the
// change is logged (tarvo_launcher::startup), a failure too (a drive that keeps no modes), and
// neither stops the start. Called by the program's start once it holds the folder's lock and
// check_data_folder passed, and its log runs.
void close_data_folder(const std::filesystem::path& data_dir);

}  // namespace tarvo::launcher
