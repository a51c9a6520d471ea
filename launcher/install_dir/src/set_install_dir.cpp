// Launcher::set_install_dir and set_install_dir_moving: the settings changes that name a new
// install folder.
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"

namespace tarvo::launcher {

Settings Launcher::set_install_dir(std::string_view game, const std::filesystem::path& folder) {
  return change_settings([&](Settings& s) { s.games[std::string(game)].install_dir = folder.string(); });
}

std::expected<Settings, std::string> Launcher::set_install_dir_moving(std::string_view game,
                                                                     const std::filesystem::path& old_folder,
                                                                     const std::filesystem::path& folder) {
  // One change, so settings.json never names the new folder without the old one to copy from;
  // and a saved one, since a move that goes on without it leaves the game named by nothing. A
  // move already recorded keeps its old folder: overwritten, that folder's copy would be named
  // by nothing. Tested in the change itself, so two moves cannot both pass.
  bool moving = false;
  auto saved = settings_.save_change([&](Settings& s) {
    GameSettings& entry = s.games[std::string(game)];
    moving = entry.moving_from.has_value();
    if (moving) return;
    entry.moving_from = old_folder.string();
    entry.install_dir = folder.string();
    // Empty, not absent: absent marks an entry from before moves recorded their build.
    entry.moving_build = std::string();
  });
  if (!saved) return std::unexpected(settings_not_saved(saved.error()));
  if (moving) return std::unexpected(std::string(kDownloadRunning));
  return std::move(*saved);
}

}  // namespace tarvo::launcher
