// The two ends of a copying move outside the engine: its tail once the new folder holds the
// install, and the clean-up of the new folder when the player cancels it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "launcher_state.hpp"
#include "carry/player_modes.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/launcher/folder_states/folder_relations.hpp"
#include "tarvo/launcher/folder_states/install_folder_states.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/launcher/jobs/carry_player_files.hpp"
#include "tarvo/launcher/jobs/job_error_record.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// The running job's view names the carry of the player's files: the engine's last phase would
// leave the window at "Finalizing · 100 %" for as long as a large replay folder takes to copy.
// Outside a job (a check or a start finishing the move) there is no progress to change.
void show_carrying(Launcher& launcher, std::string_view game) {
  const bool changed = launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    const auto it = table.find(game);
    if (it == table.end() || !it->second.job || !it->second.progress) return false;
    core::ProgressSnapshot& progress = *it->second.progress;
    progress.phase = core::ProgressPhase::Carrying;
    progress.bytes_per_second = 0;
    progress.eta_seconds.reset();
    core::measure_progress(progress);
    return true;
  });
  if (changed) launcher.publisher().progress(game);
}

// A folder that held more than the game keeps the player's files (the carry takes only a folder
// of the game's own): once the old copy is gone, the player reads what stayed and where, as the
// carry tells what it could not take.
void tell_what_stayed(Launcher& launcher, const std::string& game, const fs::path& old_folder) {
  const std::optional<std::string> note = stayed_after_move_text(left_in_folder(old_folder));
  if (!note) return;
  core::log::info(kTarget, "moved {}; the folder it left held more than the game: {}", game, *note);
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    GameRuntime& record = table[game];
    if (record.job == JobKind::Move) {
      record.move_note = record.move_note ? *record.move_note + " " + *note : *note;
    } else {
      add_untold_move_note(record, *note);
    }
  });
}

