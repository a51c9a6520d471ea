/*
 * Takes the game folder's lock through a short use of it, answering none when the folder has no
 * state folder. A busy job of this launcher and any other refusal each become the player's
 * sentence.
 */
#include "hold_game_folder.hpp"

#include "tarvo/core/install.hpp"
#include "tarvo/launcher/app/user_error.hpp"

namespace tarvo::launcher {

std::expected<std::optional<FolderUse>, std::string> hold_game_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(core::state_dir(folder), ec)) return std::optional<FolderUse>();
  auto use = use_game_folder(folder, FolderUser::Short);
  // An error with no inner error means a job of this launcher holds the folder.
  if (!use && !use.error().error) return std::unexpected(std::string("A download is already running."));
  if (!use) return std::unexpected(error_user_text(*use.error().error).message);
  return std::optional<FolderUse>(std::move(*use));
}

}  // namespace tarvo::launcher
