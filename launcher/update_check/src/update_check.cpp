// check_updates and the pinned-build resolution it shares with the jobs.
#include "tarvo/launcher/update_check/update_check.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <tuple>
#include <vector>

#include "launcher_state.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/estimate.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/core/repair_mark.hpp"
#include "tarvo/launcher/jobs/carry_player_files.hpp"
#include "tarvo/launcher/jobs/folder_use.hpp"
#include "tarvo/launcher/jobs/job_error_record.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/update_check/looks.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/platform/threads.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// What the install folder holds, as far as a check needs it.
struct FolderFacts {
  std::optional<core::InstallState> state;  // only this game's
  bool staged = false;
  bool repair = false;  // a repair began and was neither finished nor cancelled
  std::optional<UserError> job_error;  // why the job that left the staged download failed
  std::optional<core::Manifest> local;
  bool exe_in_use = false;
};

// Whether a repair mark is older than the install state: only a commit writes that state, and a
// repair's commit comes after it checked every file, so such a repair has finished and only its
// mark is left (its removal failed).
bool repair_finished(const fs::path& folder) {
  struct stat mark {};
  struct stat state {};
  if (::lstat(core::repair_mark_file(folder).c_str(), &mark) != 0) return false;
  if (::lstat((core::state_dir(folder) / "state.json").c_str(), &state) != 0) return false;
  return std::tie(state.st_mtim.tv_sec, state.st_mtim.tv_nsec) > std::tie(mark.st_mtim.tv_sec, mark.st_mtim.tv_nsec);
}

// The staging folder a commit of the build installed in `folder` left behind: named as that build,
// its journal gone (the commit is done), no repair of it under way. Clutter, not a download.
std::optional<fs::path> committed_leftover(const fs::path& folder, const std::string& game) {
  const auto state = core::read_install_state(folder);
  if (!state || !*state || (*state)->game_id != game) return std::nullopt;
  if (core::repair_pending(folder) && !repair_finished(folder)) return std::nullopt;
  fs::path leftover = core::build_staging_dir(folder, (*state)->build_id);
  struct stat st {};
  if (::lstat(leftover.c_str(), &st) != 0 || ::lstat((leftover / "commit.json").c_str(), &st) == 0) return std::nullopt;
  return leftover;
}

// Whether the staging folder of `folder` holds a download: anything but a committed build's
// leftover (`clutter`).
bool download_staged(const fs::path& folder, const std::optional<fs::path>& clutter) {
  std::error_code ec;
  for (fs::directory_iterator it(core::staging_dir(folder), ec), end; !ec && it != end; it.increment(ec)) {
    if (!clutter || it->path() != *clutter) return true;
  }
  return false;
}

// What a finished commit or repair could not remove goes now; the folder is held. A failure
// stays clutter for the next check.
void remove_committed_leftovers(const std::string& game, const fs::path& folder) {
  if (core::repair_pending(folder) && repair_finished(folder)) {
    if (auto cleared = core::clear_repair_mark(folder); !cleared) {
      core::log::warn(kTarget, "could not remove the mark of the finished repair of {}: {}", game,
                      cleared.error().display());
    }
  }
  if (const std::optional<fs::path> leftover = committed_leftover(folder, game)) {
    if (auto removed = core::remove_staging_folder(folder, *leftover); !removed) {
      core::log::warn(kTarget, "could not remove what the last update of {} left: {}", game, removed.error().display());
    }
  }
}

