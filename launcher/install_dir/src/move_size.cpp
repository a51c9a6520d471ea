// move_size_blocking: what a move of the game carries, for the move dialog.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher_state.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

using platform::UniqueFd;

// Deeper than any game's folders; a walk stops there rather than run out of descriptors.
constexpr int kDeepest = 128;

// The bytes of the player's regular files in the open folder `dir` and the folders of theirs
// below it, links not followed. Another account's entries stay behind in a move, so they do
// not count; nor does what cannot be read.
std::uint64_t player_bytes(int dir, uid_t player, int depth, bool top) {
  std::uint64_t total = 0;
  const auto names = platform::names_in_folder(dir);
  if (!names) return 0;
  for (const std::string& name : *names) {
    // The launcher's own state folder is not carried.
    if (top && name == ".tarvo") continue;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != player) continue;
    if (S_ISREG(st.st_mode)) {
      total += static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode) && depth < kDeepest) {
      const UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.ok()) total += player_bytes(sub.get(), player, depth + 1, false);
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
  const UniqueFd root(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.ok()) return *build;
  return std::max(*build, player_bytes(root.get(), ::geteuid(), 0, true));
}

}  // namespace tarvo::launcher
