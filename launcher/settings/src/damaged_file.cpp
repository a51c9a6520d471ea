#include "tarvo/launcher/settings/damaged_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tarvo/core/error.hpp"
#include "tarvo/core/log.hpp"

namespace tarvo::launcher {

namespace {

// Renames `from` to `to` unless something is at `to`; errno as rename's. File systems without
// the no-replace rename get a hard link and an unlink, which fail the same way on a taken name.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    (void)::unlink(to.c_str());
    return err;
  }
  return 0;
}

}  // namespace

bool damaged_file_there(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

core::Result<void> keep_damaged_file(const std::filesystem::path& file, std::string_view log_target) {
  std::filesystem::path kept;
  int err = EEXIST;
  for (unsigned number = 1; number <= kDamagedCopiesKept && err == EEXIST; ++number) {
    kept = file;
    kept += number == 1 ? std::string(".damaged") : ".damaged." + std::to_string(number);
    err = rename_no_replace(file, kept);
  }
  if (err == 0) {
    core::log::warn(log_target, "kept the unreadable {} as {}", core::path_display(file), core::path_display(kept));
  } else if (err != ENOENT) {
    core::log::warn(log_target, "could not keep the unreadable {} as {}: {}", core::path_display(file),
                    core::path_display(kept), platform::OsError::from_errno(err).text());
    if (err != EEXIST) {
      return std::unexpected(core::CoreError::io(core::io_op::replace, file, platform::OsError::from_errno(err)));
    }
  }
  return {};
}

}  // namespace tarvo::launcher
