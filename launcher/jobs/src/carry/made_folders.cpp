// MadeFolders: the note of the folders a carry made.
#include "made_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarvo/core/paths.hpp"
#include "tarvo/platform/fd_io.hpp"

namespace tarvo::launcher::carry {

using platform::UniqueFd;

void MadeFolders::open(int root) {
  state_ = UniqueFd(::openat(root, std::string(core::kStateFolderName).c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!state_.ok()) return;
  // O_NONBLOCK and O_NOCTTY keep a pipe or device planted under this name from blocking the open
  // or becoming a terminal; the fstat check below then turns it down as not a regular file.
  const UniqueFd earlier(::openat(state_.get(), kName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  std::string text;
  // Only the player's own plain file: what another account put there names nothing.
  if (earlier.ok() && ::fstat(earlier.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      platform::read_all(earlier.get(), text)) {
    // Each path ends with a NUL, so a last entry cut short by a stop is never taken, and a path
    // noted twice is held once.
    for (std::size_t start = 0, end = 0; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      made_.insert(text.substr(start, end - start));
    }
  }
}

void MadeFolders::note(const std::string& path) {
  if (!state_.ok()) return;
  if (!out_.ok()) {
    // Opened once and kept; O_APPEND puts each path after whatever an earlier run wrote.
    out_ = UniqueFd(::openat(state_.get(), kName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  if (out_.ok()) (void)platform::write_all(out_.get(), path + std::string(1, '\0'));
}

void MadeFolders::clear() {
  // With the writer closed, a later note() creates a new file instead of writing into the removed
  // one.
  out_ = UniqueFd();
  if (state_.ok()) (void)::unlinkat(state_.get(), kName, 0);
}

}  // namespace tarvo::launcher::carry
