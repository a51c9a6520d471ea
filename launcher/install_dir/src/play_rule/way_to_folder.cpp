// The way to the game's folder, judged again at every start.
#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "../folder_control.hpp"
#include "play_rule.hpp"
#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher::folder_rule {

// Moved since into a folder others may change and linked back, the game is theirs to swap,
// whatever the start checks by name.
std::expected<platform::UniqueFd, std::string> way_to_folder(const std::filesystem::path& folder) {
  std::optional<FolderChain> chain = follow_folder_chain(folder.string());
  if (!chain || chain->existing != chain->real.size()) {
    return std::unexpected(fmt::format("Could not start the game: {}", platform::OsError::from_errno(ENOENT).text()));
  }
  if (chain->others_can_change) return std::unexpected(fmt::format("{}: {}", shown_folder(folder), others_can_change_text()));
  return std::move(chain->deepest);
}

}  // namespace tarvo::launcher::folder_rule
