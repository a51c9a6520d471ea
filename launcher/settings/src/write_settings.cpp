#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/settings/settings.hpp"

namespace tarvo::launcher {

core::Result<void> write_settings(const Settings& settings, const std::filesystem::path& file) {
  // The writer cannot fail on these records, so there is no serialising failure to report.
  const std::string text = core::json::to_pretty(settings);
  // Never a file the next start would refuse: the old one stays, with every install folder.
  auto written = core::write_record_replace(file, text, core::kRecordFileLimit);
  if (!written) {
    core::log::error("tarvo_launcher::settings", "could not save settings: {}", written.error().display());
  }
  return written;
}

}  // namespace tarvo::launcher
