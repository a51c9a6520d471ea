#pragma once
// Choosing and reading the launcher configuration when the program starts.

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "tarvo/launcher/app/config.hpp"

namespace tarvo::launcher {

// Picks the configuration file and reads it. `env_config` is the value of
// TARVO_LAUNCHER_CONFIG (none when unset); `args` is the whole command line, program path
// included. The variable is the first candidate (a value that is not valid UTF-8 counts as
// unset; an empty value is an empty path); then every exact "--config" replaces it with the
// next argument, whatever that looks like, and a trailing "--config" clears it, so the built-in
// configuration wins. The file names the servers and keys the launcher trusts, so it is read
// only when no other account may change it: judge_path (Kept::Now) judges it and every folder
// and link on the way, and the file is then read through the descriptor judged. Errors: "reading
// {path}: {system text}", "reading {path}: file is not valid UTF-8", "launcher config: {reader
// text}" or "launcher config needs cdn, trustedKeys and games"; for a file others may change, a
// sentence that names it, who may change it and what the player can do ("Other people on this
// computer can change the launcher's configuration {path}, which names the servers and keys it
// trusts: {who}. Take write permission from others: chmod go-w {level}, or keep the
// configuration in a folder of your own."; "... can replace ... : {who}, on the way to it. ..."
// for a folder or link on the way; "... Keep a configuration of your own in a folder of your
// own, and start the launcher with that." where another account owns the level), with the
// warning "refused the configuration {path}: {who}" (target tarvo_launcher). Blocks on the disk
// reading the chosen file; called once by the program's main thread before any window, and by
// tarvo-headless.
std::expected<LauncherConfig, std::string> load_launcher_config(std::span<const std::string> args,
                                                                const std::optional<std::string>& env_config);

// The two halves of load_launcher_config, for callers that also show which file was chosen:
// the candidate path (none means the built-in configuration), and reading it.
std::optional<std::string> choose_launcher_config_path(std::span<const std::string> args,
                                                       const std::optional<std::string>& env_config);
std::expected<LauncherConfig, std::string> read_launcher_config(const std::optional<std::string>& path);

}  // namespace tarvo::launcher
