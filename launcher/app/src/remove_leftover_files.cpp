#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app/leftovers.hpp"
#include "tarvo/platform/keeps_modes.hpp"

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

void clear_probes(const fs::path& folder) {
  for (const std::string_view prefix : {kWriteTestPrefix, platform::kModeProbePrefix}) {
    for (const std::string& name : core::remove_leftover_probes(folder, prefix)) {
      core::log::info(kTarget, "removed {}, left by an interrupted folder check", core::path_display(folder / name));
    }
  }
}

// What stands in the state folder: nothing, only the lock file, or more (or it cannot be told).
enum class StateFolder { Empty, OnlyLock, Other };

StateFolder state_folder_content(const fs::path& state) {
  std::error_code ec;
  bool lock = false;
  for (fs::directory_iterator it(state, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != core::kLockFileName) return StateFolder::Other;
    lock = true;
  }
  if (ec) return StateFolder::Other;
  return lock ? StateFolder::OnlyLock : StateFolder::Empty;
}

// Removes the state folder of `install` when an uninstall or the end of a move emptied it and
// was cut off before it removed the folder itself: it holds nothing, or only a lock file that
// no process holds (the lock is taken here while the file goes, so no writer can be in it).
void remove_emptied_state_folder(const fs::path& install) {
  const fs::path state = core::state_dir(install);
  struct stat st {};
  if (::lstat(state.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const StateFolder content = state_folder_content(state);
  if (content == StateFolder::Other) return;
  if (content == StateFolder::OnlyLock) {
    const auto lock = core::lock_game_folder(install);
    if (!lock) return;
    if (::unlink((state / core::kLockFileName).c_str()) != 0) return;
  }
  // Fails, and leaves the folder, when anything came in meanwhile.
  if (::rmdir(state.c_str()) == 0) {
    core::log::info(kTarget, "removed {}, left empty by an interrupted uninstall or move",
                    core::path_display(state));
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
      clear_probes(install);
    }
  }
  for (const fs::path& folder : folders) clear(folder);
  for (const auto& [id, game] : settings.games) {
    // The target of a pending move is start-up's move settling to clear, with the folder the
    // move made for it.
    if (game.install_dir && !game.moving_from && fs::path(*game.install_dir).is_absolute()) {
      remove_emptied_state_folder(*game.install_dir);
    }
    if (game.moving_from && fs::path(*game.moving_from).is_absolute()) remove_emptied_state_folder(*game.moving_from);
  }
}

}  // namespace tarvo::launcher
