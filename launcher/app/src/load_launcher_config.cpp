#include <optional>
#include <string>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/app/startup_config.hpp"

namespace tarvo::launcher {

std::optional<std::string> choose_launcher_config_path(std::span<const std::string> args,
                                              const std::optional<std::string>& env_config) {
  std::optional<std::string> candidate;
  if (env_config && core::valid_utf8(*env_config)) candidate = *env_config;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--config") continue;
    if (i + 1 < args.size()) {
      candidate = args[i + 1];
      ++i;  // the value is consumed even when it looks like an option
    } else {
      candidate.reset();
    }
  }
  return candidate;
}

std::expected<LauncherConfig, std::string> read_launcher_config(const std::optional<std::string>& path) {
  std::string text;
  if (path) {
    const auto bytes = core::read_whole_file(*path, core::kRecordFileLimit);
    if (!bytes) return std::unexpected("reading " + *path + ": " + bytes.error().os_error().text());
    text.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!core::valid_utf8(text)) return std::unexpected("reading " + *path + ": file is not valid UTF-8");
  } else {
    text = kDefaultLauncherConfig;
  }
  auto config = parse_launcher_config(text);
  if (!config && config.error() != "launcher config needs cdn, trustedKeys and games") {
    return std::unexpected("launcher config: " + config.error());
  }
  return config;
}

}  // namespace tarvo::launcher

namespace tarvo::launcher {

std::expected<LauncherConfig, std::string> load_launcher_config(std::span<const std::string> args,
                                                                const std::optional<std::string>& env_config) {
  return read_launcher_config(choose_launcher_config_path(args, env_config));
}

}  // namespace tarvo::launcher