// Finishes a commit an earlier run left, and then a move whose commit is done, holding the
// folder as every writer of it does. While another process holds the lock, that process is the
// one changing the folder; while another user of this launcher is inside (a job that started
// after the busy test, a cancel's clean-up), that user finishes or the next check does. A folder
// without a state folder has nothing to finish and gets no lock file.
void finish_interrupted(Launcher& launcher, const std::string& game, const fs::path& folder,
                        const GameSettings& entry) {
  const std::optional<std::string>& moving_from = entry.moving_from;
  std::error_code ec;
  if (!fs::is_directory(core::state_dir(folder), ec)) return;
  auto use = use_game_folder(folder, FolderUser::Check);
  if (!use) {
    if (!use.error().error) return;
    if (use.error().error->op() == core::io_op::lock) {
      core::log::info(kTarget, "not finishing the interrupted update of {}: another launcher is using {}", game,
                      core::path_display(folder));
    } else {
      core::log::warn(kTarget, "could not finish an interrupted update of {}: {}", game,
                      use.error().error->display());
    }
    return;
  }
  std::vector<core::SetAside> kept;
  const auto finished = core::finish_interrupted_update(folder, &kept);
  // What the finished commit kept of the player's reaches the page from the game's view, which
  // this check publishes: no job's answer carries it.
  if (const std::optional<std::string> note = set_aside_note(JobKind::Update, kept)) {
    launcher_state(launcher).runtime.with([&](RuntimeTable& table) { add_untold_move_note(table[game], *note); });
  }
  if (!finished) {
    core::log::warn(kTarget, "could not finish an interrupted update of {}: {}", game, finished.error().display());
    return;
  }
  // Whoever completes a move's commit also ends the move, or two full copies would stay.
  if (moving_from && move_committed(game, entry)) (void)finish_move(launcher, game, folder, *moving_from);
  if (!moving_from) remove_committed_leftovers(game, folder);
}

// `folder` is the install folder; `installed_in` the folder that holds the install the player
// has (the old folder while a move has not committed).
FolderFacts read_folder(Launcher& launcher, const std::string& game, const fs::path& folder,
                        const fs::path& installed_in, bool busy) {
  FolderFacts facts;
  if (auto state = core::read_install_state(installed_in); state && *state && (*state)->game_id == game) {
    facts.state = std::move(**state);
  }
  // A committed build's leftovers are no download, and a finished repair's mark no repair; for a
  // move, the new folder's staging is the move's download.
  // A folder whose deletion began holds no download either: what its staging still holds is
  // what the uninstall has yet to delete (an install into it drops the mark before it stages).
  const bool own = installed_in == folder;
  facts.staged =
      !core::uninstall_pending(folder) && download_staged(folder, own ? committed_leftover(folder, game) : std::nullopt);
  facts.repair = facts.state && core::repair_pending(folder) && !repair_finished(folder);
  if (facts.staged) facts.job_error = read_job_error(folder);
  if (facts.state) {
    if (auto local = core::read_local_manifest(installed_in); local && *local) facts.local = std::move(**local);
  }
  if (facts.local && !busy) {
    // On disk, the spelling of the manifest's own file entry.
    if (const core::ManifestFile* launch = core::find_launch_file(*facts.local, facts.local->launch.exe)) {
      facts.exe_in_use =
          launcher_state(launcher).services.executable_running(core::join_relative_path(installed_in, launch->path));
    }
  }
  return facts;
}

// Whether the game's record could still turn staged data into a paused job without a progress:
// no job, no job to resume, no job's failure and no progress yet.
bool may_show_staged_as_paused(const Launcher& launcher, std::string_view game) {
  return launcher_state(launcher).runtime.with([&](const RuntimeTable& table) {
    const auto it = table.find(game);
    if (it == table.end()) return true;
    const GameRuntime& runtime = it->second;
    return !runtime.job && !runtime.interrupted_job && !runtime.job_error && !runtime.progress;
  });
}

std::optional<core::ManifestPair> cached_target_manifest(const Launcher& launcher, std::string_view game,
                                                         std::string_view build_id) {
  return launcher_state(launcher).runtime.with([&](const RuntimeTable& table) -> std::optional<core::ManifestPair> {
    const auto it = table.find(game);
    if (it == table.end() || !it->second.target_manifest || !it->second.target_manifest->manifest ||
        it->second.target_manifest->manifest->build_id != build_id) {
      return std::nullopt;
    }
    return it->second.target_manifest;
  });
}

}  // namespace

