#include <algorithm>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/settings/settings.hpp"

namespace tarvo::launcher {

core::Result<void> write_settings(const Settings& settings, const std::filesystem::path& file) {
  // The writer cannot fail on these records, so there is no serialising failure to report.
  const std::string text = core::json::to_pretty(settings);
  // Never a file the next start would refuse: the old one stays, with every install folder.
  auto written = core::write_record_replace(file, text, core::kRecordFileLimit, core::FileAccess::OwnerOnly);
  if (!written) {
    // The replace may have happened, with only the flush of the folder after it failed: the file
    // then holds these settings and the next start follows them, so they are in force now too.
    // Answered as failed, the running launcher and the next start would act on different ones.
    const auto now = core::read_whole_file(file, core::kRecordFileLimit, core::LinkRule::Refuse);
    if (now && std::ranges::equal(*now, text, [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
      core::log::warn("tarvo_launcher::settings", "saved settings, but the save may not outlast a power cut: {}",
                      written.error().display());
      return {};
    }
    core::log::error("tarvo_launcher::settings", "could not save settings: {}", written.error().display());
  }
  return written;
}

}  // namespace tarvo::launcher
