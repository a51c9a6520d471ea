// Launcher::set_install_dir and set_install_dir_moving: the settings changes that name a new
// install folder.
#include "tarvo/launcher/app/launcher.hpp"

namespace tarvo::launcher {

Settings Launcher::set_install_dir(std::string_view game, const std::filesystem::path& folder) {
  return change_settings([&](Settings& s) { s.games[std::string(game)].install_dir = folder.string(); });
}

Settings Launcher::set_install_dir_moving(std::string_view game, const std::filesystem::path& old_folder,
                                          const std::filesystem::path& folder) {
  // One change, so settings.json never names the new folder without the old one to copy from.
  return change_settings([&](Settings& s) {
    GameSettings& entry = s.games[std::string(game)];
    entry.moving_from = old_folder.string();
    entry.install_dir = folder.string();
  });
}

}  // namespace tarvo::launcher
