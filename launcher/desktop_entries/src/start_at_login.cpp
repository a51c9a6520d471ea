/*
 * Turns starting the launcher at login on or off through one entry in the autostart folder.
 * Turning it on judges the paths the entry would start and writes an entry whose command adds
 * "--minimized"; turning it off removes the entry. Only a refusal that names who could interfere
 * comes back to the caller. Every other failure is logged as one warning, and the call still
 * answers success.
 */
#include <unistd.h>

#include <cerrno>

#include "desktop_entry.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::commands";
constexpr std::string_view kEntryName = "tarvo-launcher.desktop";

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

std::expected<void, std::string> write_login_entry(const LaunchIdentity& identity,
                                                   const std::filesystem::path& program) {
  const auto folder = platform::autostart_dir();
  if (!folder) return std::unexpected(std::string("unknown path"));
  // Unlike the desktop shortcut, this entry has no working folder, and the added "--minimized" is
  // the only change to the command.
  const DesktopEntry entry{"Tarvo Launcher", launch_command(identity, program, {"--minimized"}), {},
                           entry_icon(identity)};
  if (auto written = core::write_file_replace(*folder / kEntryName, desktop_entry_text(entry)); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

std::expected<void, std::string> set_start_with_windows(bool enabled) {
  std::expected<void, std::string> changed;
  if (enabled) {
    const LaunchIdentity& identity = launch_identity();
    const auto program = entry_program(identity);
    if (!program) {
      changed = std::unexpected(program.error());
    } else if (auto problem = judge_entry_paths(entry_paths(identity, *program), EntryKind::StartAtLogin);
               problem && problem->who) {
      core::log::warn(kTarget, "not writing the {}: {}", entry_words(EntryKind::StartAtLogin), *problem->who);
      // Returns before the final warning, so this refusal logs only the line above.
      return std::unexpected(std::move(problem->sentence));
    } else if (problem) {
      // Keeps the sentence after its first colon, behind the problem's path; with no colon, find
      // gives npos, +1 wraps to 0, and the whole sentence is kept.
      changed = std::unexpected(problem->path + ": " + problem->sentence.substr(problem->sentence.find(':') + 1));
    } else {
      changed = write_login_entry(identity, *program);
    }
  } else {
    changed = remove_entry();
  }
  if (!changed) core::log::warn(kTarget, "could not change start-with-Windows: {}", changed.error());
  return {};
}

}  // namespace tarvo::launcher
