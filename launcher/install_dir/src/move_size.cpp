// move_size_blocking: what a move of the game carries, for the move dialog.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "launcher_state.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/launcher/jobs/carry_player_files.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/process.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

using platform::UniqueFd;

// The bytes of the open regular file that the carry writes: its data, not its holes (a sparse
// file's copy stays sparse). A file system that cannot tell holes apart has data everywhere.
std::uint64_t data_bytes(int file, off_t size) {
  std::uint64_t total = 0;
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(file, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;
      data = at;
    }
    off_t hole = ::lseek(file, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (hole <= data) break;
    total += static_cast<std::uint64_t>(hole - data);
    at = hole;
  }
  return total;
}

// The bytes of the player's regular files in the open folder `root` and the folders of theirs
// below it, links not followed, down to the depth the carry goes to: what the carry writes, so
// a file is counted by its data alone and once whatever its number of names (the carry links
// its other names to one copy). Another account's entries stay behind in a move, so they do not
// count; nor does what cannot be read. The folders on the way are kept here, not on the call
// stack.
std::uint64_t player_bytes(UniqueFd root, uid_t player) {
  struct Level {
    UniqueFd folder;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  const auto enter = [&](UniqueFd folder) {
    if (auto names = platform::names_in_folder(folder.get())) levels.push_back({std::move(folder), std::move(*names)});
  };
  enter(std::move(root));
  std::uint64_t total = 0;
  std::set<platform::FileId> counted;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      levels.pop_back();
      continue;
    }
    const std::string name = level.names[level.next++];
    // The launcher's own state folder is not carried.
    if (levels.size() == 1 && name == core::kStateFolderName) continue;
    struct stat st {};
    if (::fstatat(level.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != player) continue;
    if (S_ISREG(st.st_mode)) {
      if (st.st_nlink > 1 && !counted.insert(platform::FileId{st.st_dev, st.st_ino}).second) continue;
      const UniqueFd file(
          ::openat(level.folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
      struct stat opened {};
      if (file.ok() && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode)) {
        total += data_bytes(file.get(), opened.st_size);
      }
    } else if (S_ISDIR(st.st_mode) && levels.size() <= kDeepestPlayerFolder) {
      UniqueFd sub(::openat(level.folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.ok()) enter(std::move(sub));
    }
  }
  return total;
}

}  // namespace

std::expected<std::uint64_t, std::string> move_size_blocking(Launcher& launcher, std::string_view game) {
  const std::optional<std::filesystem::path> folder = launcher.installed_folder(game);
  const std::optional<std::uint64_t> build =
      launcher_state(launcher).runtime.with([&](const RuntimeTable& table) -> std::optional<std::uint64_t> {
        const auto it = table.find(game);
        if (it == table.end() || !it->second.installed) return std::nullopt;
        return it->second.installed->bytes;
      });
  if (!folder || !build) return std::unexpected(std::string("The game is not installed."));
  // A folder that held the player's things before the game keeps them: only the build goes.
  const auto state = core::read_install_state(*folder);
  if (!state || !*state || (*state)->game_id != game || !(*state)->own_folder) return *build;
  UniqueFd root(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.ok()) return *build;
  return std::max(*build, player_bytes(std::move(root), ::geteuid()));
}

}  // namespace tarvo::launcher
