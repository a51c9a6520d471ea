/*
 * Normalizes absolute paths as text and tests whether one normalized path lies inside another by
 * whole components.
 */
#include "folder_text.hpp"

#include <vector>

namespace tarvo::launcher::folder_text {

std::string resolve(std::string_view absolute) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `<=` also reads the part after the last slash; empty parts from repeated or trailing '/', and
  // '.' parts, are skipped.
  while (start <= absolute.size()) {
    std::size_t slash = absolute.find('/', start);
    if (slash == std::string_view::npos) slash = absolute.size();
    const std::string_view part = absolute.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

bool within(std::string_view path, std::string_view folder) {
  // Root is handled apart, since what follows the prefix "/" is never a slash.
  if (folder == "/") return path.starts_with('/');
  // The character after the prefix must be '/', so "/usr/lib" is not within "/usr/li".
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace tarvo::launcher::folder_text