core::Result<std::optional<PinnedTarget>> resolve_target_build(Launcher& launcher, std::string_view game,
                                                               std::string_view channel_name,
                                                               const core::ChannelDoc& doc,
                                                               const core::TransferControl& cancel) {
  const std::optional<std::string> pin = launcher.pinned_build(game, channel_name);
  if (!pin || *pin == doc.build.build_id) return std::optional<PinnedTarget>{};

  auto history = core::load_history_doc(launcher.docs, game, channel_name, cancel);
  if (!history) return std::unexpected(std::move(history.error()));
  std::optional<core::ChannelBuild> build;
  for (const core::HistoryEntry& entry : history->entries) {
    if (entry.build_id == *pin) {
      build = core::clone_doc(entry);
      break;
    }
  }
  if (!build) {
    core::log::info(kTarget, "the picked build {} is no longer on {}; following its newest build again", *pin,
                    channel_name);
    launcher.change_settings([&](Settings& s) { s.games[std::string(game)].pinned_build.reset(); });
    return std::optional<PinnedTarget>{};
  }

  std::optional<core::ManifestPair> pair = cached_target_manifest(launcher, game, *pin);
  if (!pair) {
    auto fetched = core::check_manifest_against_channel(launcher.docs, game, *build, cancel);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    pair = std::move(*fetched);
  }
  build->total_size = pair->manifest->total_size;
  build->stored_size = 0;
  for (const core::ManifestChunk& chunk : pair->manifest->chunks) build->stored_size += chunk.stored;

  PinnedTarget target{doc, std::move(*pair)};
  target.doc.build = std::move(*build);
  return std::optional<PinnedTarget>(std::move(target));
}

