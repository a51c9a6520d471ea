/*
 * Writes the launcher's desktop shortcut. create_shortcut judges the paths the entry would start
 * and refuses with the judgement's sentence, warning only when the judgement names who could
 * interfere. Otherwise write_shortcut writes an entry that runs the program from its own folder,
 * replaces any earlier file of that name, and then marks it executable. Failures come back as
 * text, and those of writing start with "io:".
 */
#include <sys/stat.h>

#include "desktop_entry.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::launcher {

namespace {

// The system's own text of a failed write: the OS message of an io failure, else the error's
// sentence.
std::string system_text(const core::CoreError& error) {
  return error.is(core::ErrorKind::Io) ? error.os_error().text() : error.display();
}

}  // namespace

std::expected<void, std::string> write_shortcut(const LaunchIdentity& identity, const std::filesystem::path& program) {
  const auto desktop = platform::desktop_dir();
  // No desktop folder is known for this session, so nothing is written.
  if (!desktop) return std::unexpected(std::string("unknown path"));
  const DesktopEntry entry{"Tarvo Launcher", launch_command(identity, program, {}), program.parent_path().native(),
                           entry_icon(identity)};
  const std::filesystem::path target = *desktop / "Tarvo Launcher.desktop";
  if (auto written = core::write_file_replace(target, desktop_entry_text(entry)); !written) {
    return std::unexpected("io:" + system_text(written.error()));
  }
  // Desktops start only entries marked executable from the desktop folder.
  if (::chmod(target.c_str(), 0755) != 0) return std::unexpected("io:" + platform::OsError::last().text());
  return {};
}

std::expected<void, std::string> create_shortcut() {
  const LaunchIdentity& identity = launch_identity();
  const auto program = entry_program(identity);
  if (!program) return std::unexpected(program.error());
  // Nothing is written when any path fails; the warning names the cause only when the judgement
  // gives one.
  if (auto problem = judge_entry_paths(entry_paths(identity, *program), EntryKind::Shortcut)) {
    if (problem->who) {
      core::log::warn("tarvo_launcher::commands", "not writing the {}: {}", entry_words(EntryKind::Shortcut),
                      *problem->who);
    }
    return std::unexpected(std::move(problem->sentence));
  }
  return write_shortcut(identity, *program);
}

}  // namespace tarvo::launcher
