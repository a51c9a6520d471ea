/*
 * Checks paths before handing them to the desktop opener. URLs pass through unchanged. A folder
 * must exist and be a directory. A file to show is first made absolute and must exist, whatever
 * its kind. Each failure is a sentence ending in the system's error text.
 */
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "tarvo/launcher/app/app_handle.hpp"
#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher {

namespace {

// stat(2) of `path`; the errno when it fails.
int stat_errno(const std::string& path, struct stat& info) {
  // stat follows links, so a link to a folder counts as a folder.
  if (::stat(path.c_str(), &info) == 0) return 0;
  return errno;
}

}  // namespace

AppResult AppHandle::open_url(std::string_view url) { return opener_open_url(std::string(url)); }

AppResult AppHandle::open_folder(std::string_view folder) {
  const std::string target(folder);
  struct stat info{};
  // An empty path gives ENOENT without calling stat; an existing regular file, for example, gives
  // ENOTDIR on the next line.
  int code = target.empty() ? ENOENT : stat_errno(target, info);
  if (code == 0 && !S_ISDIR(info.st_mode)) code = ENOTDIR;
  if (code != 0) return std::unexpected("Could not open " + target + ": " + platform::OsError::from_errno(code).text());
  return opener_open_folder(target);
}

AppResult AppHandle::show_file(std::string_view path) {
  if (path.empty()) return std::unexpected(std::string("Nothing to show: the path is empty."));
  std::error_code error;
  // Resolved against the working directory: "a.txt" run from /home/p becomes /home/p/a.txt. This
  // step does not need the path to exist.
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) {
    return std::unexpected("Could not show " + std::string(path) + ": " +
                           platform::OsError::from_errno(error.value()).text());
  }
  const std::string target = absolute.string();
  struct stat info{};
  if (const int code = stat_errno(target, info); code != 0) {
    return std::unexpected("Could not show " + target + ": " + platform::OsError::from_errno(code).text());
  }
  return opener_show_file(target);
}

}  // namespace tarvo::launcher
