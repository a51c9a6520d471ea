#pragma once
// The carry of the player's files (copy_player_files): a walk of the old folder's tree, one
// folder at a time (walk.cpp), and the copy of each entry it meets (copy_entry.cpp). Private to
// the carry's files; the thread that runs the carry.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "made_folders.hpp"
#include "new_folder.hpp"
#include "player_modes.hpp"
#include "tarvo/launcher/jobs/carry_player_files.hpp"
#include "tarvo/platform/file_holders.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::carry {

namespace fs = std::filesystem;

using platform::UniqueFd;

class Carry {
  // A folder of the old tree being walked, with its side in the new folder.
  struct Level {
    UniqueFd from;
    NewFolder to;
    std::string path;  // relative to the old folder, "" for the old folder itself
    std::string name;  // in the folder above
    std::vector<std::string> names;
    std::size_t next = 0;  // the next of `names` to walk
    std::size_t named_before = 0;  // what named() was when it was entered
  };

 public:
  Carry(const std::vector<std::string>& files, const std::vector<std::string>& folders, bool move);

  CarriedFiles run(const fs::path& old_folder, const fs::path& new_folder);

 private:
  void leave(std::string path) { out_.left.push_back(std::move(path)); }
  // How many entries the player is told of so far.
  std::size_t named() const { return out_.left.size() + out_.twice.size(); }

  // The folder in the new folder's state folder where a file is written under a name of its
  // own when the file system has no unnamed files; -1 when it cannot be had.
  int parts();

  void clear_parts();

  // Another account's entry stays where it is: its owner put it there, and a copy would make
  // it the player's (a hard link of someone else's file, someone else's open folder).
  bool others(const struct stat& st) const { return st.st_uid != uid_; }

  // A copy made by this carry whose name cannot stay (its folder could not be flushed, or it no
  // longer holds what the original holds) goes again; the original then stays and is named.
  // True when the name no longer names the copy, so that only the old folder has the file.
  bool take_back(NewFolder& to, const std::string& name, const struct stat& copy);

  // The original goes; one that cannot stands in both folders, which the player is told.
  void remove_original(int from, const std::string& name, const std::string& path);

  // Whether the old folder's name still names the original as it was when its copy began: the
  // same file, its length and its times unchanged, so what the copy holds is all it holds.
  static bool still_the_same(int from, const std::string& name, const struct stat& then);

  // Goes through the old folder's tree one folder at a time, deepest first, with the folders on
  // the way kept here rather than on the call stack: a folder is entered (subfolder) as the
  // entries of its own folder are met, and closed once all of its entries were.
  void walk(std::unique_ptr<Level> top);

  void entry(int from, NewFolder& to, const std::string& name, const std::string& path);

  // Enters the folder `name` of `from`: its entries are walked next, before the rest of `from`'s.
  // One deeper than kDeepestPlayerFolder is not entered: it stays in the old folder, named.
  void subfolder(int from, NewFolder& to, const std::string& name, const std::string& path, const struct stat& st);

  // The folder `done`, all of its entries walked, in the folder `above`.
  void close_subfolder(Level& above, Level& done);

  // Whether some process has the original open for writing or maps it shared and writable, as
  // a voice chat appending to its log does: once the original went it would go on writing into
  // a file without a name, and what it wrote would be lost without a word. Such a file stays
  // where its program writes it. One look at every process serves the files that follow for a
  // while, since a look reads the descriptors of all of them. A process of the player's that
  // hides its descriptors (agents that keep secrets do) is not taken as writing every file: that
  // would keep all of them in the old folder whenever such an agent runs; what it writes while a
  // file is carried still shows in the file's length and times.
  bool written_elsewhere(int source, const struct stat& st);

  // The original is let go once its copy is named, flushed, read back and it is still the file
  // it was; unless a process writes it still. The copy then goes again.
  void let_original_go(int from, NewFolder& to, const std::string& name, const std::string& path, int source,
                       const struct stat& opened, const struct stat& made);

  // A name of a file of the old folder that an earlier name of it was carried to (hard links of
  // one file): the new folder gets a link to that copy, not a second copy, once the copy still
  // holds what the original holds. False when it cannot be linked (another file system below the
  // new folder, too many links), so that a copy is made instead; true once the name is dealt
  // with, carried or named as left.
  bool link_to_copy(int from, NewFolder& to, int dir, const std::string& name, const std::string& path, int source,
                    const struct stat& opened, int copy);

  // Gives the part `part` of the parts folder (whole, flushed and compared) the name `name` in
  // `dir`, never over an entry found there: by a rename that refuses to replace, else by a hard
  // link (the part's own name then goes). A file system with neither (exFAT, many FUSE drives)
  // gets a plain rename once the name is seen free: only an entry made between that look and the
  // rename, two calls apart, could be replaced. (A name reserved first by an exclusive create
  // narrows nothing, since the rename over the reservation comes after a look too, and a stop in
  // between would leave an empty file under the player's name.) A stop at any step leaves the
  // whole copy under its name or the part, which the next run clears. False when the name is not
  // the copy's.
  static bool name_part(int part_dir, const std::string& part, int dir, const std::string& name);

  void file(int from, NewFolder& to, const std::string& name, const std::string& path, const struct stat& st);

  void link(int from, NewFolder& to, const std::string& name, const std::string& path, const struct stat& st);

  static constexpr const char* kPartsFolder = "carry";
  // How long one look at the processes' writers serves the files that follow.
  static constexpr std::chrono::seconds kWritersSeenFor{1};
  // How many first copies of linked files stay open for their other names: a bound on the
  // descriptors the carry holds; past it, a further name is copied.
  static constexpr std::size_t kLinkedKept = 256;

  struct WritersSeen {
    bool looked = false;
    std::chrono::steady_clock::time_point at;
    platform::FileHolders holders;
  };

  std::set<std::string, std::less<>> files_;
  std::set<std::string, std::less<>> folders_;
  bool move_ = false;
  uid_t uid_ = 0;
  UniqueFd root_;
  UniqueFd parts_;
  unsigned part_count_ = 0;
  // By device, what the last look at the processes found writing.
  std::map<dev_t, WritersSeen> writers_;
  // The copies, open, of files the old folder names more than once, by the original's identity.
  std::map<platform::FileId, UniqueFd> linked_;
  MadeFolders made_folders_;
  PlayerModes modes_;
  // The folders entered and not yet closed, the old folder's own first: each holds its two open
  // folders, so their number is at most kDeepestPlayerFolder + 1.
  std::vector<std::unique_ptr<Level>> levels_;
  CarriedFiles out_;
};


}  // namespace tarvo::launcher::carry
