#include "tarvo/launcher/settings/damaged_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "tarvo/core/error.hpp"
#include "tarvo/core/log.hpp"

namespace tarvo::launcher {

bool damaged_file_there(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void keep_damaged_file(const std::filesystem::path& file, std::string_view log_target) {
  std::filesystem::path kept = file;
  kept += ".damaged";
  if (::rename(file.c_str(), kept.c_str()) == 0) {
    core::log::warn(log_target, "kept the unreadable {} as {}", core::path_display(file), core::path_display(kept));
  } else if (errno != ENOENT) {
    core::log::warn(log_target, "could not keep the unreadable {} as {}: {}", core::path_display(file),
                    core::path_display(kept), platform::OsError::last().text());
  }
}

}  // namespace tarvo::launcher
