// What an entry for the desktop names, and whether it may name it: the program, configuration and
// data folder a later login runs as the player.
#include <fmt/format.h>

#include "desktop_entry.hpp"
#include "tarvo/launcher/app/judged_path.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/platform/executable.hpp"

namespace tarvo::launcher {

namespace {

// This is the prefix of the env argument that launch_command writes; paths_in_command strips it
// off to get the data folder.
constexpr std::string_view kDataVariable = "TARVO_LAUNCHER_DATA_DIR=";

enum class Named : std::uint8_t { Program, Config, DataFolder };

// When the open level is the path itself, the sentence names what can be changed and how to move
// it. Otherwise the level's path is the folder where others can put their own. For example,
// configuration /tmp/c.toml judged at /tmp, for the login entry, reads "...configuration
// /tmp/c.toml lies in /tmp... then turn this on."
std::string problem_text(Named named, const std::filesystem::path& path, const OpenLevel& level, EntryKind kind) {
  const std::string_view again = kind == EntryKind::StartAtLogin ? "turn this on" : "make the shortcut again";
  const std::string who = who_may_change(level);
  if (level.place == OpenLevel::Place::Itself) {
    const std::string_view what =
        named == Named::Program ? "program" : named == Named::Config ? "configuration" : "data folder";
    const std::string_view fix = named == Named::Program  ? "Move the launcher to a folder of your own"
                                 : named == Named::Config ? "Keep the configuration in a folder of your own"
                                                          : "Use a data folder of your own";
    return fmt::format("Other people on this computer can change the launcher's {} {}: {}. {}, then {}.", what,
                       path.native(), who, fix, again);
  }
  switch (named) {
    case Named::Program:
      return fmt::format(
          "The launcher runs from {}, where other people on this computer can put their own program ({}). Move it to "
          "a folder of your own, then {}.",
          level.path, who, again);
    case Named::Config:
      return fmt::format(
          "The launcher's configuration {} lies in {}, where other people on this computer can put their own ({}). "
          "Keep it in a folder of your own, then {}.",
          path.native(), level.path, who, again);
    // The data folder breaks out to the return after the switch, so every value ends in a
    // sentence.
    case Named::DataFolder: break;
  }
  return fmt::format(
      "The launcher's data folder {} lies in {}, where other people on this computer can make their own ({}). Use a "
      "data folder of your own, then {}.",
      path.native(), level.path, who, again);
}

}  // namespace

// A program named by the identity wins over the running executable.
std::expected<std::filesystem::path, std::string> entry_program(const LaunchIdentity& identity) {
  if (identity.program) return *identity.program;
  auto exe = platform::current_executable();
  if (!exe) return std::unexpected(exe.error().text());
  return std::move(*exe);
}

EntryPaths entry_paths(const LaunchIdentity& identity, const std::filesystem::path& program) {
  return EntryPaths{program, identity.config, identity.data_dir_variable};
}

// For example, {"/usr/bin/env", "TARVO_LAUNCHER_DATA_DIR=/d", "/p", "--config", "/c"} gives
// program /p, data folder /d and config /c. An env form needs at least three parts, with the
// variable second.
std::optional<EntryPaths> paths_in_command(const std::vector<std::string>& command) {
  EntryPaths paths;
  std::size_t at = 0;
  if (!command.empty() && command[0] == "/usr/bin/env") {
    if (command.size() < 3 || !command[1].starts_with(kDataVariable)) return std::nullopt;
    paths.data_dir = command[1].substr(kDataVariable.size());
    at = 2;
  }
  // A missing or empty program means the command is not of launch_command's form.
  if (at >= command.size() || command[at].empty()) return std::nullopt;
  paths.program = command[at];
  // The bound skips a trailing "--config" that has no path. The ++i keeps a path from being read
  // as a flag, and the last "--config" wins.
  for (std::size_t i = at + 1; i + 1 < command.size(); ++i) {
    if (command[i] == "--config") paths.config = command[++i];
  }
  return paths;
}

std::optional<EntryPathProblem> judge_entry_paths(const EntryPaths& paths, EntryKind kind) {
  // A data folder is judged as a folder and the others as regular files. A path with no open level
  // becomes an "io:" problem with no `who`, which review_desktop_entries leaves alone as only
  // missing.
  const auto judge = [kind](Named named, const std::filesystem::path& path) -> std::optional<EntryPathProblem> {
    const auto judged = judge_path(path, Kept::Later, named == Named::DataFolder ? Expect::Folder : Expect::RegularFile);
    if (judged) return std::nullopt;
    if (!judged.error().open) return EntryPathProblem{"io:" + judged.error().error->text(), std::nullopt, path.native()};
    const OpenLevel& level = *judged.error().open;
    return EntryPathProblem{problem_text(named, path, level, kind), who_may_change(level), path.native()};
  };
  // The paths are judged in order (program, configuration, data folder), and the first failure is
  // returned.
  if (auto problem = judge(Named::Program, paths.program)) return problem;
  if (paths.config) {
    if (auto problem = judge(Named::Config, *paths.config)) return problem;
  }
  if (paths.data_dir) {
    if (auto problem = judge(Named::DataFolder, *paths.data_dir)) return problem;
  }
  return std::nullopt;
}

std::string_view entry_words(EntryKind kind) {
  // Any kind other than StartAtLogin reads as the desktop shortcut.
  return kind == EntryKind::StartAtLogin ? "start-at-login entry" : "desktop shortcut";
}

}  // namespace tarvo::launcher
