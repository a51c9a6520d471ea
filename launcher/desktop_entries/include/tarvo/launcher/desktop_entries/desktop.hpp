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
  // The program the entries start; none means the running executable. Tools and tests name
  // another file.
  std::optional<std::filesystem::path> program;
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

// An entry runs what its paths lead to at a later login, as the player: the program, the
// configuration (the servers and keys it trusts) and the data folder (what Play runs) it names
// must be where no other account may change them or make them first once they are gone. Each is
// judged with every folder and link on the way (judge_path, Kept::Later: a sticky folder such as
// /tmp protects nothing there). Where one fails, no entry is written and the answer is a sentence
// for the player, logged as the warning "not writing the {entry}: {who}" (target
// tarvo_launcher::commands): "The launcher runs from {level}, where other people on this computer
// can put their own program ({who}). Move it to a folder of your own, then {again}." ("The
// launcher's configuration {file} lies in {level}, where other people on this computer can put
// their own ..."; "The launcher's data folder {folder} lies in {level}, where other people on
// this computer can make their own ..."; "Other people on this computer can change the
// launcher's {what} {path}: {who}. ..." where the level is the entry itself), {again} being "turn
// this on" for the start-at-login entry and "make the shortcut again" for the shortcut.

// Writes "Tarvo Launcher.desktop" into the player's desktop folder, replacing one that is
// there, once the paths it names pass (above). Errors: the system's text when the running
// executable cannot be found, "io:" and the system's text when a path it names cannot be
// looked at, the sentence above, "unknown path" when there is no desktop folder, "io:" and the
// system's text when the file cannot be written. Called by the create_desktop_shortcut command
// on its thread.
std::expected<void, std::string> create_shortcut();

// Adds (enabled) or removes the start-at-login entry, which starts the launcher as it runs now,
// with "--minimized" added. A failure of the session's files is only logged, as the warning
// "could not change start-with-Windows: {}" (target tarvo_launcher::commands), and answers ok: the
// caller stores the player's choice either way. Paths that do not pass (above) write no entry and
// answer the sentence, and the caller stores nothing. Called before the settings lock is taken,
// on the command's thread.
std::expected<void, std::string> set_start_with_windows(bool enabled);

// Judges the start-at-login entry and the desktop shortcut, where they are there and were written
// by a launcher (an Exec line of the form the entries write): one whose program, configuration
// or data folder now lies where other accounts may change it (above) is written again as this
// launcher runs when its own paths pass, or else removed, each with the warning "the {entry}
// {file} names {path}, which other people on this computer can change ({who}): written again
// to start {program}" (or ": removed"). Paths that are only missing are left to the player.
// Called once by the shell at start-up after set_launch_identity, on the main thread; blocks on
// the disk.
void review_desktop_entries();

}  // namespace tarvo::launcher
