#pragma once
// Walking a path one name at a time from an opened folder, as the system would (the names and
// flags of path_names.hpp), and the path texts the folder rule's walks need. Any thread.

#include <fcntl.h>
#include <limits.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "tarvo/launcher/app/path_names.hpp"

namespace tarvo::launcher::folder_rule {

using launcher::kLookAt;
using launcher::kLookInto;
using launcher::kMaxLinks;
using launcher::more_names;
using launcher::next_name;
using launcher::Pending;

// The path text the attribute calls take for a folder open at `fd` whose real path is `path`
// ("" for "/"): the path itself while the system takes it whole, else the descriptor's entry.
inline std::string attribute_path(std::string_view path, int fd) {
  if (path.empty()) return "/";
  if (path.size() < PATH_MAX) return std::string(path);
  return fmt::format("/proc/self/fd/{}", fd);
}

// The path without its last name.
inline void drop_last_name(std::string& path) { path.resize(path.rfind('/')); }

}  // namespace tarvo::launcher::folder_rule
