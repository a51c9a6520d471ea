#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

std::filesystem::path state_dir(const std::filesystem::path& install) { return install / kStateFolderName; }

std::filesystem::path staging_dir(const std::filesystem::path& install) { return state_dir(install) / "staging"; }

std::filesystem::path build_staging_dir(const std::filesystem::path& install, std::string_view build_id) {
  return staging_dir(install) / build_id;
}

Result<void> remove_state_dir_link(const std::filesystem::path& install) {
  const std::filesystem::path dir = state_dir(install);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  if (::unlink(dir.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(CoreError::io(io_op::remove, dir, platform::OsError::last()));
  }
  return {};
}

}  // namespace tarvo::core
