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

bool move_committed(const fs::path& folder, std::string_view game, const std::optional<std::string>& moving_build) {
  // Without the build this move makes, the folder's install is none of the move's: an earlier
  // install of the game that was there before, or the same build the move found there.
  if (!moving_build) return false;
  const auto state = core::read_install_state(folder);
  if (!state || !*state || (*state)->game_id != game || (*state)->build_id != *moving_build) return false;
  // A commit writes the install state before it removes its staging folder, so what is left
  // there under the installed build's name is clutter. A download under another name has not
  // committed.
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

void finish_move(Launcher& launcher, const std::string& game, const fs::path& folder, const std::string& old_folder) {
  const fs::path old_path(old_folder);
  // Decided and done in one hold of the settings: a folder chosen meanwhile (which may name the
  // old install) cannot slip in between the test of the settings and the deletion it allows.
  auto saved = launcher.settings_store().save_change([&](Settings& s) {
    GameSettings& entry = s.games[game];
    if (entry.install_dir != folder.string() || entry.moving_from != old_folder) return;
    // Moving back into the old folder (or next to it) must not delete what was just written.
    if (!folders_overlap(old_path, folder) && is_folder(core::state_dir(old_path))) {
      // Never waits here: a user of the old folder may itself be waiting for the settings.
      auto use = use_game_folder(old_path, FolderUser::Check);
      if (!use && (!use.error().error || use.error().error->op() == core::io_op::lock)) {
        // movingFrom stays, so the next update check finishes the move.
        core::log::info(kTarget, "not removing the old install of {} yet: {} is using {}", game,
                        use.error().error ? "another launcher" : "this launcher", core::path_display(old_path));
        return;
      }
      core::log::info(kTarget, "removing the old install of {} from {}", game, core::path_display(old_path));
      const auto failed = !use ? std::optional<core::CoreError>(*use.error().error) : [&] {
        auto removed = core::delete_install_files(old_path);
        return removed ? std::optional<core::CoreError>() : std::optional<core::CoreError>(removed.error());
      }();
      if (failed) {
        // movingFrom stays: the old folder still holds a copy of the game, and the next check or
        // start deletes it once it can.
        core::log::warn(kTarget, "moved {}, but could not remove the copy left in {}: {}", game,
                        core::path_display(old_path), failed->display());
        return;
      }
    }
    entry.moving_from.reset();
    entry.moving_build.reset();
  });
  if (!saved) {
    // The settings on disk still name the move; the next start finds it finished.
    core::log::warn(kTarget, "moved {}, but could not save that: {}", game, saved.error().display());
  }
}

void undo_new_folder(const fs::path& folder) {
  (void)core::remove_tree(core::staging_dir(folder));
  (void)::unlink((core::state_dir(folder) / core::kLockFileName).c_str());
  (void)::rmdir(core::state_dir(folder).c_str());
  (void)::rmdir(folder.c_str());
}

}  // namespace tarvo::launcher
