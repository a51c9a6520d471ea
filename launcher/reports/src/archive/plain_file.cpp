/*
 * Reads a plain file whole up to a byte limit, gives a path's own last-write time, and lists a
 * folder's names in byte order. The file and its time are taken without following a link at the
 * path, so a link planted there gives none or the link's own time. The listing follows a link to
 * the folder itself unless `follow_link` is false.
 */
#include "plain_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::report_detail {

std::optional<std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t limit) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string out;
  // The file may grow while it is read; one byte past the limit tells that it did.
  const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  while (out.size() < most) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, most - out.size()));
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // Only reached with more than `limit` bytes when the file grew after it was measured.
  if (out.size() > limit) return std::nullopt;
  return out;
}

std::optional<FileTime> modified_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::vector<std::string> folder_names(const std::filesystem::path& folder, bool follow_link) {
  std::vector<std::string> names;
  // On success fdopendir takes over the descriptor and closedir closes it, so only the failure
  // path closes it by hand.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir gives names in an order set by the file system; sorting makes the listing the same on
  // every run.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvo::launcher::report_detail
