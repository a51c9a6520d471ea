#include "tarvo/launcher/reports/report_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {
namespace {

// The part after the last dot; a name whose only dot is its first character has none.
bool has_zip_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "zip";
}

struct Archive {
  std::string name;
  struct timespec written {};
};

bool newer(const Archive& a, const Archive& b) {
  if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec > b.written.tv_sec;
  return a.written.tv_nsec > b.written.tv_nsec;
}

}  // namespace

void list_report_folder(const std::filesystem::path& folder) {
  // Never through a link: one at the folder's name would have old archives deleted wherever it
  // leads (the player's downloads). Every deletion is made in the folder opened here.
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return;
  const int copy = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
  if (listing == nullptr) {
    if (copy >= 0) ::close(copy);
    return;
  }
  std::vector<Archive> archives;
  while (const dirent* entry = ::readdir(listing)) {
    if (!has_zip_extension(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dir.get(), entry->d_name, &st, 0) != 0) continue;
    archives.push_back({entry->d_name, st.st_mtim});
  }
  ::closedir(listing);

  std::stable_sort(archives.begin(), archives.end(), newer);
  for (std::size_t i = kKeptReportArchives; i < archives.size(); ++i) {
    // Deleted as a file: a folder that happens to carry the name stays.
    ::unlinkat(dir.get(), archives[i].name.c_str(), 0);
  }
}

}  // namespace tarvo::launcher
