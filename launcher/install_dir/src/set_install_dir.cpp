// Launcher::set_install_dir and set_install_dir_moving: the settings changes that name a new
// install folder, through the install folder's transitions.
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/folder_states/install_folder_states.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"

namespace tarvo::launcher {

Settings Launcher::set_install_dir(std::string_view game, const std::filesystem::path& folder) {
  (void)choose_folder(settings_store(), game, settings_store().game(game), folder.string());
  return settings();
}

std::expected<Settings, std::string> Launcher::set_install_dir_moving(std::string_view game, const GameSettings& seen,
                                                                     const std::filesystem::path& old_folder,
                                                                     const std::filesystem::path& folder) {
  // A saved one, since a move that goes on without it leaves the game named by nothing.
  if (auto begun = begin_move(settings_store(), game, seen, old_folder, folder.string()); !begun) {
    return std::unexpected(transition_text(begun.error()));
  }
  return settings();
}

}  // namespace tarvo::launcher