void check_updates(Launcher& launcher, std::string_view game_id) {
  if (!find_game_config(launcher.config.games, game_id)) return;
  const std::string game(game_id);
  const std::string channel = launcher.channel(game);
  const std::optional<fs::path> folder = launcher.install_dir(game);
  const bool busy = launcher.is_busy(game);

  FolderFacts facts;
  bool move_pending = false;
  if (folder) {
    if (!busy) finish_interrupted(launcher, game, *folder, launcher.settings_store().game(game));
    // Read after the finishing step, which may have ended the move.
    const std::optional<fs::path> installed_in = launcher.installed_folder(game);
    move_pending = installed_in && *installed_in != *folder;
    facts = read_folder(launcher, game, *folder, installed_in ? *installed_in : *folder, busy);
  }
  // A download a new start finds staged shows as paused with what it kept, not at 0%: counted
  // once, when no job ran yet and nothing shows a share already. Measured as the job that
  // resumes it measures: a move's job copies from its old folder.
  std::optional<core::StagedShare> kept;
  if (folder && facts.staged && !busy && may_show_staged_as_paused(launcher, game)) {
    std::vector<core::ReuseFolder> reused;
    if (auto from = launcher.settings_store().game(game).moving_from) reused.push_back(core::ReuseFolder{*from});
    kept = core::staged_share(*folder, reused);
  }

  const std::string seq_key = game + "/" + channel;
  std::uint64_t seen = 0;
  {
    const Settings settings = launcher.settings();
    if (const auto it = settings.seen_seq.find(seq_key); it != settings.seen_seq.end()) seen = it->second;
  }

  const core::TransferControl cancel;
  std::optional<UserError> check_error;
  std::optional<core::ChannelDoc> target;
  std::optional<core::ChannelBuild> channel_build;
  std::optional<core::ManifestPair> target_manifest;
  std::optional<std::uint64_t> download_bytes;

  auto loaded = core::load_channel_doc(launcher.docs, game, channel, seen, cancel);
  if (!loaded) {
    core::log::warn(kTarget, "checking {}/{} failed: {}", game, channel, loaded.error().display());
    check_error = channel_error_user_text(loaded.error());
  } else {
    core::ChannelDoc& doc = *loaded;
    if (doc.seq > seen) {
      launcher.change_settings([&](Settings& s) {
        std::uint64_t& stored = s.seen_seq[seq_key];
        if (doc.seq > stored) stored = doc.seq;
      });
    }
    channel_build = doc.build;
    if (channel != default_channel(launcher.config.games, game) && !launcher.pinned_build(game, channel)) {
      launcher.change_settings([&](Settings& s) { s.games[game].pinned_build = doc.build.build_id; });
    }

    auto resolved = resolve_target_build(launcher, game, channel, doc, cancel);
    if (!resolved) {
      core::log::warn(kTarget, "could not read the picked build ({}); showing the channel's newest",
                      resolved.error().display());
      target = std::move(doc);
    } else if (!*resolved) {
      target = std::move(doc);
    } else {
      target = std::move((*resolved)->doc);
      target_manifest = std::move((*resolved)->manifest);
    }

    if (facts.state && facts.state->build_id != target->build.build_id) {
      if (!target_manifest) target_manifest = cached_target_manifest(launcher, game, target->build.build_id);
      if (!target_manifest) {
        auto fetched = core::check_manifest_against_channel(launcher.docs, game, target->build, cancel);
        if (fetched) {
          target_manifest = std::move(*fetched);
        } else {
          core::log::warn(kTarget, "could not fetch the manifest of {}: {}", target->build.build_id,
                          fetched.error().display());
        }
      }
      if (facts.local && target_manifest) {
        download_bytes = core::estimate_update(&*facts.local, *target_manifest->manifest).download_bytes;
      }
    }
  }

  std::optional<InstalledBuild> installed;
  if (facts.state) {
    installed = InstalledBuild{facts.state->build_id, facts.state->version, facts.local ? facts.local->total_size : 0};
  }
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    GameRuntime& runtime = table[game];
    runtime.download_bytes = download_bytes;
    runtime.target_doc = std::move(target);
    if (channel_build) runtime.channel_build = std::move(channel_build);
    runtime.installed = std::move(installed);
    runtime.check_error = std::move(check_error);
    if (target_manifest) runtime.target_manifest = std::move(target_manifest);
    runtime.exe_in_use = facts.exe_in_use && !runtime.playing_since;
    if (!runtime.job) {
      // A download left in the staging folder by an earlier run shows as a paused job.
      // So does a move that has not committed, staged or not: resume or cancel it.
      // So does a repair that was stopped before it finished: the files it had not reached may
      // still be damaged.
      const bool left_over = facts.staged || move_pending || facts.repair;
      if (left_over && !runtime.interrupted_job && !runtime.job_error) {
        if (move_pending) {
          runtime.interrupted_job = JobKind::Move;
        } else if (facts.repair) {
          runtime.interrupted_job = JobKind::Repair;
        } else {
          runtime.interrupted_job = runtime.installed ? JobKind::Update : JobKind::Install;
        }
        if (kept && !runtime.progress) runtime.progress = core::staged_progress(*runtime.interrupted_job, *kept);
        // Shown as the job's end showed it: with what the player must do before it can go on,
        // and Retry resuming the job.
        runtime.job_error = std::move(facts.job_error);
        if (runtime.job_error && !runtime.job_error->job) runtime.job_error->job = runtime.interrupted_job;
      } else if (!left_over && runtime.interrupted_job && *runtime.interrupted_job != JobKind::Repair) {
        runtime.interrupted_job.reset();
        runtime.progress.reset();
      }
    }
  });

  publish_game(launcher, game);

  if (loaded && !load_launcher_look(launcher_state(launcher).looks, game) &&
      check_launcher_look(launcher_state(launcher).looks, launcher.clock, game)) {
    if (refresh_launcher_look(launcher_state(launcher).looks, launcher.docs, game)) publish_game(launcher, game);
    return;
  }
  if (check_launcher_look(launcher_state(launcher).looks, launcher.clock, game)) {
    // Without a thread the look waits for the next due check.
    if (auto thread = platform::start_named_thread(
            "content-" + std::string(game),
            [owner = launcher.shared_from_this(), id = std::string(game)] { content_check_thread(owner, id); })) {
      thread->detach();
    }
  }
}

void content_check_thread(std::shared_ptr<Launcher> launcher, std::string game) {
  if (refresh_launcher_look(launcher_state(*launcher).looks, launcher->docs, game)) publish_game(*launcher, game);
}

void update_check_pass(Launcher& launcher) {
  for (const GameConfig& game : launcher.config.games) {
    // Tested just before each check: a job started during the pass keeps its game out.
    if (!launcher.is_busy(game.id)) check_updates(launcher, game.id);
  }
}

void periodic_update_check_thread(std::shared_ptr<Launcher> launcher) {
  for (;;) {
    update_check_pass(*launcher);
    launcher->clock.sleep_for(std::chrono::seconds(600));
  }
}

void tray_check_thread(std::shared_ptr<Launcher> launcher) { update_check_pass(*launcher); }

GameView refresh_game_blocking(Launcher& launcher, std::string_view game) {
  check_updates(launcher, game);
  return game_view(launcher, game);
}

}  // namespace tarvo::launcher
