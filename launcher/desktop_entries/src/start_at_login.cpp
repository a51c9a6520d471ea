#include <unistd.h>

#include <cerrno>

#include "desktop_entry.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/platform/executable.hpp"
#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kEntryName = "tarvo-launcher.desktop";

std::expected<void, std::string> add_entry() {
  const auto exe = platform::current_executable();
  if (!exe) return std::unexpected(exe.error().text());
  const auto folder = platform::autostart_dir();
  if (!folder) return std::unexpected(std::string("unknown path"));
  const LaunchIdentity& identity = launch_identity();
  const DesktopEntry entry{"Tarvo Launcher", launch_command(identity, *exe, {"--minimized"}), {}, entry_icon(identity)};
  if (auto written = core::write_file_replace(*folder / kEntryName, desktop_entry_text(entry)); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

std::expected<void, std::string> remove_entry() {
  const auto folder = platform::autostart_dir();
  if (!folder) return std::unexpected(std::string("unknown path"));
  const std::filesystem::path entry = *folder / kEntryName;
  // No entry is what disabling asks for.
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return std::unexpected(core::CoreError::io(core::io_op::remove, entry, platform::OsError::last()).display());
  }
  return {};
}

}  // namespace

void set_start_with_windows(bool enabled) {
  const auto changed = enabled ? add_entry() : remove_entry();
  if (!changed) core::log::warn("tarvo_launcher::commands", "could not change start-with-Windows: {}", changed.error());
}

}  // namespace tarvo::launcher
