#pragma once
// Ties the launcher into the player's desktop session: a shortcut on the desktop and the
// entry that starts the launcher at login. Both name the running executable, so they always
// point at the copy of the launcher that made them.

#include <expected>
#include <string>

namespace tarvo::launcher {

// Writes "Tarvo Launcher.desktop" into the player's desktop folder, replacing one that is
// there. Errors: the system's text when the running executable cannot be found, "unknown path"
// when there is no desktop folder, "io:" and the system's text when the file cannot be
// written. Called by the create_desktop_shortcut command on its thread.
std::expected<void, std::string> create_shortcut();

// Adds (enabled) or removes the start-at-login entry, which starts the launcher with
// "--minimized". A failure is only logged, as the warning "could not change start-with-Windows:
// {}" (target tarvo_launcher::commands); the caller stores the player's choice either way.
// Called before the settings lock is taken, on the command's thread.
void set_start_with_windows(bool enabled);

}  // namespace tarvo::launcher
