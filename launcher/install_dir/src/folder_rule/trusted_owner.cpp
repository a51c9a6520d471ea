/*
 * Tells whether `folder`'s drive stores the mode bits set on its files, by setting two modes on a
 * scratch file there and reading each back.
 */
#include "trusted_owner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::folder_rule {

std::optional<bool> drive_keeps_modes(int folder) {
  // EROFS answers false; only an unsupported unnamed temporary file (EOPNOTSUPP, EISDIR, EINVAL)
  // falls back to a named file, and any other error gives none.
  platform::UniqueFd probe(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  std::string name;
  if (!probe.ok()) {
    if (errno == EROFS) return false;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    name = fmt::format(".tarvo-mode-test-{}", ::getpid());
    (void)::unlinkat(folder, name.c_str(), 0);
    probe.reset(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!probe.ok()) return errno == EROFS ? std::optional<bool>(false) : std::nullopt;
  }
  bool kept = true;
  // Two modes are set in turn: a drive that reports one fixed mode, say 0600, matches the first
  // but not 0640.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    struct stat st {};
    if (::fchmod(probe.get(), mode) != 0 || ::fstat(probe.get(), &st) != 0 || (st.st_mode & 0777) != mode) {
      kept = false;
      break;
    }
  }
  if (!name.empty()) (void)::unlinkat(folder, name.c_str(), 0);
  return kept;
}

}  // namespace tarvo::launcher::folder_rule
