// follow_folder_chain: the way from the root folder to an install folder, walked one name at a time
// as the system walks it, each level judged by the trusted-owner rule; real_path_of.
#include "folder_control.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "folder_rule/names.hpp"
#include "folder_rule/trusted_owner.hpp"

namespace tarvo::launcher {

using namespace folder_rule;

// Another account that can change the install folder, or a folder or link on the way to it,
// can swap the game's executable, which Play then runs as the player.
std::optional<FolderChain> follow_folder_chain(std::string_view folder) {
  Judge judge;
  FolderChain chain;
  platform::UniqueFd dir(::open("/", kLookInto));
  if (!dir.ok()) return std::nullopt;
  // The number of names at the end of chain.real that do not exist yet.
  std::size_t missing = 0;
  // Whether the current folder was judged since the walk came into it.
  bool judged = false;
  int links = 0;
  std::vector<Pending> pending;
  pending.push_back({std::string(folder), 0, false});

  while (!pending.empty()) {
    const std::string_view name = next_name(pending.back());
    if (name.empty()) {
      pending.pop_back();
      continue;
    }
    if (name == ".") continue;
    if (name == "..") {
      if (missing > 0) {
        --missing;
      } else if (!chain.real.empty()) {
        platform::UniqueFd parent(::openat(dir.get(), "..", kLookInto));
        if (!parent.ok()) return std::nullopt;
        dir = std::move(parent);
        // The walk looked up this folder's name in its parent, so the parent was judged.
        judged = true;
      }
      if (!chain.real.empty()) drop_last_name(chain.real);
      continue;
    }
    if (missing > 0) {
      chain.real.append("/").append(name);
      ++missing;
      continue;
    }
    if (!judged) {
      struct stat st {};
      if (::fstat(dir.get(), &st) != 0) return std::nullopt;
      if (!chain.others_can_change &&
          !judge.closed_on_the_way(st, attribute_path(chain.real, dir.get()).c_str())) {
        chain.others_can_change = true;
      }
      judged = true;
    }
    const std::string name_text(name);
    struct stat st {};
    if (::fstatat(dir.get(), name_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || pending.back().from_link) return std::nullopt;
      chain.real.append("/").append(name);
      missing = 1;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return std::nullopt;
      if (!judge.trusted_link(st)) chain.others_can_change = true;
      std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
      const ssize_t length = ::readlinkat(dir.get(), name_text.c_str(), target.data(), target.size());
      if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
      target.resize(static_cast<std::size_t>(length));
      if (target.starts_with('/')) {
        platform::UniqueFd root(::open("/", kLookInto));
        if (!root.ok()) return std::nullopt;
        dir = std::move(root);
        chain.real.clear();
        judged = false;
      }
      pending.push_back({std::move(target), 0, true});
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    platform::UniqueFd inner(::openat(dir.get(), name_text.c_str(), kLookInto));
    if (!inner.ok()) return std::nullopt;
    dir = std::move(inner);
    chain.real.append("/").append(name);
    judged = false;
  }

  chain.existing = chain.real.size();
  if (missing > 0) {
    for (std::size_t i = 0; i < missing; ++i) chain.existing = chain.real.rfind('/', chain.existing - 1);
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return std::nullopt;
  if (!chain.others_can_change) {
    const std::string path = attribute_path(std::string_view(chain.real).substr(0, chain.existing), dir.get());
    // A folder to be made is the player's once made; the one it is made in must keep others
    // from making it first.
    const bool closed =
        missing > 0 ? judge.closed_to_new_names(st, path.c_str()) : judge.closed_folder(st, path.c_str());
    chain.others_can_change = !closed || !judge.default_acl_closed(st, path.c_str());
    chain.only_folder_open = chain.others_can_change && missing == 0 && st.st_uid == ::geteuid();
  }
  chain.deepest = std::move(dir);
  return chain;
}

std::string real_path_of(int fd) {
  std::string path(static_cast<std::size_t>(PATH_MAX), '\0');
  const ssize_t length = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

}  // namespace tarvo::launcher
