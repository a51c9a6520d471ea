// forget_old_copy_blocking: the player's way out of a move whose old copy cannot be deleted (its
// drive lost, formatted, or back under another identity): the game stays where it now runs.
#include <fmt/format.h>

#include "launcher_state.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/folder_states/install_folder_states.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"

namespace tarvo::launcher {

namespace {
constexpr std::string_view kTarget = "tarvo_launcher::launcher";
}  // namespace

std::string forgotten_copy_text(std::string_view folder) {
  return fmt::format(
      "The launcher no longer looks after the copy of the game left in {}. Its files stay there, your own among "
      "them: delete that folder yourself when you no longer need it.",
      folder);
}

std::expected<GameView, std::string> forget_old_copy_blocking(Launcher& launcher, std::string_view game_id) {
  const std::string game(game_id);
  if (launcher.is_busy(game)) return std::unexpected(std::string("Close the game and let downloads finish first."));
  const GameSettings seen = launcher.settings_store().game(game);
  if (!seen.install_dir || !seen.moving_from) {
    return std::unexpected(std::string("No earlier copy of this game is waiting to be removed."));
  }
  if (auto forgotten = forget_old_copy(launcher.settings_store(), game, seen); !forgotten) {
    return std::unexpected(transition_text(forgotten.error()));
  }
  core::log::warn(kTarget, "the player kept {} in {}; the copy left in {} stays", game,
                  core::path_display(*seen.install_dir), core::path_display(*seen.moving_from));
  // The player reads where those files are, on the page too.
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    table[game].job_error = UserError{"io", forgotten_copy_text(*seen.moving_from), false, false};
  });
  check_updates(launcher, game);
  return game_view(launcher, game);
}

}  // namespace tarvo::launcher
