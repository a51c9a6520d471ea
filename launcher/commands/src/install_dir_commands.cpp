// The install-folder commands: each runs its whole body on its pool thread.
#include "bodies.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/install_dir/move.hpp"

namespace tarvo::launcher::commands::bodies {

// The dialog belongs to the UI thread; this pool thread waits for the player. A path that is
// not UTF-8 cannot travel to the page as text, so it counts as no answer.
Outcome pick_folder(Invocation& call) {
  const std::optional<std::string> chosen = call.app.pick_folder_at_blocking(call.optional_text(0), call.optional_text(1));
  if (!chosen || core::utf8_lossy(*chosen) != *chosen) return std::string("null");
  return core::json::to_compact(*chosen);
}

Outcome check_install_dir(Invocation& call) {
  return core::json::to_compact(check_install_dir_blocking(*call.launcher, call.text(0), call.text(1)));
}

// A suggestion under a home folder whose name is not UTF-8 (a Latin-1 name) cannot reach the
// page as the same text; the page would send back another folder than the one meant.
Outcome suggest_install_dir(Invocation& call) {
  const auto folder = suggest_install_dir_blocking(*call.launcher, call.text(0));
  if (!folder) return std::unexpected(folder.error());
  if (core::utf8_lossy(*folder) != *folder) return std::unexpected(std::string(kFolderNotUtf8));
  return core::json::to_compact(*folder);
}

Outcome choose_install_dir(Invocation& call) {
  const auto view = choose_install_dir_blocking(*call.launcher, call.text(0), call.text(1), call.flag(2));
  if (!view) return std::unexpected(view.error());
  return game_view_json(*view);
}

Outcome move_install(Invocation& call) {
  const auto moved = move_install_blocking(*call.launcher, call.text(0), call.text(1));
  if (!moved) return std::unexpected(moved.error());
  return move_outcome_json(*moved);
}

// The view, and what of the player's stayed in the folder the game left.
Outcome uninstall_game(Invocation& call) {
  const std::optional<std::filesystem::path> folder = call.launcher->install_dir(call.text(0));
  const auto view = uninstall_game_blocking(*call.launcher, call.text(0));
  if (!view) return std::unexpected(view.error());
  return uninstalled_json(*view, folder ? left_in_folder(*folder) : LeftInFolder{});
}

Outcome forget_old_copy(Invocation& call) {
  const auto view = forget_old_copy_blocking(*call.launcher, call.text(0));
  if (!view) return std::unexpected(view.error());
  return game_view_json(*view);
}

// A number of bytes; the walk of the folder stays off the UI thread.
Outcome move_size(Invocation& call) {
  const auto bytes = move_size_blocking(*call.launcher, call.text(0));
  if (!bytes) return std::unexpected(bytes.error());
  return core::json::to_compact(*bytes);
}

}  // namespace tarvo::launcher::commands::bodies
