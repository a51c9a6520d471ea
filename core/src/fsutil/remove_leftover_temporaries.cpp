// Clearing the temporary files of writes that a kill interrupted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/platform/keeps_modes.hpp"
#include "tarvo/platform/process_id.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kMarker = ".tmp";

// The process id a temporary name ends with: "<name>.tmp<digits>", name not empty.
std::optional<pid_t> writer_of(std::string_view entry) {
  const std::size_t marker = entry.rfind(kMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  return platform::process_id_spelled(entry.substr(marker + kMarker.size()));
}

// Removes the files and links of `folder` whose name `writer` reads a process id from, when
// that process no longer runs.
template <class WriterOf>
std::vector<std::string> remove_files_of_ended_writers(const std::filesystem::path& folder, const WriterOf& writer) {
  std::vector<std::string> removed;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return removed;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return removed;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    const auto pid = writer(name);
    if (!pid || platform::process_runs(*pid)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) removed.emplace_back(name);
  }
  ::closedir(listing);
  return removed;
}

}  // namespace

std::vector<std::string> remove_leftover_temporaries(const std::filesystem::path& folder) {
  return remove_files_of_ended_writers(folder, writer_of);
}

std::vector<std::string> remove_leftover_probes(const std::filesystem::path& folder, std::string_view prefix) {
  const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return {};
  return platform::remove_ended_probes(fd.get(), prefix);
}

}  // namespace tarvo::core
