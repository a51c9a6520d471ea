// Whether two spellings of a path name one entry, by what the disk does with them.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core {

namespace {

std::vector<std::string_view> levels_of(std::string_view path) {
  std::vector<std::string_view> levels;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t cut = path.find('/', start);
    if (cut == std::string_view::npos) cut = path.size();
    levels.push_back(path.substr(start, cut - start));
    start = cut + 1;
  }
  return levels;
}

// Whether the names `a` and `b` of the folder open at `dir` lead to one entry.
bool one_entry_in(int dir, const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::fstatat(dir, a.c_str(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(dir, b.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  const platform::UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.ok()) return false;
  const auto names = platform::names_in_folder(listing.get());
  if (!names) return false;
  // Both listed: two entries of a disk that tells them apart. One of them found without being
  // listed: the disk folded it onto the other.
  return !(std::ranges::binary_search(*names, a) && std::ranges::binary_search(*names, b));
}

}  // namespace

bool same_entry_beneath(const std::filesystem::path& base, std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::vector<std::string_view> as = levels_of(a);
  const std::vector<std::string_view> bs = levels_of(b);
  if (as.size() != bs.size()) return false;
  platform::UniqueFd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; i < as.size(); ++i) {
    if (!dir.ok()) return false;
    const std::string name_a(as[i]);
    if (as[i] != bs[i] && !one_entry_in(dir.get(), name_a, std::string(bs[i]))) return false;
    if (i + 1 == as.size()) return true;
    dir = platform::UniqueFd(::openat(dir.get(), name_a.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return false;
}

}  // namespace tarvo::core
