// The two ends of a copying move outside the engine: its tail once the new folder holds the
// install, and the clean-up of the new folder when the player cancels it.
#include <unistd.h>

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/launcher/install_dir/folder_relations.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

bool staged_data_present(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(core::staging_dir(folder), ec);
  return !ec && entries != fs::directory_iterator();
}

bool move_committed(const fs::path& folder, std::string_view game) {
  const auto state = core::read_install_state(folder);
  if (!state || !*state || (*state)->game_id != game) return false;
  // A commit writes the install state before it removes its staging folder, so what is left
  // there under the installed build's name is clutter. A download under another name is a move
  // into an earlier install of the game that has not committed.
  std::error_code ec;
  for (fs::directory_iterator it(core::staging_dir(folder), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != (*state)->build_id) return false;
  }
  return true;
}

bool move_still_pending(const Launcher& launcher, std::string_view game, const fs::path& folder,
                        const std::string& old_folder) {
  const GameSettings entry = launcher.settings_store().game(game);
  return entry.install_dir == folder.string() && entry.moving_from == old_folder;
}

void finish_move(Launcher& launcher, const std::string& game, const fs::path& folder, const std::string& old_folder,
                 FolderUser user) {
  // A folder chosen meanwhile makes this move no longer the game's: its old folder may be the
  // install the settings name now.
  if (!move_still_pending(launcher, game, folder, old_folder)) return;
  const fs::path old_path(old_folder);
  // Moving back into the old folder (or next to it) must not delete what was just written.
  if (!folders_overlap(old_path, folder) && is_folder(core::state_dir(old_path))) {
    auto use = use_game_folder(old_path, user == FolderUser::Check ? FolderUser::Check : FolderUser::Short);
    if (!use && (!use.error().error || use.error().error->op() == core::io_op::lock)) {
      // movingFrom stays, so the next update check finishes the move.
      core::log::info(kTarget, "not removing the old install of {} yet: {} is using {}", game,
                      use.error().error ? "another launcher" : "this launcher", core::path_display(old_path));
      return;
    }
    if (!use) {
      core::log::warn(kTarget, "moved {}, but could not remove {}: {}", game, old_folder, use.error().error->display());
    } else if (auto removed = core::delete_install_files(old_path); !removed) {
      core::log::warn(kTarget, "moved {}, but could not remove {}: {}", game, old_folder, removed.error().display());
    }
  }
  launcher.change_settings([&](Settings& s) {
    GameSettings& entry = s.games[game];
    if (entry.install_dir == folder.string() && entry.moving_from == old_folder) entry.moving_from.reset();
  });
}

void undo_new_folder(const fs::path& folder) {
  (void)core::remove_tree(core::staging_dir(folder));
  (void)::unlink((core::state_dir(folder) / core::kLockFileName).c_str());
  (void)::rmdir(core::state_dir(folder).c_str());
  (void)::rmdir(folder.c_str());
}

}  // namespace tarvo::launcher
