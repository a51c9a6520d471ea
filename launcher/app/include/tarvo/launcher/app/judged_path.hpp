#pragma once
// Whether another account on this computer may change what a path leads to: the entry itself,
// or any folder or link on the way to it from the root folder. For what the launcher trusts
// (its configuration names the servers and keys it believes) and what it hands the desktop to
// run later (the program, configuration and data folder its entries name).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

// How long what the path leads to is relied on.
enum class Kept : std::uint8_t {
  // Used now, through the descriptor judged: a folder on the way with the sticky bit keeps others
  // from renaming or deleting what is not theirs, which is all a folder passed through must keep.
  Now,
  // Named for later (an entry the desktop runs at the next login): the names may be gone by then
  // (a sticky /tmp is emptied at boot), and whoever may make names in a folder on the way may
  // make them first, sticky bit or not.
  Later,
};

// What the path must lead to, checked before who may change it: the system's error for a folder
// where a file is expected (ENOTDIR), "not a regular file" for anything but a regular file.
enum class Expect : std::uint8_t { RegularFile, Folder };

// A level of a path that another account may change.
struct OpenLevel {
  enum class Place : std::uint8_t {
    Itself,  // the entry the path leads to
    Folder,  // a folder whose names the way looks up
    Link,    // a link on the way
  };
  enum class Who : std::uint8_t {
    Owner,       // it belongs to another account
    Everyone,    // its bits let everyone write to it
    Group,       // its group, shared with other accounts, may write to it
    AccessList,  // an entry of its access ACL lets another account write to it
  };
  Place place = Place::Itself;
  Who who = Who::Owner;
  // The level as the walk met it (every link before it followed), absolute.
  std::string path;
  // Its owner, and its group (for Who::Group).
  uid_t owner = 0;
  gid_t group = 0;
};

// Why others may change the level, as a clause: "it belongs to the account nobody", "everyone may
// write to it", "members of the group qa may write to it", "its access list lets other accounts
// write to it". Reads the account databases for the names (a number where none is known).
std::string who_may_change(const OpenLevel& level);

// What passed: the entry the path leads to, open (O_PATH) at the very inode judged, as fstat saw
// it, and its real path.
struct JudgedPath {
  platform::UniqueFd fd;
  struct stat st {};
  std::string real;
};

// Why a path did not pass: the walk could not look (the system's error: no such file, a file
// where a folder is, too many links, no permission), or a level others may change.
struct PathRefusal {
  std::optional<platform::OsError> error;
  std::optional<OpenLevel> open;
};

// Walks `path` (made absolute against the working folder; "" leads nowhere) one name at a time
// from the root folder as the system would, following links and "..", never by a name twice, and
// judges each level by the one rule of who may change it (platform::open_to_others: bits, a
// group shared with others, the access ACL; others shut out above by a folder they may not
// search, unless the entry has a second name): every folder whose names are looked up must be
// the player's (the effective user's) or root's and closed to others, unless `kept` is Now and
// it has the sticky bit; every link on the way the player's or root's; and the entry itself, of
// the kind `expect` names, the player's or root's and closed to others. The first level found
// open is the refusal. Blocks on the disk; any thread.
std::expected<JudgedPath, PathRefusal> judge_path(const std::filesystem::path& path, Kept kept, Expect expect);

}  // namespace tarvo::launcher
