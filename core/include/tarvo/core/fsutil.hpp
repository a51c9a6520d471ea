#pragma once
// Disk operations that every part of the engine and the launcher uses when it writes, moves,
// deletes or sizes files in a game folder or the data folder. Another process (the game, a
// file indexer, a virus scanner) may hold a file for a while, so moves and deletes retry for a
// time budget before they report the file as in use.
//
// All of them run on the caller's thread and block it while they wait; calls on different
// files may run on several threads at once.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/clock.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core {

// The budget every caller in the system gives the retrying operations.
inline constexpr std::chrono::nanoseconds kRetryBudget = std::chrono::seconds(10);

// The OS calls of the retrying operations that another process can make fail for a while, and
// the writes and flush of a staged file, which a failing disk can refuse. Each returns 0 or the
// errno value of the failure, except write_at. Tests substitute them to make a path "locked"
// for a stretch of (fake) time without a second process, a disk that loses a flush, or to watch
// how a staged file is written.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  virtual int unlink(const std::filesystem::path& path) const;
  // unlinkat of the entry `name` of the open folder `dir` (never a folder itself).
  virtual int unlink_at(int dir, const char* name) const;
  // renameat of the entry `from` of the open folder `from_dir` to `to` in the open folder `to_dir`.
  virtual int rename_at(int from_dir, const char* from, int to_dir, const char* to) const;
  // fsync of an open file.
  virtual int flush(int fd) const;
  // pwrite of `bytes` at `offset` of an open file: the bytes written, or -1 with errno set.
  virtual ssize_t write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) const;

  // The real calls; lives for the whole process.
  static const FileCalls& system();
};

// What the retrying operations wait on and call through. The defaults are the real ones.
struct RetryEnv {
  Clock& clock = Clock::system();
  const FileCalls& calls = FileCalls::system();
};

// Who may read a file that write_file_replace creates. Nobody but the owner may write it,
// whatever the umask: the mode is set on the open file before anything is written.
enum class FileAccess : std::uint8_t {
  Shared,     // 0644: the game folder's state files, files others are meant to read
  OwnerOnly,  // 0600: everything the launcher keeps in its data folder
};

// Writes `bytes` as the whole new content of `target`: into the temporary sibling
// "<name>.tmp<pid>" (opened without following a link planted there), flushed to disk, then
// moved over the target with rename_retrying and kRetryBudget, and the folder flushed so the
// move survives a crash. The target holds either its old or its new content, never a part.
// The new file's mode is the one `access` names, whatever the umask. Missing parent folders are
// created first (0700 for OwnerOnly, as create_private_folder makes them).
// Errors: Io "create folder" (parent), "create" / "write" / "flush" (temporary file),
// "replace" (target), "flush" (folder after the move), InUse (target held past the budget).
// On failure the temporary file is removed again. Writes of one target path are serialised
// within the process; any thread may call it.
Result<void> write_file_replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                FileAccess access = FileAccess::Shared);
Result<void> write_file_replace(const std::filesystem::path& target, std::string_view text,
                                FileAccess access = FileAccess::Shared);

// Moves `source` over `target`, replacing a file there (a link at the target is replaced, not
// followed). While the move is refused because the file is held (EBUSY, ETXTBSY, EACCES,
// EPERM) it first makes the target writable for its owner and retries at once, then waits
// 50 ms, 100 ms, 200 ms ... (at most 1 s between attempts) until `budget` has passed since the
// call began, and then fails with InUse and the target. A target that is a folder, and every
// other failure, end the call at once with Io "replace". Across file systems the file is copied
// into place (Io "copy" on failure) and the source deleted afterwards (a failure to delete it is
// ignored). Called by write_file_replace and by the commit for every staged file it moves.
Result<void> rename_retrying(const std::filesystem::path& source, const std::filesystem::path& target,
                             std::chrono::nanoseconds budget, const RetryEnv& env = {});

// rename_retrying for an entry of one open folder moved to an entry of another (or the same)
// open folder, so that no folder on either path is looked up again by name; `shown` (the
// target's full path) is what errors name. Across file systems the copy is written beside the
// target in `to_dir` and the source deleted from `from_dir`. Called by the commit, which opens
// both folders beneath their roots without following a link.
Result<void> rename_at_retrying(int from_dir, const char* from, int to_dir, const char* to,
                                const std::filesystem::path& shown, std::chrono::nanoseconds budget,
                                const RetryEnv& env = {});

