// The channel's history as the launcher hands it out: whole, and as the rows of the build picker.
#include "launcher_state.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/launcher/update_check/channels.hpp"
#include "tarvo/launcher/app/launcher.hpp"

namespace tarvo::launcher {

// Loads the history of the channel the game follows now. The cancel control is never raised, so
// only the fetch's own limits end it, and a failure answers its display text.
std::expected<core::HistoryDoc, std::string> get_history(Launcher& launcher, std::string_view game) {
  const core::TransferControl cancel;
  auto history = core::load_history_doc(launcher.docs, game, launcher.channel(game), cancel);
  if (!history) return std::unexpected(history.error().display());
  return std::move(*history);
}

// An id the configuration does not hold answers the lookup's own error, before any channel or
// fetch.
std::expected<std::vector<BuildRow>, std::string> qa_builds(Launcher& launcher, std::string_view game) {
  if (auto config = find_game_config(launcher.config.games, game); !config) {
    return std::unexpected(std::move(config.error()));
  }
  const std::string channel = launcher.channel(game);
  // The default channel has no build picker.
  if (channel == default_channel(launcher.config.games, game)) return std::vector<BuildRow>{};

  const core::TransferControl cancel;
  auto history = core::load_history_doc(launcher.docs, game, channel, cancel);
  if (!history) return std::unexpected(history.error().display());

  struct Marks {
    std::optional<std::string> newest;
    std::optional<std::string> installed;
  };
  // The build ids are copied out under the runtime lock, so the rows are built without holding it.
  // A game with no runtime record marks no row.
  const Marks marks = launcher_state(launcher).runtime.with([&](const RuntimeTable& table) {
    Marks found;
    if (const auto it = table.find(game); it != table.end()) {
      if (it->second.channel_build) found.newest = it->second.channel_build->build_id;
      if (it->second.installed) found.installed = it->second.installed->build_id;
    }
    return found;
  });

  std::vector<BuildRow> rows;
  for (core::HistoryEntry& entry : history->entries) {
    // Entries without a manifest cannot be installed, so the picker leaves them out.
    if (!entry.manifest) continue;
    // Comparing an empty optional with a build id is false, so with no known channel or installed
    // build no row gets that mark.
    const bool newest = marks.newest == entry.build_id;
    const bool installed = marks.installed == entry.build_id;
    // The history is a local copy, so its strings are moved into the rows.
    rows.push_back(BuildRow{std::move(entry.build_id), std::move(entry.version), std::move(entry.title),
                            std::move(entry.date), std::move(entry.markdown), newest, installed});
  }
  return rows;
}

}  // namespace tarvo::launcher
