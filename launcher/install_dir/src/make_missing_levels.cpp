// make_missing_levels: the folders an install path still lacks, made one inside the other from the
// deepest one judged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>

#include "folder_control.hpp"
#include "folder_rule/names.hpp"

namespace tarvo::launcher {

using folder_rule::kLookInto;

// Each level is made here, from the folder open before it: a level someone else made in
// between is never taken for the launcher's, nor is a link put in its place followed.
std::expected<platform::UniqueFd, std::string> make_missing_levels(const FolderChain& chain) {
  const std::string cant_write = "The launcher can't write to this folder. Pick another one.";
  platform::UniqueFd folder(::fcntl(chain.deepest.get(), F_DUPFD_CLOEXEC, 0));
  if (!folder.ok()) return std::unexpected(cant_write);
  const uid_t player = ::geteuid();
  std::size_t start = chain.existing + 1;
  while (start <= chain.real.size()) {
    std::size_t slash = chain.real.find('/', start);
    if (slash == std::string::npos) slash = chain.real.size();
    const std::string name = chain.real.substr(start, slash - start);
    const std::string level = chain.real.substr(0, slash);
    start = slash + 1;
    if (::mkdirat(folder.get(), name.c_str(), 0755) != 0) {
      if (errno == EEXIST) {
        return std::unexpected(fmt::format(
            "{} was made by someone else just before the launcher could make it. Pick another folder.", level));
      }
      return std::unexpected(cant_write);
    }
    platform::UniqueFd inner(::openat(folder.get(), name.c_str(), kLookInto));
    struct stat st {};
    if (!inner.ok() || ::fstat(inner.get(), &st) != 0) return std::unexpected(cant_write);
    if (st.st_uid != player) {
      return std::unexpected(fmt::format(
          "{} was made by someone else just before the launcher could make it. Pick another folder.", level));
    }
    // The new entry lives in its parent: flushed there, it is on disk before any record names it.
    platform::UniqueFd parent(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.ok() || ::fsync(parent.get()) != 0) return std::unexpected(cant_write);
    folder = std::move(inner);
  }
  return folder;
}

}  // namespace tarvo::launcher
