#pragma once
// The walk that judges inside an install folder what the launcher writes into or runs from, each
// entry once, by the trusted-owner rule. Its decisions live apart: the walk over the levels and
// whole folders (inside_walk.cpp), the entries of the build and what another account put in
// their folders (build_entries.cpp), everything else under the folder at every depth
// (every_entry.cpp), what the player left open (left_open.cpp), and the way a link of the
// player's takes (link_way.cpp). Used by the folder check, the jobs and Play, on the thread
// that judges.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../folder_control.hpp"
#include "../folder_rule/names.hpp"
#include "../folder_rule/trusted_owner.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::folder_rule {

// Whether `relative` names the folder lock's file in the state folder.
bool is_lock_file(std::string_view relative);

// Looks at what the launcher writes into or runs from inside one install folder, each entry
// once: an entry another account owns (or a link it made), or one the player may not close
// that others may change, is refused; the player's own that others may change is closed when
// asked to, unless it lies behind a link: nothing outside the folder is the launcher's to change.
class InsideWalk {
 public:
  // An entry as listing its folder showed it (not followed): the one look at it that both the
  // owner rule and its own judgement take.
  struct Listed {
    std::string name;
    struct stat st;
    // Met again through another path, it is not judged twice.
    bool judged = false;
  };
  // A folder's entries, sorted by name.
  using Listing = std::vector<Listed>;

  InsideWalk(int folder, OpenEntries open, LevelUse use) : folder_(folder), open_(open), use_(use) {}

  // Judges the entry at `relative` (names joined by "/"), each level of it on the way, a
  // player's link among them as `use` says, and what the folders on the way hold that are judged
  // whole. An entry that is not there ends the walk quietly. False with `found` set at the first
  // entry refused.
  bool level_by_level(std::string_view relative, bool state_entry);

  // Played: judges every level of `paths` (relative; the build's files and folders) as the jobs
  // judge what they write, every player's link among them as one on the program's way, and every
  // level behind one. Each folder, and each link, is met once for all the paths through it.
  // False with `found` set at the first entry refused.
  bool links_among(const std::vector<std::string>& paths);

  // Judges every entry below the folder `relative` names (a level of the install folder
  // already judged), never following a link.
  bool whole_tree(const std::string& relative);

  // Played, after links_among: judges every entry under the install folder, at every depth, the
  // build's and the player's own alike, by the one rule (the player's or root's, closed to others,
  // what the player left open closed as `open_` says), never following a link: a player's link
  // is judged itself, and what lies behind one links_among followed to a folder is judged whole
  // by the same rule, as is what a mount inside holds, where nothing is changed: an entry there
  // that others may change, or a folder that hands its new entries to them, is refused
  // (Refusal::Open, Refusal::HandsOut). Each folder is listed once. A regular file with
  // a second name that is no file of the build is refused (Refusal::HardLink): another account
  // may have written it and linked it here, the owner of its inode the player's. A folder is
  // listed once, its listing from links_among reused; one descriptor is held at a time below the
  // top. False with `found` set at the first entry refused, or one it cannot look at.
  bool every_entry();

  // Whether the folder open at `at` (`relative` to the install folder, "" for itself) holds
  // nothing that an account other than the player or root owns: what another account put in a
  // folder the launcher writes into, or beside the program it runs, is never taken, open as the
  // folder may have been. False with `found` set at the first such entry.
  // `seen`, when given, keeps what the listing showed of each entry.
  bool holds_only_trusted(int at, const std::string& relative, Refusal beside = Refusal::Beside,
                          Listing* seen = nullptr);

  // Notes each level of `relative` as one the launcher uses, so that the folder holding it, when
  // judged before it, names it as such. `relative` is kept as it is: it outlives the walk.
  void uses(std::string_view relative);

  // Played, after every_entry: refuses (Refusal::HardLink) the first regular file met with a
  // second name that is no file of the build and has a name the walk did not meet inside the
  // folder; one whose every name lies inside (a backup the player made there with `cp -al`, a
  // git clone's objects) was judged under each. False with `found` set.
  bool names_inside();

  // The first entry refused, relative to the folder ("" for the folder itself), why (with
  // Refusal::CannotLook, the system's error in `cause`), and, behind a player's link, that link and
  // the entry's real path. Whether anything was refused is `found` being set, never the path it
  // names: the folder itself that cannot be listed is refused too.
  std::optional<std::string> found;
  Refusal why = Refusal::Used;
  int cause = 0;
  std::string found_through;
  std::string found_real;
  // With Refusal::HardLink, how many other names the file has.
  std::uint64_t other_names = 0;
  // `found_through` is a mount inside the folder, not a link.
  bool found_through_mount = false;
  // The player's entries that others could change, in the order met.
  std::vector<std::string> open_entries;
  // The player's folders closed to others by themselves that hand what is made in them to others
  // (a set-group-id bit of their group, a default ACL of theirs), in the order met: others changed
  // nothing there, so nothing in them needs a look at its stamp.
  std::vector<std::string> handing_out;
  // The entries open to others by the drive's mount, let pass as others are shut out above them.
  std::vector<std::string> left_open;
  // Played (links_among): what listing its folder showed of each path's last name, by the path's
  // place among the build's paths, for the quick file check; none where the walk did not list
  // it as spelt, or met a link there.
  std::vector<std::optional<core::SeenFile>> seen_files;
  // Played: the file the last name of a path leads to, open (O_PATH) at the very inode judged,
  // and the folder that name was looked up in, as judged.
  platform::UniqueFd reached;
  platform::UniqueFd reached_folder;

 private:
  // Notes `key` as refused; `at` and `name` (empty for `at` itself) say where it really is.
  void refuse(std::string key, Refusal reason, int at, const std::string& name);

