/*
 * Locks a game folder only when it already has a state folder, and returns the open lock
 * descriptor for the caller to keep; otherwise it returns no lock and no error.
 */
#include "move/hold_game_folder.hpp"

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/launcher/user_error.hpp"

namespace tarvo::launcher {

std::expected<std::optional<platform::UniqueFd>, std::string> hold_game_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(core::state_dir(folder), ec)) return std::optional<platform::UniqueFd>();
  auto lock = core::lock_game_folder(folder);
  // A failed lock, including one another holder already has, comes back as the player-facing
  // message only.
  if (!lock) return std::unexpected(error_user_text(lock.error()).message);
  return std::optional<platform::UniqueFd>(std::move(*lock));
}

}  // namespace tarvo::launcher
