#include <sys/stat.h>

#include "desktop_entry.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/platform/executable.hpp"
#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::launcher {

namespace {

// The system's own text of a failed write: the OS message of an io failure, else the error's
// sentence.
std::string system_text(const core::CoreError& error) {
  return error.is(core::ErrorKind::Io) ? error.os_error().text() : error.display();
}

}  // namespace

std::expected<void, std::string> create_shortcut() {
  const auto exe = platform::current_executable();
  if (!exe) return std::unexpected(exe.error().text());
  const auto desktop = platform::desktop_dir();
  if (!desktop) return std::unexpected(std::string("unknown path"));
  struct stat info {};
  if (::stat(exe->c_str(), &info) != 0) return std::unexpected("io:" + platform::OsError::last().text());

  const LaunchIdentity& identity = launch_identity();
  const DesktopEntry entry{"Tarvo Launcher", launch_command(identity, *exe, {}), exe->parent_path().native(),
                           entry_icon(identity)};
  const std::filesystem::path target = *desktop / "Tarvo Launcher.desktop";
  if (auto written = core::write_file_replace(target, desktop_entry_text(entry)); !written) {
    return std::unexpected("io:" + system_text(written.error()));
  }
  // Desktops start only entries marked executable from the desktop folder.
  if (::chmod(target.c_str(), 0755) != 0) return std::unexpected("io:" + platform::OsError::last().text());
  return {};
}

}  // namespace tarvo::launcher
