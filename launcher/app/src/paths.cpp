/*
 * Uses the environment's data folder when it is set and not empty; otherwise it uses the
 * platform's data home plus tarvo-launcher, with logs inside it.
 */
#include "tarvo/launcher/app/paths.hpp"

#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::launcher {

std::expected<Paths, std::string> resolve_paths(const std::optional<std::string>& env_data_dir) {
  Paths paths;
  if (env_data_dir && !env_data_dir->empty()) {
    paths.data_dir = *env_data_dir;
  } else {
    const auto home = platform::data_home();
    if (!home) return std::unexpected(std::string("unknown path"));
    paths.data_dir = *home / "tarvo-launcher";
  }
  paths.logs_dir = paths.data_dir / "logs";
  return paths;
}

}  // namespace tarvo::launcher
