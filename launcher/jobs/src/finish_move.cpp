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

bool move_committed(std::string_view game, const GameSettings& entry) {
  if (!entry.install_dir || !entry.moving_from) return false;
  const fs::path folder(*entry.install_dir);
  const auto state = core::read_install_state(folder);
  if (!state || !*state || (*state)->game_id != game) return false;
  if (entry.moving_build) {
    // Empty: the move has no build of its own yet, or found its build already there; the
    // folder's install is then none of the move's.
    if (entry.moving_build->empty() || (*state)->build_id != *entry.moving_build) return false;
  } else {
    // Recorded before moves named their build: committed when the same build is whole in both
    // folders, so the new copy is not forgotten for the old one.
    const auto old_state = core::read_install_state(*entry.moving_from);
    if (!old_state || !*old_state || (*old_state)->game_id != game || (*old_state)->build_id != (*state)->build_id) {
      return false;
    }
  }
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

core::Result<void> finish_move(Launcher& launcher, const std::string& game, const fs::path& folder,
                               const std::string& old_folder) {
  const fs::path old_path(old_folder);
  // The new folder holds the install from here on. A move that found its build already there
  // recorded none, so the build is named now: this session and the next start then see the move
  // committed while its old copy waits to be deleted.
  if (const auto state = core::read_install_state(folder); state && *state && (*state)->game_id == game) {
    const std::string build = (*state)->build_id;
    auto recorded = launcher.settings_store().save_change([&](Settings& s) {
      GameSettings& entry = s.games[game];
      if (entry.install_dir != folder.string() || entry.moving_from != old_folder) return;
      entry.moving_build = build;
    });
    if (!recorded) {
      core::log::warn(kTarget, "moved {}, but could not save that: {}", game, recorded.error().display());
    }
  }

  // Moving back into the old folder (or next to it) must not delete what was just written.
  const bool remove = !folders_overlap(old_path, folder) && is_folder(core::state_dir(old_path));
  std::optional<FolderUse> use;
  std::optional<core::CoreError> failed;
  if (remove) {
    // Never waits here: a user of the old folder may itself be waiting for this one.
    auto taken = use_game_folder(old_path, FolderUser::Check);
    if (!taken && (!taken.error().error || taken.error().error->op() == core::io_op::lock)) {
      // movingFrom stays, so the next update check finishes the move.
      core::log::info(kTarget, "not removing the old install of {} yet: {} is using {}", game,
                      taken.error().error ? "another launcher" : "this launcher", core::path_display(old_path));
      return {};
    }
    if (taken) {
      use.emplace(std::move(*taken));
    } else {
      failed = std::move(*taken.error().error);
    }
  }
  // The deletion runs without the settings lock, which the window reads all the time. Nothing
  // can name the old folder meanwhile: a folder choice and a new move are refused while
  // movingFrom is set, and an uninstall waits for the new folder, which the caller holds. A
  // folder chosen before this point has made the move no longer the game's.
  if (!move_still_pending(launcher, game, folder, old_folder)) return {};
  if (remove) {
    if (!failed) {
      core::log::info(kTarget, "removing the old install of {} from {}", game, core::path_display(old_path));
      if (auto removed = core::delete_install_files(old_path); !removed) failed = std::move(removed.error());
    }
    if (failed) {
      // movingFrom stays: the old folder still holds a copy of the game, and the next check or
      // start deletes it once it can.
      core::log::warn(kTarget, "moved {}, but could not remove the copy left in {}: {}", game,
                      core::path_display(old_path), failed->display());
      return std::unexpected(std::move(*failed));
    }
  }
  use.reset();
  auto saved = launcher.settings_store().save_change([&](Settings& s) {
    GameSettings& entry = s.games[game];
    if (entry.install_dir != folder.string() || entry.moving_from != old_folder) return;
    entry.moving_from.reset();
    entry.moving_build.reset();
  });
  if (!saved) {
    // The settings on disk still name the move; the next start finds it finished.
    core::log::warn(kTarget, "moved {}, but could not save that: {}", game, saved.error().display());
  }
  return {};
}

void undo_new_folder(const fs::path& folder) {
  (void)core::remove_tree(core::staging_dir(folder));
  (void)::unlink((core::state_dir(folder) / core::kLockFileName).c_str());
  (void)::rmdir(core::state_dir(folder).c_str());
  (void)::rmdir(folder.c_str());
}

}  // namespace tarvo::launcher
