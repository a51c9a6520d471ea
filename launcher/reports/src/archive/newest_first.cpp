/*
 * Orders paths newest first by their own modification time and lists the plain files of a folder.
 * Each time and type is read with lstat, so a link is judged as itself and never by what it points
 * to.
 */
#include <sys/stat.h>

#include <algorithm>

#include "collect.hpp"
#include "plain_file.hpp"

namespace tarvo::launcher {

std::vector<std::filesystem::path> sort_paths_by_modified_time(std::vector<std::filesystem::path> paths) {
  std::vector<std::pair<report_detail::FileTime, std::filesystem::path>> timed;
  timed.reserve(paths.size());
  for (auto& path : paths) {
    // A path whose time cannot be read gets FileTime{}, the 1970 start, so it sorts after every
    // readable one.
    timed.emplace_back(report_detail::modified_time(path).value_or(report_detail::FileTime{}), std::move(path));
  }
  // Stable, so paths with equal times keep the order they came in.
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::filesystem::path> out;
  out.reserve(timed.size());
  for (auto& [time, path] : timed) out.push_back(std::move(path));
  return out;
}

std::vector<std::filesystem::path> plain_files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const std::string& name : report_detail::folder_names(folder)) {
    struct stat st {};
    std::filesystem::path path = folder / name;
    // A link to a plain file fails S_ISREG under lstat and is left out.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(std::move(path));
  }
  return files;
}

}  // namespace tarvo::launcher
