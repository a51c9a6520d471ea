// startup-config [ARG...]: chooses and reads the launcher configuration as the launcher does at
// start, with ARG... after the program path and TARVO_LAUNCHER_CONFIG from the environment;
// prints the chosen file ({"config":null} for the built-in one) or the start-up error.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/app/startup_config.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage = "startup-config [ARG...]";

int run(std::span<const std::string> args) {
  std::vector<std::string> argv = {"TarvoLauncher"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::optional<std::string> env_config;
  if (const char* value = std::getenv("TARVO_LAUNCHER_CONFIG")) env_config = value;
  const auto path = launcher::choose_launcher_config_path(argv, env_config);
  const auto config = launcher::read_launcher_config(path);
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return 1;
  }
  std::string line = "{\"config\":";
  if (path) {
    core::json::append_quoted(line, *path);
  } else {
    line += "null";
  }
  std::printf("%s}\n", line.c_str());
  return 0;
}

constexpr std::string_view kSummary =
    "Shows which launcher configuration a start with these arguments would use, or why it cannot start.";

const Registration reg{Command{.name = "startup-config", .usage = kUsage, .summary = kSummary, .run = run}};

}  // namespace

}  // namespace tarvo::headless
