#pragma once
// The player's settings and their file, settings.json in the data folder. The file is read
// once at start-up and rewritten whole after every change (through the settings store); a
// missing or damaged file means the defaults.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tarvo/core/error.hpp"
#include "tarvo/core/json.hpp"

namespace tarvo::launcher {

// One game's choices; none while the player has not made the choice.
struct GameSettings {
  std::optional<std::string> install_dir;
  // None follows the game's default channel from the configuration.
  std::optional<std::string> channel;
  std::optional<std::string> pinned_build;
  // The former install folder while a move to install_dir is under way.
  std::optional<std::string> moving_from;
  // The build a copying move is making in install_dir, recorded by its job before anything is
  // staged; empty from the move's start until then, and while the move found that build already
  // in install_dir. The move has committed only once install_dir holds this build; an install of
  // the game that was in install_dir before the move never counts. Absent in files from before
  // moves recorded their build (move_committed then compares the two folders). Written only
  // while set.
  std::optional<std::string> moving_build;
  // What identifies the file system each folder of a copying move was on when the move began
  // (install_folder_states.hpp, file_system_of): a folder read on another one (a drive that is
  // away, its mount point left as an empty folder) is not the move's. Absent in files from
  // before moves recorded them, and outside a move. Written only while set.
  std::optional<std::string> moving_from_fs;
  std::optional<std::string> moving_to_fs;
  // A folder whose paused download goes once the choice of another folder is saved; cleared when
  // it has gone (the next start removes it when this run could not). Written only while set.
  std::optional<std::string> discard_from;
  bool operator==(const GameSettings&) const = default;
};

struct Settings {
  bool setup_done = false;
  // Entries are made on a game's first change and never removed, also for games the
  // configuration no longer lists.
  std::map<std::string, GameSettings> games;
  // KiB per second; 0 is no limit.
  std::uint64_t download_limit_kbps = 0;
  // Kept as read; the range 1..32 is applied when the player changes it.
  std::uint64_t connections = 8;
  // "tray", "keep" or "close"; other texts are kept as read and behave like "tray".
  std::string on_game_start = "tray";
  bool close_to_tray = true;
  // The player's last choice; never compared with the session's start-at-login entry.
  bool start_with_windows = false;
  std::string language = "en";
  // "{game}/{channel}" -> sequence number of the newest channel document accepted.
  std::map<std::string, std::uint64_t> seen_seq;

  // The compact JSON form sent to the front-end: every key, file order, none as null.
  std::string serialize() const;

  bool operator==(const Settings&) const = default;
};

// What reading settings.json found.
struct LoadedSettings {
  Settings settings;
  // Something stands at the path that was refused (damaged, unreadable, not a regular file,
  // too large): the store keeps it aside as settings.json.damaged before its first save, so the
  // install folders it names are not lost.
  bool refused = false;
};

// Reads settings.json. Never fails: a missing file or a folder gives the defaults silently; a
// damaged or refused one (bad JSON, empty, not a regular file, a link, larger than
// core::kRecordFileLimit, unreadable) the defaults, `refused`, and the warning "settings file
// damaged ({}); starting with defaults" (target tarvo_launcher::settings). Nothing is corrected
// and nothing is written. Called once at start-up.
LoadedSettings read_settings_file(const std::filesystem::path& file);

// The settings of read_settings_file alone, for readers that never save over the file.
Settings load_settings(const std::filesystem::path& file);

// Writes the whole settings to `file` in the indented form (two spaces, no final newline),
// replacing the file in one step; a text longer than read_settings_file reads
// (core::kRecordFileLimit) is not written and the old file stays. A failure is logged as
// "could not save settings: {}" and answered; the file is then left as it was. A failure after
// the file was replaced (the flush of its folder) is no failure: the file holds the settings, the
// next start reads them, and the answer is done (logged as a warning).
// Called by the settings store with its lock held, on the thread that made the change.
core::Result<void> write_settings(const Settings& settings, const std::filesystem::path& file);

// The download limit in bytes per second for the transfer rate limit: kibibytes times 1024,
// the largest value when that does not fit 64 bits.
std::uint64_t download_rate(std::uint64_t limit_kbps);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::GameSettings> {
  static constexpr std::string_view name = "GameSettings";
  static constexpr auto fields = std::make_tuple(
      field_or_default("installDir", &launcher::GameSettings::install_dir),
      field_or_default("channel", &launcher::GameSettings::channel),
      field_or_default("pinnedBuild", &launcher::GameSettings::pinned_build),
      field_or_default("movingFrom", &launcher::GameSettings::moving_from),
      field_omit_default("movingBuild", &launcher::GameSettings::moving_build),
      field_omit_default("movingFromFs", &launcher::GameSettings::moving_from_fs),
      field_omit_default("movingToFs", &launcher::GameSettings::moving_to_fs),
      field_omit_default("discardFrom", &launcher::GameSettings::discard_from));
};

template <>
struct Record<launcher::Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::make_tuple(
      field_or_default("setupDone", &launcher::Settings::setup_done),
      field_or_default("games", &launcher::Settings::games),
      field_or_default("downloadLimitKbps", &launcher::Settings::download_limit_kbps),
      field_or_default("connections", &launcher::Settings::connections),
      field_or_default("onGameStart", &launcher::Settings::on_game_start),
      field_or_default("closeToTray", &launcher::Settings::close_to_tray),
      field_or_default("startWithWindows", &launcher::Settings::start_with_windows),
      field_or_default("language", &launcher::Settings::language),
      field_or_default("seenSeq", &launcher::Settings::seen_seq));
};

}  // namespace tarvo::core::json
