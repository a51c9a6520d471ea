#include "tarvo/launcher/settings_store.hpp"

#include "tarvo/core/remote.hpp"

namespace tarvo::launcher {

SettingsStore::SettingsStore(std::filesystem::path file, Settings settings, core::BandwidthLimiterPtr limiter)
    : file_(std::move(file)), limiter_(std::move(limiter)), settings_(std::move(settings)) {
  std::lock_guard lock(mutex_);
  apply_rate_locked();
}

Settings SettingsStore::change(const std::function<void(Settings&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(settings_);
  // Written under the lock, so the file always matches the settings of the moment it was
  // written and two changes never interleave their writes.
  write_settings(settings_, file_);
  apply_rate_locked();
  return settings_;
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

void SettingsStore::apply_rate_locked() const {
  if (limiter_) limiter_->set_rate(download_rate(settings_.download_limit_kbps));
}

}  // namespace tarvo::launcher
