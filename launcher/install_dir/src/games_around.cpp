// games_around: the other games' folders, as the install-folder check needs them.
#include "launcher_state.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/launcher/install_dir/move.hpp"

namespace tarvo::launcher {

GamesAround games_around(const Launcher& launcher, std::string_view game) {
  GamesAround games;
  games.game_id = std::string(game);
  const Settings settings = launcher.settings();
  for (const GameConfig& config : launcher.config.games) {
    if (config.id == game) continue;
    GamesAround::Other other{config.id, config.name, {}};
    if (const auto it = settings.games.find(config.id); it != settings.games.end()) {
      // What an uninstall left of the launcher's own folder is no game's: an install takes it over.
      if (it->second.install_dir && folder_held_by_game(*it->second.install_dir)) {
        other.folders.emplace_back(*it->second.install_dir);
      }
      if (it->second.moving_from) other.folders.emplace_back(*it->second.moving_from);
    }
    games.others.push_back(std::move(other));
  }
  return games;
}

}  // namespace tarvo::launcher
