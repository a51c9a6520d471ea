// The install-folder commands over a Launcher.
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/launcher/install_dir/move.hpp"

#include "launcher_state.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/folder_states/folder_relations.hpp"
#include "tarvo/launcher/folder_states/install_folder_states.hpp"
#include "tarvo/launcher/jobs/folder_use.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

bool job_running(const Launcher& launcher, std::string_view game) {
  return launcher_state(launcher).runtime.with([&](const RuntimeTable& table) {
    const auto it = table.find(game);
    return it != table.end() && it->second.job.has_value();
  });
}

}  // namespace

InstallDirCheck check_install_dir_blocking(Launcher& launcher, std::string_view game, std::string_view folder) {
  const std::optional<std::string> exe = launcher.latest_exe_path(game);
  std::optional<std::filesystem::path> launch_exe;
  if (exe) launch_exe = std::filesystem::path(*exe);
  // What the target build writes, when its manifest is cached: judged inside the folder too.
  const core::ManifestPtr build = launcher_state(launcher).runtime.with([&](const RuntimeTable& table) {
    const auto it = table.find(game);
    return it != table.end() && it->second.target_manifest ? it->second.target_manifest->manifest : nullptr;
  });
  return evaluate_install_dir(folder, launcher.latest_install_bytes(game), launch_exe,
                              *launcher_state(launcher).services.volumes, games_around(launcher, game), build.get());
}

std::expected<std::string, std::string> suggest_install_dir_blocking(Launcher& launcher, std::string_view game) {
  auto config = find_game_config(launcher.config.games, game);
  if (!config) return std::unexpected(std::move(config.error()));
  return suggest_install_dir(platform::home_dir(), (*config)->folder_name, launcher.latest_install_bytes(game),
                             *launcher_state(launcher).services.volumes);
}

std::expected<GameView, std::string> choose_install_dir_blocking(Launcher& launcher, std::string_view game_id,
                                                                 std::string_view folder, bool start) {
  const InstallDirCheck check = check_install_dir_blocking(launcher, game_id, folder);
  if (check.problem) return std::unexpected(*check.problem);
  const std::string game(game_id);
  // A job works on the folder it read when it started, and the end of a move deletes the old
  // folder: a new folder stored meanwhile could name the very install that goes.
  if (job_running(launcher, game)) return std::unexpected(std::string(kDownloadRunning));
  if (auto released = release_uninstalled_folder(launcher, game, fs::path(check.path)); !released) {
    return std::unexpected(std::move(released.error()));
  }

  {
    // Held while the settings change: a job starting now waits, and then finds the new folder;
    // the end of a move running in an update check finishes first.
    std::optional<FolderUse> use;
    std::error_code ec;
    bool held_elsewhere = false;  // what another launcher works on is its own
    const std::optional<fs::path> current_folder = launcher.install_dir(game);
    if (current_folder && fs::is_directory(core::state_dir(*current_folder), ec)) {
      if (auto taken = use_game_folder(*current_folder, FolderUser::Short)) {
        use.emplace(std::move(*taken));
      } else if (!taken.error().error) {
        return std::unexpected(std::string(kDownloadRunning));
      } else {
        held_elsewhere = taken.error().error->op() == core::io_op::lock;
      }
      // Another process in the old folder does not stop this launcher from using a new one.
    }
    const GameSettings entry = launcher.settings_store().game(game);
    if (entry.moving_from && entry.install_dir) return std::unexpected(std::string(kMovePending));
    // A paused first install leaves its download in the folder it was made for; once another
    // folder is named it would stay there for good. The choice names it to discard (saved with
    // the choice, so the next start finishes what this run cannot), and only then it goes.
    std::optional<std::string> discard;
    if (current_folder && !held_elsewhere && !same_folder(*current_folder, fs::path(check.path)) &&
        staged_data_present(*current_folder)) {
      const auto state = core::read_install_state(*current_folder);
      if (state && !(*state && (*state)->game_id == game)) discard = current_folder->string();
    }
    if (auto chosen = choose_folder(launcher.settings_store(), game, entry, check.path, discard); !chosen) {
      return std::unexpected(transition_text(chosen.error()));
    }
    if (discard) {
      launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
        const auto it = table.find(game);
        if (it == table.end()) return;
        it->second.interrupted_job.reset();
        it->second.progress.reset();
      });
      // Without the folder held (its lock cannot be opened, or another launcher works there) or
      // when a removal fails, the download stays named for the next start.
      if (use) {
        if (auto discarded = discard_download(*current_folder); discarded) {
          // Unsaved, the next start finds nothing left to discard and forgets the name then.
          (void)forget_discard(launcher.settings_store(), game, launcher.settings_store().game(game));
        } else {
          core::log::warn(kTarget, "could not discard the download of {} in {}: {}", game,
                          core::path_display(*current_folder), discarded.error().display());
        }
      }
    }
  }
  check_updates(launcher, game);
  if (start) {
    const JobKind kind = game_view(launcher, game).installed ? JobKind::Update : JobKind::Install;
    if (auto started = start_job(launcher, game, kind); !started) return std::unexpected(std::move(started.error()));
  }
  return game_view(launcher, game);
}

std::optional<std::string> pick_folder_blocking(Launcher& launcher, const std::optional<std::string>& title) {
  return launcher.app->pick_folder_blocking(title);
}

std::vector<DriveInfo> enumerate_drives(const Launcher& launcher) {
  return enumerate_drives(*launcher_state(launcher).services.volumes);
}

}  // namespace tarvo::launcher
