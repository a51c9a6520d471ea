#pragma once
// Walking a path one name at a time from an opened folder, as the system would, with no stack per
// level: the flags every walk opens with and the names still to be walked. Used by the walks that
// judge a path (the configuration's, the desktop entries', the game folder's); any thread.

#include <fcntl.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::launcher {

// As many links as the system follows in one path before it gives up.
constexpr int kMaxLinks = 40;

// A folder to look up names in, never a link put in its place.
constexpr int kLookInto = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// An entry itself, never what a link leads to.
constexpr int kLookAt = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Names still to be walked: the path as written, and the target of each link met on the way.
struct Pending {
  std::string text;
  std::size_t at = 0;
  // Names of a link's target must all be there: the install makes no folder through a link.
  bool from_link = false;
};

// The next name of `pending` ("" when it is used up), skipping empty ones.
inline std::string_view next_name(Pending& pending) {
  while (pending.at < pending.text.size()) {
    std::size_t slash = pending.text.find('/', pending.at);
    if (slash == std::string::npos) slash = pending.text.size();
    const std::string_view name = std::string_view(pending.text).substr(pending.at, slash - pending.at);
    pending.at = slash + 1;
    if (!name.empty()) return name;
  }
  return {};
}

// Whether `pending` still holds a name to look up.
inline bool more_names(const std::vector<Pending>& pending) {
  for (Pending left : pending) {
    for (std::string_view name = next_name(left); !name.empty(); name = next_name(left)) {
      if (name != ".") return true;
    }
  }
  return false;
}

}  // namespace tarvo::launcher
