#pragma once
// Channels and builds: the operations behind the front-end's channel and build tools. The
// player may follow another channel than the game's default one and there pin a past build of
// that channel; these operations store the choice and ask for a fresh check, which then moves
// the game to the chosen build (the update check's work). Each runs on the command's
// blocking-pool thread with no launcher lock held, takes the settings, runtime and estimate
// locks one at a time and never across a fetch, a check or a view. Every document fetch gets a
// cancel flag of its own; only set_channel's can be raised (by its time limit or the player). Arguments (channel, build id) that are empty or
// only white space count as absent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/history.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/views/game_view.hpp"

namespace tarvo::launcher {

class Launcher;

// One row of the build picker: a build of the game's channel that can be installed.
struct BuildRow {
  std::string build_id;
  std::string version;
  std::string title;
  std::string date;
  std::string markdown;
  // The channel's newest build, as the last update check read it.
  bool newest = false;
  // The build in the install folder, as the last update check found it.
  bool installed = false;
  bool operator==(const BuildRow&) const = default;
};

// What switching to a build would download and occupy.
struct SwitchEstimate {
  // Compressed bytes of the target's chunks that the install lacks (all of them without one).
  std::uint64_t download_bytes = 0;
  // The target build's totalSize.
  std::uint64_t install_bytes = 0;
  // The target build is the installed one.
  bool installed = false;
  bool operator==(const SwitchEstimate&) const = default;
};

// The build history of the channel the game follows, entries in the server's order; a channel
// without a history file gives an empty history. The error is the engine error's display text.
std::expected<core::HistoryDoc, std::string> get_history(Launcher& launcher, std::string_view game);

// Follows `channel` (trimmed, then lower-cased; absent, blank or the game's default channel in
// any case store no channel) in one settings change that also always clears the pinned build,
// drops the game's cached target manifest and a job failure that came from the server, checks
// the game and answers its view. A channel other than the default one is followed only when its
// channel document loads and verifies within kChannelSwitchTimeLimit (and kMaxChannelDocument);
// otherwise nothing changes and the answer says why ("This game has no build on the {} channel
// yet. …" for a channel the server does not publish, "The download server could not be
// reached in time, …" when it cannot be reached, is busy or takes longer, "The download server sent something
// that is not a channel's information, …" for an answer too long, else the check's own sentence,
// a bad name's included). Fails with "unknown game '{}'" for a game the configuration does not
// hold, and when the choice cannot be saved (settings_not_saved's sentence), with nothing changed.
// One switch of a game at a time: while one has not yet saved its choice, another is refused
// with "This game is already switching channels. …"; until it saves, cancel_channel_switch ends it
// at once with "The switch to the {} channel was cancelled; …" and nothing changed.
std::expected<GameView, std::string> set_channel(Launcher& launcher, std::string_view game,
                                                 const std::optional<std::string>& channel);
// How long set_channel waits for the new channel's document.
inline constexpr std::chrono::seconds kChannelSwitchTimeLimit{20};

// The player's cancel of the game's set_channel under way: stops its fetch, and the switch answers
// that it was cancelled. Changes nothing when no switch stands, or once it is saving its choice
// (it then answers the new view). Any thread; takes the runtime lock briefly.
void cancel_channel_switch(Launcher& launcher, std::string_view game);

// The builds of the game's channel that name a manifest, in history order, marked newest and
// installed by exact build-id comparison. An empty list on the default channel, without any
// fetch. Errors: "unknown game '{}'", or the display text of a failed history fetch.
std::expected<std::vector<BuildRow>, std::string> qa_builds(Launcher& launcher, std::string_view game);

// Pins `build_id` (compared with the history unchanged, never trimmed) on the game's channel,
// or with no build id unpins on any channel without fetching anything; then drops the cached
// target manifest, checks the game and answers its view. Errors, with nothing changed:
// "unknown game '{}'", "Pick the QA build first (Build: QA)." on the default channel, "That
// build is no longer available. Pick another one." when the history has no such build with a
// manifest, the display text of a failed history fetch, or settings_not_saved's sentence when the
// pin cannot be saved.
std::expected<GameView, std::string> set_pinned_build(Launcher& launcher, std::string_view game,
                                                      const std::optional<std::string>& build_id);

// What a switch to `build_id` (a build of the channel's history), or with no build id to the
// channel's own build, would download: the target's verified manifest (kept in the launcher's
// estimate cache of at most 8 manifests) against the installed manifest, read afresh each time.
// Stores nothing but the cache entry. Errors: "unknown game '{}'", "Switch to Build: QA
// first." on the default channel, "That build is no longer available.", or the display text of
// a failed fetch or verification.
std::expected<SwitchEstimate, std::string> qa_switch_estimate(Launcher& launcher, std::string_view game,
                                                              const std::optional<std::string>& build_id);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::BuildRow> {
  static constexpr std::string_view name = "BuildRow";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &launcher::BuildRow::build_id), field("version", &launcher::BuildRow::version),
      field("title", &launcher::BuildRow::title), field("date", &launcher::BuildRow::date),
      field("markdown", &launcher::BuildRow::markdown), field("newest", &launcher::BuildRow::newest),
      field("installed", &launcher::BuildRow::installed));
};

template <>
struct Record<launcher::SwitchEstimate> {
  static constexpr std::string_view name = "SwitchEstimate";
  static constexpr auto fields = std::make_tuple(field("downloadBytes", &launcher::SwitchEstimate::download_bytes),
                                                 field("installBytes", &launcher::SwitchEstimate::install_bytes),
                                                 field("installed", &launcher::SwitchEstimate::installed));
};

}  // namespace tarvo::core::json
