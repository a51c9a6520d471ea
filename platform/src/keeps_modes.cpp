#include "tarvo/platform/keeps_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {

std::optional<bool> folder_keeps_modes(int folder, const std::string& fallback_name) {
  if (folder < 0) return std::nullopt;
  UniqueFd probe(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  bool named = false;
  if (!probe.ok()) {
    if (errno == EROFS) return false;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    (void)::unlinkat(folder, fallback_name.c_str(), 0);
    probe.reset(::openat(folder, fallback_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!probe.ok()) return errno == EROFS ? std::optional<bool>(false) : std::nullopt;
    named = true;
  }
  bool kept = true;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    struct stat st {};
    if (::fchmod(probe.get(), mode) != 0 || ::fstat(probe.get(), &st) != 0 || (st.st_mode & 0777) != mode) {
      kept = false;
      break;
    }
  }
  if (named) (void)::unlinkat(folder, fallback_name.c_str(), 0);
  return kept;
}

}  // namespace tarvo::platform
