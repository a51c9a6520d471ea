#pragma once
// Desktop entry files (the freedesktop launcher format) for the desktop shortcut and the
// start-at-login entry.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The arguments of an Exec value as desktop_entry_text writes them: the string escapes undone,
// then the quoting, "%%" read as one percent sign. Pure.
std::vector<std::string> read_exec_value(std::string_view value);

struct LaunchIdentity;

enum class EntryKind : std::uint8_t { Shortcut, StartAtLogin };

// The paths an entry names: the program it starts, the configuration and the data folder it
// starts it with.
struct EntryPaths {
  std::filesystem::path program;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> data_dir;
};

// The program the entries of `identity` start: its own, else the running executable (the
// system's text when that cannot be found).
std::expected<std::filesystem::path, std::string> entry_program(const LaunchIdentity& identity);

// The paths an entry of `identity` starting `program` names.
EntryPaths entry_paths(const LaunchIdentity& identity, const std::filesystem::path& program);

// The paths named by a command of launch_command's form (the program, or "/usr/bin/env" and
// "TARVO_LAUNCHER_DATA_DIR=..." first; "--config" and its path after it); none for another form.
std::optional<EntryPaths> paths_in_command(const std::vector<std::string>& command);

// Why an entry may not name its paths.
struct EntryPathProblem {
  // What the player reads (desktop.hpp): the sentence, or "io:" and the system's text where a
  // path cannot be looked at.
  std::string sentence;
  // Where another account may change a path: who (who_may_change) and the path the entry names.
  std::optional<std::string> who;
  std::string path;
};

// The first of `paths` that does not pass: the program, then the configuration, then the data
// folder, each judged with its way for later use (judge_path, Kept::Later). Blocks on the disk.
std::optional<EntryPathProblem> judge_entry_paths(const EntryPaths& paths, EntryKind kind);

// The entry's own words in log lines: "desktop shortcut", "start-at-login entry".
std::string_view entry_words(EntryKind kind);

// Write the entry for `identity` starting `program`, whose paths passed: the shortcut (answers
// as create_shortcut) and the start-at-login entry (answers the system's text, for the warning).
std::expected<void, std::string> write_shortcut(const LaunchIdentity& identity, const std::filesystem::path& program);
std::expected<void, std::string> write_login_entry(const LaunchIdentity& identity,
                                                   const std::filesystem::path& program);

// The icon file an entry names: `identity`'s icon, written first when it is missing or differs.
// None when the identity has no icon or it cannot be written (logged as a warning, target
// tarvo_launcher::commands): the entry is still useful without one. Commands' threads.
std::optional<std::string> entry_icon(const LaunchIdentity& identity);

}  // namespace tarvo::launcher
