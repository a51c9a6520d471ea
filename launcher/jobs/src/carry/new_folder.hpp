#pragma once
// A folder of the new side of a carry, opened or made only once something goes into it. The
// walk of the carry, on its thread.

#include <sys/types.h>

#include <string>

#include "made_folders.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::carry {

// A folder of the new side, opened (or made) only once something goes into it, so that a
// folder of the old build holding nothing of the player's is not made again.
struct NewFolder {
  NewFolder* parent = nullptr;
  std::string name;  // in the parent
  std::string path;  // relative to the new folder
  mode_t mode = 0700;
  MadeFolders* made_folders = nullptr;
  platform::UniqueFd fd;
  bool made = false;
  bool changed = false;
  bool name_flushed = false;

  // The folder, open; the levels above it that are not open yet are opened (or made) first,
  // from the nearest one open down, without a call per level on the stack.
  int open();

  // The folder's entries reach the disk, and so does its own name when this carry made it (and
  // the name of each level above that it made): an original may go only once its copy can be
  // found after a power cut.
  bool flush();

  // The folder's bits and its entries reach the disk.
  void close();

 private:
  // Opens the folder in its open parent, making it when it is not there.
  bool open_in_parent();
};

}  // namespace tarvo::launcher::carry
