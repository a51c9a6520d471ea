#include <system_error>
#include <vector>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app/leftovers.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::startup";

// The real folders directly inside `folder`; links are not followed.
std::vector<fs::path> folders_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) out.push_back(it->path());
  }
  return out;
}

void clear(const fs::path& folder) {
  for (const std::string& name : core::remove_leftover_temporaries(folder)) {
    core::log::info(kTarget, "removed {}, left by an interrupted save", core::path_display(folder / name));
  }
}

}  // namespace

void remove_leftover_files(const fs::path& data_dir, const Settings& settings) {
  std::vector<fs::path> folders{data_dir, data_dir / "content", data_dir / "media", data_dir / "runs"};
  for (fs::path& run : folders_in(data_dir / "runs")) folders.push_back(std::move(run));
  for (const auto& [id, game] : settings.games) {
    for (const auto& place : {game.install_dir, game.moving_from}) {
      if (!place) continue;
      const fs::path install(*place);
      if (!install.is_absolute()) continue;  // not a folder the launcher chose
      folders.push_back(core::state_dir(install));
      for (fs::path& build : folders_in(core::staging_dir(install))) folders.push_back(std::move(build));
    }
  }
  for (const fs::path& folder : folders) clear(folder);
}

}  // namespace tarvo::launcher