// The build's folders the move made in the new folder get the modes the player gave them in the
// old one (a saves folder closed to others stays closed): the engine makes them with its own.
// Off a drive that keeps no modes, the mode it shows is none the player gave: a folder gets the
// one noted when it was carried onto the drive, and keeps the engine's otherwise. Reached from
// each folder without following a link; best effort, as a drive that keeps no modes (exFAT)
// refuses them.
void keep_folder_modes(const fs::path& old_folder, const fs::path& new_folder) {
  const auto manifest = core::read_uninstall_manifest(old_folder);
  if (!manifest || !*manifest) return;
  const platform::UniqueFd old_state(
      ::open(core::state_dir(old_folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const bool old_keeps = keeps_modes(old_state.get()).value_or(true);
  const auto noted = old_keeps ? std::map<std::string, mode_t, std::less<>>() : read_player_modes(old_state.get());
  std::set<std::string> folders((*manifest)->dirs.begin(), (*manifest)->dirs.end());
  for (const core::ManifestFile& file : (*manifest)->files) {
    for (std::size_t cut = file.path.rfind('/'); cut != std::string::npos && cut > 0;
         cut = file.path.rfind('/', cut - 1)) {
      folders.insert(file.path.substr(0, cut));
    }
  }
  for (const std::string& folder : folders) {
    auto from = core::open_folder_beneath(old_folder, folder, false);
    auto to = core::open_folder_beneath(new_folder, folder, false);
    if (!from || !to || !from->dir.ok() || !to->dir.ok()) continue;
    struct stat old_mode {};
    struct stat new_mode {};
    if (::fstat(from->dir.get(), &old_mode) != 0 || ::fstat(to->dir.get(), &new_mode) != 0) continue;
    if (!old_keeps) {
      const auto it = noted.find(folder);
      if (it == noted.end()) continue;
      old_mode.st_mode = it->second;
    }
    if ((old_mode.st_mode & 0777) == (new_mode.st_mode & 0777)) continue;
    if (::fchmod(to->dir.get(), old_mode.st_mode & 0777) != 0) {
      core::log::info(kTarget, "could not give {} the mode it had in {}: {}",
                      core::path_display(new_folder / folder), core::path_display(old_folder), std::strerror(errno));
    }
  }
}

}  // namespace

bool staged_data_present(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(core::staging_dir(folder), ec);
  return !ec && entries != fs::directory_iterator();
}

bool move_still_pending(const Launcher& launcher, std::string_view game, const fs::path& folder,
                        const std::string& old_folder) {
  const GameSettings entry = launcher.settings_store().game(game);
  return entry.install_dir == folder.string() && entry.moving_from == old_folder;
}

core::Result<void> finish_move(Launcher& launcher, const std::string& game, const fs::path& folder,
                               const std::string& old_folder) {
  const fs::path old_path(old_folder);
  GameSettings seen = launcher.settings_store().game(game);
  if (seen.install_dir != folder.string() || seen.moving_from != old_folder) return {};
  // The new folder holds the install from here on. A move that found its build already there
  // recorded none, so the build is named now: this session and the next start then see the move
  // committed while its old copy waits to be deleted. Unrecorded, nothing of the old copy goes:
  // the settings would still lead the next start back to it.
  if (const auto state = core::read_install_state(folder); state && *state && (*state)->game_id == game) {
    if (seen.moving_build != (*state)->build_id) {
      if (auto recorded = record_move_build(launcher.settings_store(), game, seen, (*state)->build_id); !recorded) {
        core::log::warn(kTarget, "moved {}, but could not record that: {}", game, transition_text(recorded.error()));
        if (recorded.error().save) return std::unexpected(std::move(*recorded.error().save));
        return {};
      }
      seen = launcher.settings_store().game(game);
    }
  }

  const MoveStep step = decide_move(game, seen, MoveRoad::JobDone);
  if (step != MoveStep::End && step != MoveStep::DeleteOld) {
    // One that cannot be seen (a drive that is away) keeps the move, which the next check or
    // start finishes once the folder is back.
    core::log::info(kTarget, "not ending the move of {} yet: {} cannot be read", game, core::path_display(old_path));
    return {};
  }
  const bool remove = step == MoveStep::DeleteOld;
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
  if (launcher.settings_store().game(game) != seen) return {};
  if (remove) {
    if (!failed) {
      // The new folder holds the committed build and the settings name it; the player's own
      // files move into it before the old copy goes.
      show_carrying(launcher, game);
      const auto state = core::read_install_state(old_path);
      const bool own = state && *state && (*state)->own_folder;
      carry_player_files(launcher, game, old_path, folder);
      keep_folder_modes(old_path, folder);
      core::log::info(kTarget, "removing the old install of {} from {}", game, core::path_display(old_path));
      if (auto removed = core::delete_install_files(old_path, use ? use->take_lock() : platform::UniqueFd());
          !removed) {
        failed = std::move(removed.error());
      } else if (!own) {
        tell_what_stayed(launcher, game, old_path);
      }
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
  if (auto ended = end_move(launcher.settings_store(), game, seen); !ended) {
    // The settings on disk still name the move; the next start finds it finished.
    core::log::warn(kTarget, "moved {}, but could not save that: {}", game, transition_text(ended.error()));
  }
  return {};
}

bool refused_permission(const core::CoreError& error) {
  const int code = error.os_error().code;
  return (error.is(core::ErrorKind::Io) || error.is(core::ErrorKind::InUse)) && (code == EACCES || code == EPERM);
}

std::string removal_log_text(const core::CoreError& error) {
  if (!error.is(core::ErrorKind::InUse) || error.os_error().code == 0) return error.display();
  return fmt::format("{} could not be deleted: {}", error.path(), error.os_error().text());
}

std::string not_removed_text(const core::CoreError& error) {
  const std::string& path = error.path();
  // A delete refused for lack of permission (an immutable file, a folder of another account's)
  // is waited out as a held file would be, and still is no file in use.
  if (error.is(core::ErrorKind::InUse) && !refused_permission(error)) {
    return fmt::format("{} is in use by another program", path);
  }
  if (!error.is(core::ErrorKind::Io) && !error.is(core::ErrorKind::InUse)) return error.display();
  switch (error.os_error().code) {
    case ENOTEMPTY:
    case EEXIST:
      return fmt::format("something was put in {} meanwhile", path);
    case EACCES:
    case EPERM:
      return fmt::format("your account may not delete {}", path);
    case EBUSY:
      return fmt::format("{} is in use by another program", path);
    case EROFS:
      return fmt::format("the drive that holds {} can only be read now", path);
    case EIO:
    case ENXIO:
    case ENODEV:
      return fmt::format("the drive that holds {} reported an error as it was deleted", path);
    default:
      return fmt::format("{} could not be deleted", path);
  }
}

core::Result<void> discard_download(const fs::path& folder) {
  if (auto removed = core::discard_staging(folder); !removed) return removed;
  // The reason a job of the download stopped goes with it.
  keep_job_error(folder, std::nullopt);
  const fs::path lock = core::state_dir(folder) / core::kLockFileName;
  if (::unlink(lock.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(core::CoreError::io(core::io_op::remove, lock, platform::OsError::last()));
  }
  // What else the state folder holds, and the player's files beside it, stay, as does a folder
  // that is a drive's mount point, or one in a folder the player may not change (theirs before
  // the download); any other failure leaves an empty folder named by nothing.
  for (const fs::path& level : {core::state_dir(folder), folder}) {
    if (::rmdir(level.c_str()) == 0) continue;
    const int err = errno;
    if (err == ENOENT || err == ENOTEMPTY || err == EEXIST || err == EBUSY) continue;
    if (level == folder && (err == EACCES || err == EPERM)) continue;
    return std::unexpected(core::CoreError::io(core::io_op::remove, level, platform::OsError::from_errno(err)));
  }
  return {};
}

}  // namespace tarvo::launcher
