#pragma once
// Ties the launcher into the player's desktop session: a shortcut on the desktop and the
// entry that starts the launcher at login. Both start the running executable the way it runs
// now (its configuration file and data folder), so they always open the launcher that made
// them, with the game the player sees in it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::launcher {

// How this launcher was started, as far as the entries must repeat it.
struct LaunchIdentity {
  // The configuration file it read, absolute; none for the built-in configuration.
  std::optional<std::filesystem::path> config;
  // TARVO_LAUNCHER_DATA_DIR made absolute, when it was set and not empty.
  std::optional<std::filesystem::path> data_dir_variable;
  // The launcher's icon (PNG bytes) and the file the entries' Icon= names; the entries write
  // it there when it is missing or differs. Without bytes the entries carry no icon.
  std::string icon_png;
  std::filesystem::path icon_file;
};

// Set once by the program at start-up, before any command runs; read by the entries on the
// commands' threads. Without it (tools, tests) the entries start the bare executable.
void set_launch_identity(LaunchIdentity identity);
const LaunchIdentity& launch_identity();

// The program and its arguments that start the launcher as `identity` describes: with a data
// folder variable, "/usr/bin/env" sets it first; then the executable, "--config" and the
// absolute path when a file was read, then `extra`.
std::vector<std::string> launch_command(const LaunchIdentity& identity, const std::filesystem::path& exe,
                                        const std::vector<std::string>& extra);

// Writes "Tarvo Launcher.desktop" into the player's desktop folder, replacing one that is
// there. Errors: the system's text when the running executable cannot be found, "unknown path"
// when there is no desktop folder, "io:" and the system's text when the file cannot be
// written. Called by the create_desktop_shortcut command on its thread.
std::expected<void, std::string> create_shortcut();

// Adds (enabled) or removes the start-at-login entry, which starts the launcher as it runs now,
// with "--minimized" added. A failure is only logged, as the warning "could not change start-with-Windows:
// {}" (target tarvo_launcher::commands); the caller stores the player's choice either way.
// Called before the settings lock is taken, on the command's thread.
void set_start_with_windows(bool enabled);

}  // namespace tarvo::launcher
