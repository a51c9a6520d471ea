#include "tarvo/platform/folder_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace tarvo::platform {

std::optional<std::vector<std::string>> names_in_folder(int folder) {
  std::vector<std::string> names;
  // A copy, since closedir closes the descriptor it lists.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
  if (listing == nullptr) {
    const int cause = errno;
    if (copy >= 0) ::close(copy);
    errno = cause;
    return std::nullopt;
  }
  // A listing cut short by a failure is no listing: what it left out was never looked at.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int cause = errno;
  ::closedir(listing);
  if (cause != 0) {
    errno = cause;
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvo::platform
