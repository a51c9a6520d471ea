#pragma once
// Pieces of the commit shared by its source files; not part of the public surface.

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarvo/core/commit.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/manifest.hpp"

namespace tarvo::core::commit_detail {

// The files of the build installed in a game folder, as its records spell them. A record matches
// the disk by lower case, but only the entry the record names is the build's: where the disk
// tells case apart, docs/manual.txt beside the build's docs/Manual.txt is another file, the
// player's; where it folds case, both spellings name one entry, the build's.
class InstalledFiles {
 public:
  void add(const std::string& path);
  bool empty() const { return spelled_.empty(); }
  // Whether `found`, the entry at `path` beneath `install` (not followed), is a file of the
  // installed build: the records spell it so, or another spelling they have leads to this very
  // file, as the disk shows it (same_entry_beneath: on a disk that folds case, the spelling it
  // lists), each level of it opened without following a link.
  bool has(const std::filesystem::path& install, std::string_view path, const struct stat& found) const;

 private:
  std::unordered_set<std::string> spelled_;
  std::unordered_map<std::string, std::vector<std::string>> by_lower_;  // lower-cased -> spellings
};

// Whether the places a build's files and folders need are free of the player's own entries. A
// folder that must become a file may hold only folders and files the commit deletes; where a
// file goes may stand nothing, such a folder, or a file the installed build has (a file the
// player keeps there, or a link, is theirs); where a folder must stand (above a file, or listed
// by the build) may stand a folder, nothing, or a file the commit deletes. A link is never
// written through: above a build file, or above a listed folder, it is the player's. A listed
// folder may itself be a link (nothing is written into it). Anything else would make the commit
// overwrite the player's file, write where its deletes never go, or fail after the commit
// point, and every later attempt with it.
class PlaceCheck {
 public:
  // `deleted`: the game-folder paths, as spelled on disk, that the commit deletes. `installed`:
  // the installed build's files (installed_files).
  // `unrecorded_repair`: a repair of a folder that records no installed build, whose files
  // are then the game's as likely as the player's: found in the way, they are refused with a
  // reason that calls them neither, and says what the player can do.
  PlaceCheck(const std::filesystem::path& install, const std::unordered_set<std::string>& deleted,
             const InstalledFiles& installed, bool unrecorded_repair = false)
      : install_(install), deleted_(deleted), installed_(installed), unrecorded_repair_(unrecorded_repair) {}

  // The place of build file `path` and of every folder above it. Io "replace" with the place
  // that holds the player's entry.
  Result<void> file_place(std::string_view path);
  // The place of build folder `path` and of every folder above it. Io "replace" likewise.
  Result<void> folder_place(std::string_view path);

 private:
  Result<void> folders_down_to(std::string_view path, bool including_path);
  CoreError in_the_way(const std::filesystem::path& full, std::string_view reason) const;

  const std::filesystem::path& install_;
  const std::unordered_set<std::string>& deleted_;
  const InstalledFiles& installed_;
  const bool unrecorded_repair_;
  std::unordered_set<std::string> folders_seen_;  // places found to be folders already
};

// The refusal for a link of the player's at `full` where the commit would write through or over it.
CoreError players_link(const std::filesystem::path& full);

// The paths of `deletes` that a commit to `manifest` deletes: all but those that name a file of
// the build in this or another letter case (kept, or deleted only when they are a second file).
std::unordered_set<std::string> deleted_paths(const Manifest& manifest, const std::vector<std::string>& deletes);

// The files of the build installed in `install` for game `game`: those of its saved manifest and
// of its install state. Empty for a first install, or when another game's build is recorded
// there. Both records change only at the end of a commit, so every run of one journal sees the
// same set.
InstalledFiles installed_files(const std::filesystem::path& install, const std::string& game);

// Checks the place of every file of `moves` whose staged file is still in `files` (the others
// were moved in by an earlier run) and of every folder of `manifest.dirs`, in that order, before
// anything is moved. Called by commit_update before the journal is written and by finish_commit
// before its first move.
Result<void> check_build_places(const std::filesystem::path& install, const std::filesystem::path& files,
                                const Manifest& manifest, const std::vector<std::string>& moves,
                                const std::unordered_set<std::string>& deleted, const InstalledFiles& installed,
                                bool unrecorded_repair = false);

// The old files of a commit that have names besides their build path (st_nlink above 1), by
// device and inode; noted before the commit replaces or deletes them.
class OldFiles {
 public:
  // Notes the entry at game-folder path `path` of `install` when it is a plain file with other names.
  void note(const std::filesystem::path& install, std::string_view path);
  bool empty() const { return inodes_.empty(); }
  bool has(dev_t dev, ino_t ino) const;
  // Whether any of them is on the drive `dev`.
  bool on(dev_t dev) const;

