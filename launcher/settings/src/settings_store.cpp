#include "tarvo/launcher/settings/settings_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "tarvo/core/log.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/launcher/settings/damaged_file.hpp"
#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher {

namespace {
constexpr std::string_view kTarget = "tarvo_launcher::settings";
}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file, LoadedSettings loaded, core::BandwidthLimiterPtr limiter)
    : file_(std::move(file)),
      limiter_(std::move(limiter)),
      settings_(std::move(loaded.settings)),
      keep_aside_(loaded.refused) {
  std::lock_guard lock(mutex_);
  apply_rate_locked();
}

Settings SettingsStore::change(const std::function<void(Settings&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(settings_);
  // Written under the lock, so the file always matches the settings of the moment it was
  // written and two changes never interleave their writes.
  (void)save_locked(settings_);
  apply_rate_locked();
  return settings_;
}

core::Result<Settings> SettingsStore::save_change(const std::function<void(Settings&)>& edit, bool write_unchanged) {
  std::lock_guard lock(mutex_);
  Settings next = settings_;
  edit(next);
  if (next == settings_ && !write_unchanged) return settings_;
  if (auto saved = save_locked(next); !saved) return std::unexpected(std::move(saved.error()));
  settings_ = std::move(next);
  apply_rate_locked();
  return settings_;
}

std::string settings_not_saved(const core::CoreError& error) {
  return fmt::format("Could not save the settings: {}", error.display());
}

Settings SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

GameSettings SettingsStore::game(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = settings_.games.find(std::string(id));
  if (it == settings_.games.end()) return {};
  return it->second;
}

core::Result<void> SettingsStore::save_locked(const Settings& settings) {
  struct stat st {};
  if (::lstat(file_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // Every save would fail the same way; once in the log tells the player what to fix.
    if (!folder_reported_) {
      core::log::error(kTarget,
                       "could not save settings: {} is a folder; the settings are kept in memory until it is "
                       "moved away",
                       core::path_display(file_));
      folder_reported_ = true;
    }
    return std::unexpected(core::CoreError::io("replace", file_, platform::OsError::from_errno(EISDIR)));
  }
  folder_reported_ = false;
  // The refused file may hold the install folders of every game: it goes aside, not away.
  // Not kept (a full disk, EIO), the save is refused: written over, the file would be lost.
  if (keep_aside_) {
    if (auto kept = keep_damaged_file(file_, kTarget); !kept) return kept;
    keep_aside_ = false;
  }
  return write_settings(settings, file_);
}

void SettingsStore::apply_rate_locked() const {
  if (limiter_) limiter_->set_rate(download_rate(settings_.download_limit_kbps));
}

}  // namespace tarvo::launcher
