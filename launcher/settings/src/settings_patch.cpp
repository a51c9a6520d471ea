#include <algorithm>

#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"

namespace tarvo::launcher {

std::expected<Settings, std::string> apply_settings_patch(SettingsStore& store, const SettingsPatch& patch) {
  // Checked before anything changes, so a refused patch leaves no half-applied fields behind.
  if (patch.on_game_start && *patch.on_game_start != "tray" && *patch.on_game_start != "keep" &&
      *patch.on_game_start != "close") {
    return std::unexpected(std::string("onGameStart must be tray, close or keep"));
  }
  // The entry is switched outside the settings lock: it touches the session, not the settings,
  // and its failure is only logged, so the choice is stored below either way. An entry refused
  // for what it would start is the answer, and nothing changes.
  if (patch.start_with_windows) {
    if (auto entry = set_start_with_windows(*patch.start_with_windows); !entry) return std::unexpected(entry.error());
  }
  // Saved or answered: a choice the player made must not look taken and be gone at the next start.
  auto saved = store.save_change([&patch](Settings& s) {
    if (patch.download_limit_kbps) s.download_limit_kbps = *patch.download_limit_kbps;
    if (patch.connections) s.connections = std::clamp<std::uint64_t>(*patch.connections, 1, 32);
    if (patch.on_game_start) s.on_game_start = *patch.on_game_start;
    if (patch.close_to_tray) s.close_to_tray = *patch.close_to_tray;
    if (patch.start_with_windows) s.start_with_windows = *patch.start_with_windows;
    if (patch.language) s.language = *patch.language;
  }, true);
  if (!saved) return std::unexpected(settings_not_saved(saved.error()));
  return std::move(*saved);
}

}  // namespace tarvo::launcher
