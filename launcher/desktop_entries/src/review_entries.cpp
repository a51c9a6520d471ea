// review_desktop_entries: the entries an earlier start wrote, judged again at each start, since
// what they name may lie where others can change it now (a folder opened to them, or a program
// run from a folder that was emptied since).
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "desktop_entry.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::commands";

// An entry file is a few hundred bytes; one far larger is none of ours.
constexpr std::uint64_t kEntryLimit = 64 * 1024;

// The command of the entry's Exec line, where the file is one the launcher writes.
std::optional<std::vector<std::string>> entry_command(const std::filesystem::path& file) {
  const auto bytes = core::read_whole_file(file, kEntryLimit, core::LinkRule::Refuse);
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!text.starts_with("[Desktop Entry]\n") || text.find("\nName=Tarvo Launcher\n") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t at = text.find("\nExec=");
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + 6;
  const std::size_t end = text.find('\n', start);
  return read_exec_value(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

void review(EntryKind kind, const std::filesystem::path& file) {
  const auto command = entry_command(file);
  if (!command) return;
  const auto named = paths_in_command(*command);
  if (!named) return;
  const auto problem = judge_entry_paths(*named, kind);
  // A path that is only gone is the player's to mend; nobody else can put it back.
  if (!problem || !problem->who) return;
  const std::string found = fmt::format("the {} {} names {}, which other people on this computer can change ({})",
                                        entry_words(kind), file.native(), problem->path, *problem->who);
  const LaunchIdentity& identity = launch_identity();
  if (const auto program = entry_program(identity);
      program && !judge_entry_paths(entry_paths(identity, *program), kind)) {
    const auto written = kind == EntryKind::StartAtLogin ? write_login_entry(identity, *program)
                                                         : write_shortcut(identity, *program);
    if (written) {
      core::log::warn(kTarget, "{}: written again to start {}", found, program->native());
      return;
    }
  }
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    core::log::warn(kTarget, "{}: could not remove it: {}", found, platform::OsError::last().text());
    return;
  }
  core::log::warn(kTarget, "{}: removed", found);
}

}  // namespace

void review_desktop_entries() {
  if (const auto folder = platform::autostart_dir()) review(EntryKind::StartAtLogin, *folder / "tarvo-launcher.desktop");
  if (const auto folder = platform::desktop_dir()) review(EntryKind::Shortcut, *folder / "Tarvo Launcher.desktop");
}

}  // namespace tarvo::launcher