// Deletes the file at `path` with the waits of rename_retrying; a path that is not there (or
// whose folder is not there) counts as deleted. A folder fails at once with Io "delete", as
// does every failure that is not a held file; InUse when the file stays held past `budget`.
// Called by the commit and by install deletion.
Result<void> remove_file_retrying(const std::filesystem::path& path, std::chrono::nanoseconds budget,
                                  const RetryEnv& env = {});

// What a delete beneath a folder found.
enum class Removal : std::uint8_t {
  Removed,     // the entry was there and is gone
  Absent,      // nothing was there, or a folder on its way was not
  BehindLink,  // a folder on its way is a symbolic link: nothing was deleted
};

// Deletes the file at `relative` ('/'-separated, checked against the relative path rules by
// the caller) beneath the folder `base`. Every folder on the way is opened from the one above
// it and never through a symbolic link, so a folder the player replaced by a link
// (docs -> ~/Documents) cannot lead the delete out of `base`: the file behind it stays and the
// answer is BehindLink. The entry itself is removed as it is (a link goes as a link). `base`
// is entered as given. Waits out a held file as remove_file_retrying does.
// Errors: Io "delete" with the full path (also when a folder on the way cannot be opened, or the
// entry is a folder), InUse when the file stays held past `budget`. Any thread.
Result<Removal> remove_file_beneath(const std::filesystem::path& base, std::string_view relative,
                                    std::chrono::nanoseconds budget, const RetryEnv& env = {});

// Removes the folder at `relative` beneath `base`, reached as remove_file_beneath reaches a
// file, when it is empty. False when it is not there, not empty, a link, behind a link, or
// cannot go. Used to prune the folders a build leaves empty.
bool remove_empty_folder_beneath(const std::filesystem::path& base, std::string_view relative);

// Whether `a` and `b`, two spellings of one '/'-separated path beneath `base` that differ only in
// letter case, lead to one entry there. Judged by what the disk does, level by level where the
// names differ: both must be there, and either be one entry by device and inode (a second name
// of a file, or a disk that folds case and keeps its inode numbers), or only one of them be
// listed in its folder: a disk that folds case (FAT and exFAT, here through FUSE, which gives
// each spelling looked up an inode number of its own) lists one spelling and finds it by any,
// while a disk that tells case apart lists every entry it has. Folders on the way are opened
// from the one above without following a link; false when a level is missing, a link, or
// cannot be listed. Equal spellings are one entry. Called by the commit on its thread.
bool same_entry_beneath(const std::filesystem::path& base, std::string_view a, std::string_view b);

// A folder beneath another one, reached as remove_file_beneath reaches a file.
struct FolderBeneath {
  platform::UniqueFd dir;  // open when every level of the way is a folder
  std::string link;        // otherwise the first level ('/'-separated, relative to `base`) that is a link
};

// Opens the folder `relative` ('/'-separated, checked against the relative path rules by the
// caller; empty for `base` itself) beneath `base`: every level is opened from the one above it
// without following a symbolic link, and with `make` a missing level is made (0755 less the
// umask, as create_folder makes it). A link at any level stops the walk: `dir` stays closed and
// `link` names the level, which the caller answers, since nothing may be written through it.
// `base` is entered as given. Errors: Io "create folder" with the full path of the level that
// could not be opened or made (ENOENT for a missing level without `make`, ENOTDIR for a file on
// the way). For the commit's writes, which go where its deletes may go and no further.
Result<FolderBeneath> open_folder_beneath(const std::filesystem::path& base, std::string_view relative, bool make);

// remove_tree for the entry `relative` beneath `base`, reached as remove_file_beneath reaches a
// file: behind a link on the way nothing is removed (and that is no failure). For the state
// folder's parts (the staging area, one build's staging folder), so that a `.tarvo` or
// `staging` replaced by a link never turns a clean-up into a delete elsewhere. Any thread.
Result<void> remove_tree_beneath(const std::filesystem::path& base, std::string_view relative);

// The bytes this user may still write on the file system that holds `path`; a path that does
// not exist yet is measured at its nearest existing ancestor. Io "query free space on" with the
// walked-up path when the file system cannot be asked. Called before an update applies its plan
// and by the launcher's install-folder check.
Result<std::uint64_t> query_free_space(const std::filesystem::path& path);

// Flushes a folder's entries (renames, creations, deletions in it) to disk. Io "flush" with the
// folder. For callers that move many files and want them durable once, at the end (the commit).
Result<void> sync_folder(const std::filesystem::path& folder);

