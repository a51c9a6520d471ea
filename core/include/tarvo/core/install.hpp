#pragma once
// A game folder's state folder `.tarvo`: which build is installed (`state.json`), that build's
// manifest (`manifest.json.zst`) and the staging area of an update in progress.
//
//   <install>/.tarvo/state.json              InstallState, pretty JSON, no final newline
//   <install>/.tarvo/manifest.json.zst       the installed build's manifest file, as published
//   <install>/.tarvo/staging/<buildId>/      files, manifest, done.log, commit.json of a target
//
// None of these functions keeps state; any thread may call them. Readers outside an update may
// run while a commit writes: the replace-by-rename makes them see the old or the new file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/error.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/manifest.hpp"

namespace tarvo::core {

// Size and last-write time of one installed file, as seen right after the commit that wrote it.
struct FileStamp {
  std::uint64_t size = 0;
  // Nanoseconds since 1970-01-01T00:00:00Z; a time before 1970 is 0 (see stamp_mtime).
  std::int64_t mtime = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

inline constexpr std::uint32_t kInstallStateSchema = 1;

// The content of `state.json`.
struct InstallState {
  std::uint32_t schema = kInstallStateSchema;  // written as given; never compared when read
  std::string game_id;
  std::string build_id;
  std::string version;
  std::string channel;
  std::string updated_at;  // RFC 3339, from now_rfc3339
  // Manifest path (spelled as in the manifest) to its stamp, one per file of the installed
  // build that existed right after the commit. Written in byte order of the paths.
  std::map<std::string, FileStamp> stamps;
  // The folder held nothing but the state folder when this game was first installed into it, so
  // it is the game's own and a move may take it whole. Kept by every later update; false (left
  // out of the file) for a folder that held the player's things, and for installs older than it.
  bool own_folder = false;
  // Manifest paths of the build's files that were open to other accounts (their own mode, or a
  // folder on their way) when Play closed them: a closing takes back no descriptor already open,
  // so each stays here until its content was checked against the manifest with nobody holding it
  // open for writing. The next update or repair rebuilds them as new files; its commit writes the
  // state without them. Sorted; left out of the file when empty.
  std::vector<std::string> was_open;
  friend bool operator==(const InstallState&, const InstallState&) = default;
};

// ---- paths (none of them touches the disk) -------------------------------------------------

// <install>/.tarvo
std::filesystem::path state_dir(const std::filesystem::path& install);
// <install>/.tarvo/staging; the launcher removes it whole when the player cancels an update.
std::filesystem::path staging_dir(const std::filesystem::path& install);
// <install>/.tarvo/staging/<buildId>, the staging folder of one target build.
std::filesystem::path build_staging_dir(const std::filesystem::path& install, std::string_view build_id);

// Removes a symbolic link standing at <install>/.tarvo, so that what the engine writes there
// afterwards (state, manifest, staging) goes into a real folder of the game folder, never
// wherever the link points; the link's target is left alone. Nothing happens when .tarvo is a
// folder or missing. Io "delete" with the path when the link cannot be removed. Called first by
// finish_interrupted_update, so before every update reads or writes the state folder.
Result<void> remove_state_dir_link(const std::filesystem::path& install);

// Removes the staging area <install>/.tarvo/staging with everything in it (what a cancelled
// update or a move leaves), never through a link: a `.tarvo` or `staging` that is a link is
// not followed, and nothing elsewhere goes. Io "delete" with the first entry that could not be
// removed. Called by the launcher's jobs on their thread.
Result<void> discard_staging(const std::filesystem::path& install);

// Removes the staging folder `staging` of one build in `install` (its journal first, then the
// rest), reached the same way without a link. Called by the commit once the build is installed.
Result<void> remove_staging_folder(const std::filesystem::path& install, const std::filesystem::path& staging);

// ---- file stamps ---------------------------------------------------------------------------

// The last-write time as stamps hold it: nanoseconds since 1970 from a file time given as
// seconds and nanoseconds since 1970 (st_mtim); 0 for any time before 1970, and the largest
// value for times beyond it. The commit and the planner both go through this (via
// read_file_stamp), since they compare the two values for equality.
std::int64_t stamp_mtime(std::int64_t seconds, std::int64_t nanoseconds);

// The stamp of the file at `path` now, following links. Io "inspect" with the path when its
// metadata cannot be read or it is not a regular file. Called by the commit for every file of
// the new build and by the planner to decide whether a file must be hashed.
Result<FileStamp> read_file_stamp(const std::filesystem::path& path);

// ---- state.json and the installed manifest -------------------------------------------------

// The largest state.json read back. The stamps make it grow with the build's files (about a
// hundred bytes and the path per file), so it holds the state of a build of several hundred
// thousand files, and a file that cannot be a state (a device, a runaway file) costs no more
// memory than that.
inline constexpr std::uint64_t kInstallStateLimit = 64 * 1024 * 1024;

// The installed build's state, or none when `state.json` is missing. A damaged file (bad JSON,
// a missing or repeated key, a value out of range) is logged as a warning "ignoring damaged
// {path}: {reason}" under tarvo_core::install and also reads as none, and so is one that cannot
// be a state at all: a link, a folder, a FIFO or device, a file larger than kInstallStateLimit,
// a file this user may not open. The folder then counts as holding no build, so the next update
// or repair verifies every file and its commit writes the state anew. Io "read" only for a
// failure that says nothing about the file (the system out of descriptors or memory, a disk
// error). Called by the planner, the commit and the launcher's update check, move and start-up.
Result<std::optional<InstallState>> read_install_state(const std::filesystem::path& install);

// Writes `manifest_bytes` to .tarvo/manifest.json.zst and then `state` to .tarvo/state.json,
// each through write_file_replace (creating the state folder when needed). A damaged state
// there is replaced; a folder standing at state.json is removed first (the state folder is the
// launcher's own). A state text longer than kInstallStateLimit is refused before anything is
// written (Io "write" with the state file, "larger than {} bytes, the most it is read back
// with"), so a commit never leaves a state that reads as damaged. The first failure is
// returned and nothing is cleaned up; a stop between the two leaves the new manifest beside the
// old state, which the planner accepts. Called by the commit on the job thread.
Result<void> write_install_state(const std::filesystem::path& install, std::span<const std::uint8_t> manifest_bytes,
                                 const InstallState& state);

// Writes `state` alone to .tarvo/state.json through write_file_replace, as write_install_state
// does, leaving the installed manifest as it is. For a record of the state that changes between
// commits (InstallState::was_open); the caller holds the folder's lock, so no commit writes it
// meanwhile. Errors: those of write_file_replace, and the size refusal of write_install_state.
Result<void> write_install_state_only(const std::filesystem::path& install, const InstallState& state);

// The text of state.json for `state`: pretty JSON, keys in declared order, stamps in byte order
// of their paths, no final newline.
std::string install_state_text(const InstallState& state);

// The installed build's manifest, or none when .tarvo/manifest.json.zst is missing. A file that
// does not decode, parse or validate is logged ("ignoring damaged {path}: {error}") and reads as
// none. Io "read" for any other failure to read it. Called by the planner and the launcher.
Result<std::optional<Manifest>> read_local_manifest(const std::filesystem::path& install);

// The same for any manifest.json.zst file the engine keeps (the installed one, an uninstall's
// mark): none when missing, a damaged one logged and none. Any thread.
Result<std::optional<Manifest>> read_manifest_file(const std::filesystem::path& file);

// What a walk of the install folder already saw of one file, from listing its folder: whether it
// is a regular file (the entry itself; a link is never taken as seen) and its size.
struct SeenFile {
  bool regular = false;
  std::uint64_t size = 0;
};

// The quick check before starting the game and for problem reports: the manifest paths, in
// manifest order, of files that are missing, not regular files (following links), or not of
// the manifest's size. Contents are not read. Never fails.
// `seen[i]`, where given, is what a walk saw of manifest.files[i] a moment ago: the file is not
// looked at again, so Play reads each entry of a large build once on a slow drive. A file the
// walk did not see (none, or past the end of `seen`) is looked at here.
std::vector<std::string> find_damaged_files(const std::filesystem::path& install, const Manifest& manifest,
                                            std::span<const std::optional<SeenFile>> seen = {});

}  // namespace tarvo::core

namespace tarvo::core::json {

template <>
struct Record<FileStamp> {
  static constexpr std::string_view name = "FileStamp";
  static constexpr auto fields = std::make_tuple(field("size", &FileStamp::size), field("mtime", &FileStamp::mtime));
};

template <>
struct Record<InstallState> {
  static constexpr std::string_view name = "InstallState";
  static constexpr auto fields = std::make_tuple(
      field("schema", &InstallState::schema), field("gameId", &InstallState::game_id),
      field("buildId", &InstallState::build_id), field("version", &InstallState::version),
      field("channel", &InstallState::channel), field("updatedAt", &InstallState::updated_at),
      field_or_default("stamps", &InstallState::stamps), field_omit_default("ownFolder", &InstallState::own_folder),
      field_omit_default("wasOpenToOthers", &InstallState::was_open));
};

}  // namespace tarvo::core::json
