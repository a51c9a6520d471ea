/*
 * Works out where a game's player log lives: Player.log in a folder under the user's config home,
 * named by company and then product, with each name accepted only as one plain path component.
 */
#include "tarvo/launcher/play/player_log.hpp"

#include <string_view>

#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::launcher {
namespace {

// Rejecting empty names, dot names, slashes and NUL means neither name can step outside the base
// folder.
bool is_plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> player_log_dir(const PlayerLog& names) {
  if (!is_plain_component(names.company) || !is_plain_component(names.product)) return std::nullopt;
  auto base = platform::config_home();
  if (!base) return std::nullopt;
  return *base / names.company / names.product;
}

std::filesystem::path player_log_path(const std::filesystem::path& folder) { return folder / "Player.log"; }

}  // namespace tarvo::launcher
