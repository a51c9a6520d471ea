#pragma once
// Where the launcher keeps its data and its log.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tarvo/core/log.hpp"

namespace tarvo::launcher {

struct Paths {
  std::filesystem::path data_dir;  // settings, tickets, run records, caches, web storage
  std::filesystem::path logs_dir;  // launcher.log; reports collect the launcher's logs here
};

// `env_data_dir` is TARVO_LAUNCHER_DATA_DIR (none when unset). When it is set and not empty it
// is the data folder, used unchanged; otherwise the data folder is <data home>/tarvo-launcher.
// The logs folder is the data folder's "logs". Error "unknown path" when there is no home
// folder to put the data in. Pure apart from the environment lookup of the data home; called by
// start-up (for the log) and by the set-up step, on the UI thread.
std::expected<Paths, std::string> resolve_paths(const std::optional<std::string>& env_data_dir);

// A log sink that appends each line to "launcher.log" in `logs_dir`. The folder is created
// first (with the data folder, owner-only). The file never grows past 5,000,000 bytes: a line
// that would pass the limit starts the file afresh, so there is always exactly one file. The
// error is the system's text when the folder or file cannot be opened. Called once at start-up.
std::expected<core::log::Sink, std::string> launcher_log_sink(const std::filesystem::path& logs_dir);

// A log sink that writes each line to standard output.
core::log::Sink stdout_log_sink();

}  // namespace tarvo::launcher