// Creates `folder` and every missing parent as create_folder does, then flushes the parent of
// each level it created (Io "flush"), so that the new folders' entries are on disk before a
// record names them. An existing folder is success and flushes nothing. For the folders a
// record points to: a game folder and its state folder, a staging folder, a move's new parent.
Result<void> create_folder_durable(const std::filesystem::path& folder);

// Flushes every folder of `folders` as sync_folder does, several at once, and returns when all
// of them are done: one result per folder, in the order given. Flushes issued together share
// the disk's cache flushes, which one after another each wait for alone. For callers that
// changed many folders and need all of them durable before their next step (the commit). Runs
// on the caller's thread and a few short-lived ones it starts; when none can be started, the
// caller's thread flushes them all.
std::vector<Result<void>> sync_folders(std::span<const std::filesystem::path> folders);

// Removes `path` and, when it is a folder, everything under it. A symbolic link met anywhere
// (`path` itself included) is removed as a link and never followed, so nothing outside the tree
// is touched. A path that is not there counts as removed. Keeps going past failures and returns
// the first one: Io "delete" with the entry that could not be removed. Entries are taken in
// byte order of their names. Before each deletion inside a folder, the names from the folder
// that holds the tree down through every level must still lead to that folder, as the same
// device and inode (and the walk climbs back only to the folder it came down from): when the
// tree's top or any folder in it was moved out meanwhile, nothing more goes at its new place,
// and the removal stops with Io "delete" (EBUSY) naming the level that left, where it was.
// Checked from the top each time, so a deep tree costs more per deletion. Called for folders the
// caller reached safely (an uninstall's state folder, a run's records); remove_tree_beneath
// below for a path inside a game folder.
Result<void> remove_tree(const std::filesystem::path& path);

// Removes what write_file_replace leaves in `folder` when its process is killed between creating
// its temporary file and moving it into place: entries named exactly "<name>.tmp<digits>" (a
// name of at least one character, the process id in decimal) that are files or links, whose
// process is no longer running. A running process's files stay (it may be writing them now), as
// do folders, other names, and anything below `folder`; a link at `folder` is not followed.
// Answers the names removed; entries that cannot be removed are passed over. Called at start-up
// for the folders the launcher writes its files in, on the caller's thread.
std::vector<std::string> remove_leftover_temporaries(const std::filesystem::path& folder);

// The same for the probe files a check writes into a folder it tests: entries named exactly
// "<prefix><digits>" (the process id in decimal; `prefix` not empty) that are files or links and
// whose process is no longer running, or is another process by now (platform's
// remove_ended_probes, on `folder` opened without following a link there). Answers the names
// removed. Called at start-up for the game folders the settings name, on the caller's thread.
std::vector<std::string> remove_leftover_probes(const std::filesystem::path& folder, std::string_view prefix);

// Whether read_whole_file goes through a symbolic link at the path's last component.
enum class LinkRule : std::uint8_t {
  Follow,  // the file may live elsewhere (a configuration the packager linked, a game's file)
  Refuse,  // the launcher's own file: a link there is not what the launcher wrote
};

// The largest record file the launcher reads back: settings.json, tickets.json, runs.json and
// the other small records it writes itself. Real ones stay far below it.
inline constexpr std::uint64_t kRecordFileLimit = 4 * 1024 * 1024;

// Replaces `target` with `text` through write_file_replace, unless `text` is longer than
// `limit`, the most the file's own reader takes: then nothing is written, the old file stays,
// and the error is Io "write" with the target and "larger than {limit} bytes, the most it is
// read back with". For the launcher's records (settings, tickets, runs, install state), so that
// none is ever replaced by a file its reader would refuse. Any thread, as write_file_replace.
Result<void> write_record_replace(const std::filesystem::path& target, std::string_view text, std::uint64_t limit,
                                  FileAccess access = FileAccess::Shared);

// The whole content of the regular file at `path`, at most `max_bytes` long. The file is opened
// non-blocking, so a FIFO or a device there is refused at once instead of waiting for a writer,
// and with LinkRule::Refuse a link at the last component is refused instead of followed.
// Errors, all Io "read" with the path: the open's OS error (ENOENT when the file is missing,
// which callers that treat a missing file as "none" look for), "a link, not a regular file" (a
// refused link), "not a regular file", "larger than {} bytes" (checked against the size the file reports and again
// while reading, for files that report none or grow). Runs on the caller's thread.
Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                  LinkRule links = LinkRule::Follow);

}  // namespace tarvo::core