  // Notes `key` as what the judgement could not look at, for the system's error `error`; false,
  // for returning at once. What is not seen is never run.
  bool cannot_look(std::string key, int error, int at, const std::string& name);

  // Whether the failure `error` of a look-up says only that nothing is at the name (gone since
  // the listing, or a link leading nowhere): nothing there is run either.
  static bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR; }

  // Whether `key` is one of the build's own paths, not a level on the way to one.
  bool is_build_entry(const std::string& key);

  // The folder `relative` (open at `at`) listed, once: what links_among kept, or its listing now.
  // Null with `found` set when it holds another account's entry or cannot be listed.
  Listing* listing_of(int at, const std::string& relative, Refusal beside);

  // Judges the entry `name` of the open folder `at` (`path` relative to the install folder);
  // false with `found` set when it is refused. `st` is the entry itself, not followed.
  // `state_entry`: in the state folder, where a file others could change cannot be trusted
  // whatever it holds now. `listed`, when given, is what listing the folder showed of it.
  bool look(int at, const std::string& name, std::string_view path, struct stat& st, bool state_entry,
            Listed* listed = nullptr);

  // The player's entry that others may change, open (O_PATH) at `fd` and seen as `seen`: let
  // pass with OpenEntries::Leave, else closed as the player may (group and others lose write
  // permission, an ACL's mask with the group's) through the descriptor's own entry, so the
  // inode judged and never what a name leads to now. Noted when it passes.
  bool settle_open(int fd, const struct stat& seen, const std::string& key, bool open_itself);

  // Judges `name` in `at` and opens it for the next level: a folder as it is, a player's link as
  // `use_` says. An entry there is nothing to go into answers an empty descriptor.
  platform::UniqueFd enter(int at, const std::string& name, std::string_view path, bool state_entry,
                           Listed* listed = nullptr);

  // Whether `key` is a level of a path the launcher uses.
  bool is_used(const std::string& key);

  // Keeps the file `name` in `at`, judged as `seen`, open for the start: the same inode, or
  // nothing.
  void keep_reached(int at, const std::string& name, const struct stat& seen);

  // Follows the player's link `name` in `at` (`path` relative to the install folder) one name at
  // a time from an opened folder, as the system would, with no stack per level: every folder
  // whose names are looked up on the way must be the player's or root's and keep others from
  // renaming or replacing what is in it (the sticky bit does), and every link met the player's or
  // root's. The answer is what the link leads to, open (O_PATH, never a link); empty when it
  // leads nowhere, or with `found` set when a level on the way is refused.
  platform::UniqueFd follow_link(int at, const std::string& name, std::string_view path);

  // Whether the entry `name` of the folder open at `at` (`path` relative to the install folder) is
  // where a drive, a folder or a file is mounted (a bind mount of the same drive too): a mount
  // inside, taken as a player's link. False with `found` set when the look at it fails: a mount
  // not seen would be judged, and changed, as the game's own.
  bool mounted_inside(int at, const std::string& name, std::string_view path);

  int folder_;
  OpenEntries open_;
  LevelUse use_;
  Judge judge_;
  const uid_t player_ = ::geteuid();
  std::unordered_set<std::string> judged_;
  // Played: each folder's entries as listed, by path, kept for the walk: a folder met again
  // through a later path, or by every_entry, is not listed again.
  std::unordered_map<std::string, Listing> listings_;
  // Played, in every_entry: a file with a second name must be one of the build's.
  bool every_name_ = false;
  // Played: how many names of each regular file with more than one the walk met inside the
  // folder, by device and inode.
  std::map<std::pair<dev_t, ino_t>, nlink_t> names_met_;
  // Played, in every_entry: the files with a second name that are no file of the build, in the
  // order met, with their number of names, for names_inside.
  struct SecondNamed {
    std::string path;
    dev_t dev;
    ino_t ino;
    nlink_t names;
  };
  std::vector<SecondNamed> second_named_;

  // Played, in every_entry: whether the folder open at `at` (`relative`), which the player may not
  // list for `error`, is one only root may change, which passes unlisted.
  bool only_root_changes(int at, const std::string& relative, int error);

  // Played: gives the launcher's own file `name` in `at` (`path`, in the state folder), a second
  // name of which lies elsewhere, a file of its own: a copy written beside it and renamed over it,
  // the other name left as it is. False when it could not.
  bool own_state_file(int at, const std::string& name, const struct stat& seen);
  std::set<std::string> listed_;
  // The paths the launcher uses, relative: each level of them is one it uses. Sorted when asked.
  std::vector<std::string_view> used_;
  bool used_sorted_ = true;
  // The first player's link the current walk went through, relative; empty before one.
  std::string through_;
  // The mounts inside met, relative: each taken as a player's link.
  std::set<std::string> mounts_;
  // Played: a folder a player's link among the build's levels leads to, as the link was followed
  // and judged, the link relative, and the first link on its way: every_entry judges what it
  // holds, never changing it.
  struct Behind {
    std::string path;
    std::string through;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Behind> behind_;
  // Whether the name being entered is the last of its path.
  bool last_name_ = false;
  // The folder look last let pass, held (O_PATH) at the inode judged; empty when it held none.
  platform::UniqueFd held_folder_;
  // Whether look is to leave the folder it let pass in held_folder_: only for enter, which goes
  // into it next.
  bool keep_held_ = false;
  // The folder whose entry is being entered, as its descriptor showed it when opened; null when
  // the walk did not keep it.
  const struct stat* folder_seen_ = nullptr;
};

// What `walk` found, handed out.
InsideFindings findings_of(InsideWalk& walk);

}  // namespace tarvo::launcher::folder_rule
