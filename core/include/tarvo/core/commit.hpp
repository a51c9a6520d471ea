#pragma once
// Committing an update: the staged files of the target build become the installed build.
//
// `commit_update` checks the staging folder, saves the target manifest beside it and writes the
// journal `commit.json`; from then on the commit can always be completed, because every step of
// `finish_commit` may run again on a folder where it already ran, partly or fully. A commit
// stopped by a crash or a failure is found and completed by `finish_interrupted_update`.
//
//   <install>/.tarvo/staging/<buildId>/files/...        staged contents, at their build paths
//   <install>/.tarvo/staging/<buildId>/manifest.json.zst the target manifest as fetched
//   <install>/.tarvo/staging/<buildId>/commit.json       the journal (pretty JSON, no final newline)
//
// Everything here runs on the caller's thread (the job thread, or the launcher's update check)
// and keeps no state between calls; one job per game folder at a time is the caller's duty.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/error.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/planner.hpp"
#include "tarvo/core/progress.hpp"

namespace tarvo::core {

// The record of commit.json.
struct Journal {
  std::string build_id;  // the target manifest's build id
  std::string channel;   // the update's channel; goes into the install state
  // Build paths whose new content lies in the staging folder, in manifest order.
  std::vector<std::string> moves;
  // Paths to delete from the game folder: the plan's obsolete files, in their order.
  std::vector<std::string> deletes;
  // Goes into the install state (InstallState::own_folder); decided before anything of the
  // build enters the game folder, so a commit finished later records the same answer.
  bool own_folder = false;
  friend bool operator==(const Journal&, const Journal&) = default;
};

// A name of the player's that a commit set aside rather than delete: another name (a hard link)
// inside the game folder of a build file the commit replaced or deleted, such as a copy made
// with `cp -al`. Both paths are '/'-separated and relative to the game folder.
struct SetAside {
  std::string path;     // where it was
  std::string kept_at;  // where it is now: below .tarvo/set-aside/
  friend bool operator==(const SetAside&, const SetAside&) = default;
};

// The text of commit.json: pretty JSON, two-space indent, keys in declared order, no final
// newline.
std::string journal_text(const Journal& journal);

// Reads the text of a commit.json (object or array form, unknown keys skipped, all four keys
// required). InvalidData "JSON: {reader's text}" when it is not a valid journal.
Result<Journal> parse_journal(std::string_view text);

// The last step of every update that was not cancelled: checks that every file of the plan's
// `rebuild` is staged at its full size (InvalidData "staging is incomplete ({path})" before
// anything is written) and that no place the build needs holds the player's files or links (Io
// "replace", see finish_commit; nothing in the game folder changes, the staged files stay),
// saves the target manifest and the journal in the build's staging folder, then runs
// finish_commit with the plan's intact stamps. Also runs when the plan moves and deletes
// nothing: the commit then only refreshes the stamps and the install state. `set_aside`, when
// given, receives what finish_commit set aside. Called by run_update on the job thread.
Result<void> commit_update(const std::filesystem::path& install, const UpdatePlan& plan, std::string_view channel,
                           ProgressState& progress, std::vector<SetAside>* set_aside = nullptr);

// Carries out `journal` on the game folder: moves the staged files into place, deletes the
// files the new build no longer has (pruning folders that became empty, except the build's
// own), creates the build's folders, sets every build file's mode (0755 for files marked `x`
// and the launch executable, 0644 for the others; a staged file gets it before it is moved in),
// records the install state with fresh
// stamps, and removes the journal and the staging folder `staging`. Every step may be repeated.
// Before the first move, every place the build needs is checked, and a place that holds the
// player's entry fails with Io "replace" on that place (nothing is moved or removed): a folder
// that must become a file and holds anything but folders and files the journal deletes; a file
// the journal does not delete where a folder must stand; where a build file goes, a file the
// installed build does not have (installed_files: a first install has none) or a link; a link
// on the way to a build file or above a listed folder. The writes reach the game folder as the
// deletes do, every level opened from the one above without following a link, so nothing is
// ever written through a link below `install` (which is entered as given); a listed folder that
// is itself a link stays, nothing written into it. A file that a new folder replaces (or the reverse) is
// deleted before the move that needs its place. A delete entry that names a build file in
// another letter case is deleted only when it is a different file on disk (device and inode).
// No delete or pruning goes through a link: an old file whose folder the player replaced by a
// link stays, with the warning "not deleting {path}: a folder on its path is a link".
// A move whose staged file is gone counts as done only when a plain file of the manifest's size
// stands at the target; such a file gets no stamp, so the next update checks it. A file the
// run does not move gets a stamp only when it still has the stamp of `checked` (the planner's
// view of the intact files; when none is given, the stamps of the current install state).
// Before the first move, every other name (hard link) inside the game folder of an old file the
// journal replaces or deletes is set aside below `.tarvo/set-aside/<n>` (one folder per journal,
// recorded in `staging`), never followed through a link or into a folder mounted inside; a name
// that cannot be set aside fails the run before anything moves. `set_aside`, when given,
// receives every name set aside for this journal, by this run or an earlier one.
// Errors: path-rule InvalidData, Io "create folder" / "replace" / "copy" / "delete" / "write" /
// "flush", InUse, InvalidData "update data for {path} is missing; run Verify & repair", and those
// of write_install_state. After an error the journal stays for the next attempt.
// Called by commit_update and finish_interrupted_update.
Result<void> finish_commit(const std::filesystem::path& install, const std::filesystem::path& staging,
                           const Journal& journal, const Manifest& manifest,
                           std::span<const std::uint8_t> manifest_bytes, ProgressState& progress,
                           const std::map<std::string, FileStamp>* checked = nullptr,
                           std::vector<SetAside>* set_aside = nullptr);

// Completes a commit that a stopped update left behind: the first staging folder (in name
// order) that holds a commit.json is finished from its journal and saved manifest, and the
// journal's build id is returned; none when there is nothing to finish. A link at .tarvo is
// removed first (remove_state_dir_link). Before anything moves, the journal's build is checked
// for a running launch executable (find_exe_in_use): InUse, nothing moved, the journal kept.
// Errors: Io "delete" (the link), Io "read" (the journal or the saved manifest), InvalidData
// "JSON: {}", the errors of load_manifest, InUse, and those of finish_commit. `set_aside`, when
// given, receives what finish_commit set aside. Called at the start of every update and by the
// launcher's update check.
Result<std::optional<std::string>> finish_interrupted_update(const std::filesystem::path& install,
                                                             std::vector<SetAside>* set_aside = nullptr);

// Why finish_commit refused a place the build needs: the message (no system code) of its Io
// "replace" error on that place, so that the launcher can tell each in the player's words.
namespace refused_place {
// A file of the player's where a build file or folder goes.
inline constexpr std::string_view players_file =
    "it is a file that is not part of the game; move it elsewhere and try again";
// A folder holding the player's files where a build file goes.
inline constexpr std::string_view players_files =
    "it holds files that are not part of the game; move them elsewhere and try again";
// A repair of a folder that records no installed build, which cannot tell the two apart.
inline constexpr std::string_view unrecorded =
    "nothing in the game folder records the installed build, so the launcher cannot tell the game's files there "
    "from yours; install the game into an empty folder, or remove the game's files from this one and repair it again";
// A link where the build would write through or over it.
inline constexpr std::string_view link =
    "it is a link, and the game's files are never written through or over a link; put what it leads to in its "
    "place, or move the link elsewhere, and try again";
}  // namespace refused_place

}  // namespace tarvo::core

namespace tarvo::core::json {

template <>
struct Record<SetAside> {
  static constexpr std::string_view name = "SetAside";
  static constexpr auto fields = std::make_tuple(field("path", &SetAside::path), field("keptAt", &SetAside::kept_at));
};

template <>
struct Record<Journal> {
  static constexpr std::string_view name = "Journal";
  static constexpr auto fields = std::make_tuple(field("buildId", &Journal::build_id), field("channel", &Journal::channel),
                                                 field("moves", &Journal::moves), field("deletes", &Journal::deletes),
                                                 field_omit_default("ownFolder", &Journal::own_folder));
};

}  // namespace tarvo::core::json
