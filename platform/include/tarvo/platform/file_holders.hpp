#pragma once
// Which files of a file system some process holds: the one walk over every process's open
// descriptors (and, for writers, its shared mappings) in /proc. The self-update's clean-up asks
// it before it removes a download left behind, the carry of a moved game's files before it lets
// an original go.

#include <sys/types.h>

#include <set>

#include "tarvo/platform/process.hpp"

namespace tarvo::platform {

// What counts as holding a file.
enum class FileHold {
  // Any open descriptor, whatever it was opened for.
  Open,
  // A descriptor opened for writing (O_WRONLY or O_RDWR, as its fdinfo says), or a shared
  // writable mapping (one whose writes reach the file, as its maps line says), which outlives
  // the descriptor it was made from.
  Writes,
};

struct FileHolders {
  // The files of the file system asked about that some process holds.
  std::set<FileId> held;
  // A process of this account whose descriptors or mappings it may not read: one that made
  // itself non-dumpable has them shown as root's. It may hold any file; the caller judges.
  bool hidden = false;
};

// Looks at every process this account may look at (its own; every process for root): the
// files of the file system that `on` (an open file or folder) is on that it holds as `hold`
// says, by that file's device (st_dev) and their inode numbers. Another account's process is not looked at and
// not counted hidden (a file only this account may open is not another account's to hold); an
// ended process not yet waited for holds nothing. `skip_fd`, a descriptor of this process, does
// not count (-1: none). A /proc that cannot be listed counts as hidden. Nothing is written. Any
// thread; it reads every process's descriptor list, so a caller asking about many files takes
// one answer for all of them.
FileHolders file_holders(int on, FileHold hold, int skip_fd = -1);

}  // namespace tarvo::platform
