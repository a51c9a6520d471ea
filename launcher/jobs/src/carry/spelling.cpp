// spelled_so: an entry's exact spelling, on a drive that may fold case.
#include "spelling.hpp"

#include <fcntl.h>

#include <algorithm>

#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::carry {

bool spelled_so(int dir, const std::string& name) {
  // Listed through a descriptor of its own: a copy of `dir` would share its place in the listing.
  const platform::UniqueFd listed(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed.ok()) return false;
  const auto names = platform::names_in_folder(listed.get());
  return names && std::ranges::binary_search(*names, name);
}

}  // namespace tarvo::launcher::carry
