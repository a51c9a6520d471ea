#pragma once
// Removing an installed build from its game folder.
//
// An uninstall is marked before any file goes: the installed manifest is renamed to
// `.tarvo/uninstall.json.zst` and `state.json` removed, so from then on the folder holds no
// installed build, while the list of the build's files survives a stop for the run that
// finishes the deletion. Once those files are gone the mark becomes `.tarvo/uninstall-rest`,
// which names no file of the build: what the player puts back at a build's name afterwards is
// theirs, and a run that finishes the deletion removes only what is left of `.tarvo`, but for
// the copies a commit kept of the player's, which stay in the game folder.

#include <filesystem>
#include <optional>

#include "tarvo/core/error.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core {

// <install>/.tarvo/uninstall.json.zst, the manifest of a build whose deletion has begun.
std::filesystem::path uninstall_mark_file(const std::filesystem::path& install);

// <install>/.tarvo/uninstall-rest, the mark of a begun deletion whose build's files are gone.
std::filesystem::path uninstall_rest_file(const std::filesystem::path& install);

// Whether a deletion began in `install` and was not finished: a mark (either) is there and no
// build was installed since (no `state.json`). Never fails; an unreadable folder is no pending
// deletion. Called by the launcher's start-up.
bool uninstall_pending(const std::filesystem::path& install);

// The manifest whose files an uninstall of `install` deletes: the installed one, or else the
// one a begun deletion marked. None when there is neither (a damaged one is logged and reads as
// none). Io "read" for any other failure. Called by delete_install_files and by the launcher to
// find the executable that must not be running.
Result<std::optional<Manifest>> read_uninstall_manifest(const std::filesystem::path& install);

// Moves the copies a commit kept of the player's (`.tarvo/set-aside`, see SetAside) out of the
// state folder into the game folder under the first free one of "kept-copies", "kept-copies-2",
// ..., never over an entry, flushed, with the log line "kept the copies the launcher had set
// aside in {path} as {path}" (tarvo_core::install). Returns the name they got; none when there
// were none (an empty folder of them goes). Errors: Io "inspect" or "replace" of the folder, Io
// "flush"; the copies stay in the state folder then. Called by delete_install_files and
// take_over_uninstalled, and by a move's carry before it walks the old folder, under the
// folder's lock.
Result<std::optional<std::string>> keep_set_aside_copies(const std::filesystem::path& install);

// Removes the marks of a begun deletion. Missing is fine; Io "delete" otherwise.
Result<void> drop_uninstall_mark(const std::filesystem::path& install);

// What an install into `install` makes of a deletion begun there (uninstall_pending): whatever
// is left of the old build is the planner's to reuse, and no later start may delete it, so the
// marks go; what the uninstall left of the state folder (a paused download's staged files, old
// records) belongs to no install any more and goes first. An entry that cannot go is set aside
// under a name of its own in the state folder (`set-aside-<n>`), so the new install never meets
// it; set-aside entries are tried again at every call and go with the state folder at the next
// uninstall. The copies a commit kept of the player's are kept first (keep_set_aside_copies), as
// the uninstall would have kept them. Nothing pending: only the set-aside entries are tried. Errors: Io "replace" with the
// entry that could neither go nor be set aside, Io "delete" of a mark (nothing left behind then
// but the mark itself). Called by run_update under the folder's lock, before it plans.
Result<void> take_over_uninstalled(const std::filesystem::path& install);

// Marks the uninstall (see above), then deletes the files the build lists and the folders that
// became empty (deepest first), turns the mark into the rest mark, and deletes the state folder
// `.tarvo` with everything in it but the copies a commit kept of the player's, which are moved
// out into the game folder first (keep_set_aside_copies; its errors leave the deletion pending),
// and the game folder itself when nothing is left in it. `lock`
// is the caller's folder lock (none when the folder had no state folder to lock): it is closed
// once everything but the lock file has gone and the lock file is unlinked, just before the
// state folder itself goes. Files the manifest does not list (the player's, the game's own)
// stay, and so do the folders that hold them, but for the probe files a Play stopped while it
// probed the drive's modes left in the game folder or a folder of the build
// (platform::remove_ended_probes). Without a readable manifest (installed or marked)
// no game file is deleted, but the state folder still goes. No delete goes through a
// link: a file whose folder the player replaced by a link stays, with the warning "not deleting
// {path}: a folder on its path is a link" (tarvo_core::install). A file held by another
// process is waited for up to kRetryBudget; a stop leaves the mark, so running it again carries
// on with the same list.
// Errors: the Io "read" of the manifest (nothing deleted), Io "replace" / "delete" / "flush"
// while marking (nothing deleted), Io "delete" or InUse for a game file (later files and the
// state folder stay), Io "delete" with the path of the entry of the state folder that could not
// go (the mark stays then, so the deletion stays pending and a later call finishes the state
// folder), or the state folder itself when something came into it once the lock was let go.
// Called by the launcher's uninstall, its start-up for a pending one and, after a move, for the
// old folder; blocks its thread.
Result<void> delete_install_files(const std::filesystem::path& install, platform::UniqueFd lock = {});

}  // namespace tarvo::core
