#pragma once
// Desktop entry files (the freedesktop launcher format) for the desktop shortcut and the
// start-at-login entry.

#include <optional>
#include <string>
#include <vector>

namespace tarvo::launcher {

struct DesktopEntry {
  std::string name;
  // The program, then its arguments; each is quoted as the format requires.
  std::vector<std::string> exec;
  // Working folder of the started program.
  std::optional<std::string> path;
  std::optional<std::string> icon;
};

// The file's text: the [Desktop Entry] group with Type=Application and the keys that are set,
// one per line, each line ending in a line feed.
std::string desktop_entry_text(const DesktopEntry& entry);

struct LaunchIdentity;

// The icon file an entry names: `identity`'s icon, written first when it is missing or differs.
// None when the identity has no icon or it cannot be written (logged as a warning, target
// tarvo_launcher::commands): the entry is still useful without one. Commands' threads.
std::optional<std::string> entry_icon(const LaunchIdentity& identity);

}  // namespace tarvo::launcher