 private:
  std::set<std::pair<dev_t, ino_t>> inodes_;
};

// Where one journal's commit sets names aside: `.tarvo/set-aside/<n>` of `install`, its number
// chosen at the first name (the first free one) and recorded in the staging folder `staging`
// (file `set-aside`) before that folder is made, so that every run of the journal keeps them in
// one place and names_set_aside tells them all. Its folders are made 0700: what they keep is the
// player's alone. One per commit run, on its thread.
class AsidePlace {
 public:
  AsidePlace(const std::filesystem::path& install, const std::filesystem::path& staging)
      : install_(install), staging_(staging) {}

  // Moves the entry `name` of the open folder `from` (game-folder path `path`) to the same path
  // below this journal's folder, in one rename on the drive (the next free name, with a number
  // behind it, where the player put something there), never through a link. Answers where it
  // went ('/'-separated, from the game folder), and adds the folders whose entries changed to
  // `changed`. Errors: Io "replace" with the game-folder path of the name, Io "create folder"
  // with a level of the place, Io "inspect" while choosing the number, and those of
  // write_file_replace for the record.
  Result<std::string> take(int from, const std::string& name, const std::string& path,
                           std::vector<std::filesystem::path>& changed);

 private:
  Result<std::uint64_t> choose() const;

  const std::filesystem::path& install_;
  const std::filesystem::path& staging_;
  std::uint64_t number_ = 0;
};

// Sets aside every other name of `old` inside `install` (see finish_commit), one log line each:
// one walk of the game folder (none when `old` is empty), never through a link, past the state
// folder, past any drive mounted inside and any folder or file bound there from elsewhere (told
// by its mount id where the kernel tells one), each to its path below `.tarvo/set-aside/<n>`, the
// folder of the journal that `staging` records (chosen and recorded at the first name). Paths of
// `keep` ('/'-separated, as the build spells them: the paths the commit moves to or deletes, and
// the build's files) stay. A name outside the game folder is not the launcher's and stays.
// A folder closed to the player by the player or by root is passed over, with a log line;
// nobody else can have put a name there. Answers the folders whose entries changed.
// Errors: Io "replace" with the name that could not be set aside, Io "create folder" for a
// level of the place it goes to or a folder that cannot be opened, Io "inspect" for a folder
// that cannot be listed or an entry that cannot be looked at (its mount included), and those of
// write_file_replace for the record. Called by finish_commit before its first move, on its thread.
Result<std::vector<std::filesystem::path>> set_aside_other_names(const std::filesystem::path& install,
                                                                 const std::filesystem::path& staging,
                                                                 const OldFiles& old,
                                                                 const std::unordered_set<std::string>& keep);

// Every file set aside for the journal whose staging folder is `staging`, by any run of it, in
// path order; none when it set nothing aside. Never fails: what cannot be listed is not told.
std::vector<SetAside> names_set_aside(const std::filesystem::path& install, const std::filesystem::path& staging);

// Removes the folder `name` of the open folder `parent` when it holds nothing but empty
// folders, with them; false when something else is in it or a folder cannot be removed. Never
// enters a link. Used when a folder must give way to a file.
bool remove_empty_folders_at(int parent, const char* name);

// Lets go of the old files a commit replaces on threads of its own. The last name of
// a big file going away makes the kernel drop its cached pages and free its blocks there and
// then: a tenth of a second for a few hundred megabytes, paid inside the rename or unlink, one
// file after another. With a descriptor held, the name goes at once and that work runs when
// the descriptor closes, here on up to kThreads threads beside the rest of the commit. What the
// disk holds after a crash is the same: a file still open when its last name went is freed by
// the file system when it mounts again. One per commit run, used by finish_commit on the
// thread that carries out the journal.
class LateClose {
 public:
  LateClose() = default;
  LateClose(const LateClose&) = delete;
  LateClose& operator=(const LateClose&) = delete;
  ~LateClose();  // waits until every held file is closed

  // Opens the file at `path` when it is a plain file big enough for its end to cost time, and
  // holds it until the threads close it. Nothing when it is not, or when kMostHeld files wait
  // for the threads already (the name then takes the file's end with it); never fails.
  void hold(const std::filesystem::path& path);
  // Hands the held files to the threads; called once the names are gone. Held files are closed
  // by the destructor anyway.
  void release();

 private:
  void run();

  static constexpr std::size_t kThreads = 4;
  static constexpr std::size_t kMostHeld = 32;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<int> held_;      // opened, their names not yet gone
  std::vector<int> released_;  // to close
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarvo::core::commit_detail
