// Following a channel and pinning one of its builds: store the choice, forget the cached target
// manifest so the next check fetches the new target's, check, answer the view.
#include <string>

#include "launcher_state.hpp"
#include "arguments.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/update_check/channels.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"

namespace tarvo::launcher {

namespace {

// The settings change is made; what follows makes the launcher act on it.
GameView check_after_choice(Launcher& launcher, const std::string& game) {
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    if (const auto it = table.find(game); it != table.end()) it->second.target_manifest.reset();
  });
  check_updates(launcher, game);
  return game_view(launcher, game);
}

}  // namespace

std::expected<GameView, std::string> set_channel(Launcher& launcher, std::string_view game_id,
                                                 const std::optional<std::string>& channel) {
  const std::string game(game_id);
  std::optional<std::string> stored;
  if (channel) {
    std::string normalised = core::to_lower_unicode(core::trim_white_space(*channel));
    if (!normalised.empty() && normalised != default_channel(launcher.config.games, game)) {
      stored = std::move(normalised);
    }
  }
  auto saved = launcher.settings_store().save_change([&](Settings& s) {
    GameSettings& entry = s.games[game];
    entry.channel = stored;
    // Even when the channel stays: the check that follows pins that channel's build afresh.
    entry.pinned_build.reset();
  });
  if (!saved) return std::unexpected(settings_not_saved(saved.error()));
  return check_after_choice(launcher, game);
}

std::expected<GameView, std::string> set_pinned_build(Launcher& launcher, std::string_view game_id,
                                                      const std::optional<std::string>& build_id) {
  if (auto config = find_game_config(launcher.config.games, game_id); !config) {
    return std::unexpected(std::move(config.error()));
  }
  const std::string game(game_id);
  const std::optional<std::string> build = given_argument(build_id);
  if (build) {
    const std::string channel = launcher.channel(game);
    if (channel == default_channel(launcher.config.games, game)) {
      return std::unexpected(std::string("Pick the QA build first (Build: QA)."));
    }
    const core::TransferControl cancel;
    auto history = core::load_history_doc(launcher.docs, game, channel, cancel);
    if (!history) return std::unexpected(history.error().display());
    bool listed = false;
    for (const core::HistoryEntry& entry : history->entries) {
      if (entry.build_id == *build && entry.manifest) {
        listed = true;
        break;
      }
    }
    if (!listed) return std::unexpected(std::string("That build is no longer available. Pick another one."));
  }
  auto saved = launcher.settings_store().save_change([&](Settings& s) { s.games[game].pinned_build = build; });
  if (!saved) return std::unexpected(settings_not_saved(saved.error()));
  return check_after_choice(launcher, game);
}

}  // namespace tarvo::launcher
