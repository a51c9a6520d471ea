/*
 * Records an interrupted repair as an empty marker file in the install's state folder. Marking
 * writes it, the pending check only asks whether anything exists at that path (lstat, so a
 * dangling link counts), and clearing unlinks it and syncs the folder.
 */
#include "tarvo/core/repair_mark.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"

namespace tarvo::core {

std::filesystem::path repair_mark_file(const std::filesystem::path& install) {
  return state_dir(install) / "repair-started";
}

Result<void> mark_repair_started(const std::filesystem::path& install) {
  return write_file_replace(repair_mark_file(install), std::string_view{});
}

bool repair_pending(const std::filesystem::path& install) {
  struct stat st {};
  return ::lstat(repair_mark_file(install).c_str(), &st) == 0;
}

Result<void> clear_repair_mark(const std::filesystem::path& install) {
  const std::filesystem::path mark = repair_mark_file(install);
  if (::unlink(mark.c_str()) != 0) {
    // A mark that is already gone, or a missing state folder, counts as cleared, so clearing twice
    // succeeds.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(CoreError::io(io_op::remove, mark, platform::OsError::last()));
  }
  return sync_folder(state_dir(install));
}

}  // namespace tarvo::core
