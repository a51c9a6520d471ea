// left_in_folder: what an uninstall leaves of the player's in the game folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "tarvo/core/error.hpp"
#include "tarvo/launcher/app/user_error.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

using platform::UniqueFd;

// Deeper than any player's folders; a walk stops there rather than run out of descriptors.
constexpr std::size_t kDeepest = 128;
// The names told; the rest are counted.
constexpr std::size_t kNamesTold = 3;

// One folder of the walk: its descriptor, its names and the next name to look at.
struct Level {
  UniqueFd dir;
  std::vector<std::string> names;
  std::size_t next = 0;
};

// The bytes of the regular files in the open folder `top` and every folder below it, links not
// followed, what cannot be read left out. Walks with a list of open levels, not the call stack.
std::uint64_t bytes_below(UniqueFd top) {
  std::uint64_t total = 0;
  std::vector<Level> levels;
  auto names = platform::names_in_folder(top.get());
  if (!names) return 0;
  levels.push_back(Level{std::move(top), std::move(*names), 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      levels.pop_back();
      continue;
    }
    const std::string& name = level.names[level.next++];
    struct stat st {};
    if (::fstatat(level.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode) && levels.size() < kDeepest) {
      UniqueFd sub(::openat(level.dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.ok()) continue;
      auto inner = platform::names_in_folder(sub.get());
      if (inner) levels.push_back(Level{std::move(sub), std::move(*inner), 0});
    }
  }
  return total;
}

}  // namespace

LeftInFolder left_in_folder(const std::filesystem::path& folder) {
  LeftInFolder left;
  left.folder = core::path_display(folder);
  const UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.ok()) return left;
  const auto names = platform::names_in_folder(root.get());
  if (!names) return left;
  for (const std::string& name : *names) {
    // The launcher's own state folder is not the player's.
    if (name == ".tarvo") continue;
    struct stat st {};
    if (::fstatat(root.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++left.count;
    const bool folder_entry = S_ISDIR(st.st_mode);
    // One name past those told: a single entry left over is named rather than counted.
    if (left.names.size() <= kNamesTold) left.names.push_back(folder_entry ? name + "/" : name);
    if (S_ISREG(st.st_mode)) {
      left.bytes += static_cast<std::uint64_t>(st.st_size);
    } else if (folder_entry) {
      UniqueFd sub(::openat(root.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.ok()) left.bytes += bytes_below(std::move(sub));
    }
  }
  if (left.count > left.names.size() && left.names.size() > kNamesTold) left.names.pop_back();
  return left;
}

namespace {

// "a, b and c (12 B)", "a, b, c and 4 more (12 B)".
std::string listed_with_size(const LeftInFolder& left) {
  std::string listed;
  const std::uint64_t more = left.count - std::min<std::uint64_t>(left.count, left.names.size());
  for (std::size_t i = 0; i < left.names.size(); ++i) {
    if (i > 0) listed += more == 0 && i + 1 == left.names.size() ? " and " : ", ";
    listed += left.names[i];
  }
  if (more > 0) listed += fmt::format(" and {} more", more);
  return fmt::format("{} ({})", listed, format_size(left.bytes));
}

}  // namespace

std::optional<std::string> stayed_after_move_text(const LeftInFolder& left) {
  if (left.count == 0 || left.names.empty()) return std::nullopt;
  return fmt::format(
      "{} held more than the game, so your own files there stayed where they are: {}. Copy them to the new "
      "folder if the game should use them.",
      left.folder, listed_with_size(left));
}

std::optional<std::string> stayed_after_uninstall_text(const LeftInFolder& left) {
  if (left.count == 0 || left.names.empty()) return std::nullopt;
  return fmt::format("Your own files stayed in {}: {}.", left.folder, listed_with_size(left));
}

std::string uninstalled_json(const GameView& view, const LeftInFolder& left) {
  return core::json::to_compact(Uninstalled{view, left});
}

}  // namespace tarvo::launcher
