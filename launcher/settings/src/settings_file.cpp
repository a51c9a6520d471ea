/*
 * Turns the settings file into a LoadedSettings. A missing file, or a folder in its place, gives
 * silent defaults with refused false. A file that cannot be read or parsed gives defaults, one
 * warning and refused true, and the store uses that flag to move the file aside before its first
 * save. The file also gives the compact JSON copy and the download rate.
 */
#include <limits>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/settings/damaged_file.hpp"
#include "tarvo/launcher/settings/settings.hpp"

namespace tarvo::launcher {

namespace {
constexpr std::string_view kTarget = "tarvo_launcher::settings";
}  // namespace

std::string Settings::serialize() const { return core::json::to_compact(*this); }

LoadedSettings read_settings_file(const std::filesystem::path& file) {
  const auto bytes = core::read_whole_file(file, core::kRecordFileLimit, core::LinkRule::Refuse);
  if (!bytes) {
    // Missing is the first run. A folder is reported by the store when it cannot save over it.
    if (!damaged_file_there(file)) return {};
    core::log::warn(kTarget, "settings file damaged ({}); starting with defaults", bytes.error().display());
    return {Settings{}, true};
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto settings = core::json::parse<Settings>(text);
  if (!settings) {
    core::log::warn(kTarget, "settings file damaged ({}); starting with defaults", settings.error().text());
    return {Settings{}, true};
  }
  return {std::move(*settings), false};
}

Settings load_settings(const std::filesystem::path& file) { return read_settings_file(file).settings; }

std::uint64_t download_rate(std::uint64_t limit_kbps) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Any limit above UINT64_MAX / 1024 saturates instead of wrapping; 500 kbps gives 512000 bytes.
  return limit_kbps > kMax / 1024 ? kMax : limit_kbps * 1024;
}

}  // namespace tarvo::launcher
