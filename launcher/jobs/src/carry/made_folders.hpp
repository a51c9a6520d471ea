#pragma once
// The note of the folders a carry made in the new folder, in its state folder. The walk of the
// carry, on its thread.

#include <set>
#include <string>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::carry {

// The folders a carry made in the new folder, noted in its state folder before each is made: a
// carry stopped before it gave a folder its bits (a kill, a power cut) and run again by the next
// start opens that folder as one of its own and gives them, while a folder that was there before
// the move keeps its own. The note goes once a carry ran through.
class MadeFolders {
 public:
  // Reads what an earlier carry into `root` (the new folder, open) noted; a note that cannot be
  // had leaves every folder found as one the carry did not make.
  void open(int root);

  bool made_before(const std::string& path) const { return made_.contains(path); }

  // Noted before the folder is made: a stop between the two leaves a name that the next run
  // makes itself.
  void note(const std::string& path);

  void clear();

 private:
  static constexpr const char* kName = "carried-folders";
  platform::UniqueFd state_;
  platform::UniqueFd out_;
  std::set<std::string, std::less<>> made_;
};

}  // namespace tarvo::launcher::carry
