// NewFolder: a folder of the carry's new side.
#include "new_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "spelling.hpp"

namespace tarvo::launcher::carry {

using platform::UniqueFd;

int NewFolder::open() {
  std::vector<NewFolder*> closed;
  for (NewFolder* at = this; !at->fd.ok(); at = at->parent) {
    if (!at->parent) return -1;
    closed.push_back(at);
  }
  for (auto level = closed.rbegin(); level != closed.rend(); ++level) {
    if (!(*level)->open_in_parent()) return -1;
  }
  return fd.get();
}

bool NewFolder::flush() {
  std::vector<NewFolder*> named_above;
  for (NewFolder* at = this;; at = at->parent) {
    if (!at->fd.ok() || ::fsync(at->fd.get()) != 0) return false;
    if (!at->made || at->name_flushed) break;
    if (!at->parent) return false;
    named_above.push_back(at);
  }
  for (NewFolder* at : named_above) at->name_flushed = true;
  return true;
}

void NewFolder::close() {
  if (!fd.ok()) return;
  if (made) (void)::fchmod(fd.get(), mode);
  if (made || changed) (void)::fsync(fd.get());
}

bool NewFolder::open_in_parent() {
  const int above = parent->fd.get();
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  fd = UniqueFd(::openat(above, name.c_str(), flags));
  if (fd.ok() && !spelled_so(above, name)) {
    // Another folder, spelled otherwise, on a drive that folds case: never merged into.
    fd = UniqueFd();
    return false;
  }
  if (fd.ok()) {
    // Made by a carry that stopped before it was done with it: still this carry's to finish.
    struct stat st {};
    made = made_folders && made_folders->made_before(path) && ::fstat(fd.get(), &st) == 0 &&
           st.st_uid == ::geteuid();
    return true;
  }
  if (errno != ENOENT) return false;
  if (made_folders) made_folders->note(path);
  // Made closed; its own bits are set once it is filled (a read-only folder could not be).
  if (::mkdirat(above, name.c_str(), 0700) != 0) return false;
  made = true;
  parent->changed = true;
  fd = UniqueFd(::openat(above, name.c_str(), flags));
  return fd.ok();
}

}  // namespace tarvo::launcher::carry
