#include "tarvo/launcher/app/config.hpp"

namespace tarvo::launcher {

std::expected<LauncherConfig, std::string> parse_launcher_config(std::string_view text) {
  auto config = core::json::parse<LauncherConfig>(text);
  if (!config) return std::unexpected(config.error().text());
  // Without a download location, a key and a game the launcher could do nothing useful.
  if (config->cdn.empty() || config->trusted_keys.empty() || config->games.empty()) {
    return std::unexpected(std::string("launcher config needs cdn, trustedKeys and games"));
  }
  return std::move(*config);
}

}  // namespace tarvo::launcher
