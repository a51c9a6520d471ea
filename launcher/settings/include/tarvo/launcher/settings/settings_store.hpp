#pragma once
// The one road of every settings change: apply it under the settings lock, write
// settings.json, re-apply the download rate, hand back a copy. The launcher owns one store;
// the front-end's settings page changes it through a SettingsPatch.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tarvo/core/error.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/launcher/settings/settings.hpp"

namespace tarvo::launcher {

// The partial change the settings page sends. A key that is absent or null leaves its
// setting as it is.
struct SettingsPatch {
  std::optional<std::uint64_t> download_limit_kbps;
  // Clamped to 1..32 when applied.
  std::optional<std::uint64_t> connections;
  // Must be "tray", "keep" or "close".
  std::optional<std::string> on_game_start;
  std::optional<bool> close_to_tray;
  // Also switches the start-at-login entry.
  std::optional<bool> start_with_windows;
  std::optional<std::string> language;
  bool operator==(const SettingsPatch&) const = default;
};

class SettingsStore {
 public:
  // `file` is settings.json; `loaded` what read_settings_file read from it (a refused file is
  // kept aside as settings.json.damaged by the first change, before it writes). `limiter` is
  // the main download source's rate limit (empty where nothing downloads); it gets the
  // settings' rate now and after every change.
  SettingsStore(std::filesystem::path file, LoadedSettings loaded, core::BandwidthLimiterPtr limiter);
  SettingsStore(std::filesystem::path file, Settings settings, core::BandwidthLimiterPtr limiter)
      : SettingsStore(std::move(file), LoadedSettings{std::move(settings), false}, std::move(limiter)) {}

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Applies `edit` to the settings, writes the file and sets the download rate, all under the
  // settings lock, and returns a copy of the result. A failed write is only logged; the change
  // stays. Only for the launcher's own bookkeeping (the sequence numbers it has seen, a pin it
  // chose): a change the player asked for goes through save_change. While a folder stands at the file's place nothing is written, and the error "could
  // not save settings: {} is a folder; the settings are kept in memory until it is moved away"
  // is logged once (again only after a save succeeded in between). `edit` must not throw and
  // must not take another launcher lock. Any thread (command bodies, job threads, the
  // update-check thread, the UI thread for short commands).
  Settings change(const std::function<void(Settings&)>& edit);

  // For a change the caller cannot go on without (a new install folder, a move's intent):
  // applies `edit` to a copy under the settings lock and writes it; only a written copy becomes
  // the settings (and sets the rate). A copy equal to the settings is not written, unless
  // `write_unchanged` (the settings page's save, which also rewrites a file the launcher reads
  // differently from what it would write). The error is
  // the write's (settings_not_saved words it for the player), and the settings, in memory and
  // on disk, stay as they were. `edit` may work on the disk (it runs inside the one
  // hold of the lock, so the decision it makes cannot be overtaken by another change); it must
  // not throw and must not take the settings lock or the runtime lock. Any thread.
  core::Result<Settings> save_change(const std::function<void(Settings&)>& edit, bool write_unchanged = false);

  // A copy of the current settings. Any thread.
  Settings snapshot() const;

  // A copy of one game's entry; an empty entry when the game has none. Holds the lock only to
  // copy that entry. Any thread.
  GameSettings game(std::string_view id) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  void apply_rate_locked() const;
  core::Result<void> save_locked(const Settings& settings);

  const std::filesystem::path file_;
  const core::BandwidthLimiterPtr limiter_;
  mutable std::mutex mutex_;
  Settings settings_;
  bool keep_aside_;               // the file at start-up was refused; kept aside before the first save
  bool folder_reported_ = false;  // a folder at the file's place has been logged
};

// "Could not save the settings: {}" with the error's display text: the player's sentence for a
// change that did not happen because settings.json could not be written.
std::string settings_not_saved(const core::CoreError& error);

// Applies the settings page's patch: refuses an unknown onGameStart with
// "onGameStart must be tray, close or keep" before anything changes, switches the
// start-at-login entry (outside the lock) when the patch sets startWithWindows (an entry refused
// for what it would start answers its sentence, and nothing changes), then changes
// the present fields through the store's checked save: when settings.json cannot be written the
// answer is settings_not_saved's sentence and the settings stay as they were. An empty patch
// still rewrites the file. Runs on the command's thread.
std::expected<Settings, std::string> apply_settings_patch(SettingsStore& store, const SettingsPatch& patch);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::SettingsPatch> {
  static constexpr std::string_view name = "SettingsPatch";
  static constexpr auto fields = std::make_tuple(
      field_or_default("downloadLimitKbps", &launcher::SettingsPatch::download_limit_kbps),
      field_or_default("connections", &launcher::SettingsPatch::connections),
      field_or_default("onGameStart", &launcher::SettingsPatch::on_game_start),
      field_or_default("closeToTray", &launcher::SettingsPatch::close_to_tray),
      field_or_default("startWithWindows", &launcher::SettingsPatch::start_with_windows),
      field_or_default("language", &launcher::SettingsPatch::language));
};

}  // namespace tarvo::core::json
