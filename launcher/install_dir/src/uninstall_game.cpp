// uninstall_game_blocking: the installed build deleted, the install folder forgotten.
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "launcher_state.hpp"
#include "game_in_use.hpp"
#include "hold_game_folder.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/folder_states/install_folder_states.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// The game's record no longer knows an install; the next check fills in what it finds.
void forget_install(Launcher& launcher, const std::string& game) {
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    const auto it = table.find(game);
    if (it == table.end()) return;
    GameRuntime& record = it->second;
    record.installed.reset();
    record.download_bytes.reset();
    record.progress.reset();
    record.job_error.reset();
    record.interrupted_job.reset();
  });
}

// A failed uninstall: what happened to the game (`begun`: its files started to go) and what
// is left to do.
std::string uninstall_failed_text(const core::CoreError& error, bool begun) {
  if (!begun) {
    // Nothing deleted yet: the manifest or the mark could not be read or written.
    const bool removal = error.is(core::ErrorKind::InUse) || error.op() == core::io_op::remove;
    return fmt::format("The game could not be uninstalled: {}.", removal ? not_removed_text(error) : error.display());
  }
  return fmt::format(
      "The game is no longer installed, but not all of its files could be deleted: {}. The launcher deletes the "
      "rest the next time it starts.",
      not_removed_text(error));
}

// The entry `error` names, as what it is now ("the file …", "the folder …"); the path alone
// when nothing is there any more (a folder moved away while it was removed).
std::string entry_named(const core::CoreError& error) {
  struct stat st {};
  if (::lstat(error.path().c_str(), &st) != 0) return error.path();
  return fmt::format("{} {}", S_ISDIR(st.st_mode) ? "the folder" : "the file", error.path());
}

// Why the entry of `error` could not be deleted, in the player's words.
std::string why_not_deleted(const core::CoreError& error) {
  if (refused_permission(error)) return "your account may not delete it";
  if (error.is(core::ErrorKind::InUse)) return "it is in use by another program";
  if (!error.is(core::ErrorKind::Io)) return error.display();
  struct stat st {};
  // A folder the removal left because it moved away from its place: what it holds now stays.
  if (error.os_error().code == EBUSY && ::lstat(error.path().c_str(), &st) != 0) {
    return "it was moved elsewhere while it was being deleted";
  }
  switch (error.os_error().code) {
    case EIO:
    case ENXIO:
    case ENODEV:
      return "the drive reported an error";
    case EACCES:
    case EPERM:
      return "your account may not delete it";
    case EROFS:
      return "the drive can only be read now";
    case EBUSY:
      return "it is in use by another program";
    case ENOTEMPTY:
    case EEXIST:
      return "something was put in it meanwhile";
    default:
      return "the system did not allow it";
  }
}

// Whether `error` names the launcher's own folder in `folder`, or something in it.
bool in_state_folder(const core::CoreError& error, const std::filesystem::path& folder) {
  const std::string state = core::path_display(core::state_dir(folder));
  const std::string& path = error.path();
  return path.starts_with(state) && (path.size() == state.size() || path[state.size()] == '/');
}

// `sentence`, then what of the player's stayed in `folder`, which an answer that is no success
// would otherwise leave unnamed.
std::string with_what_stayed(std::string sentence, const std::filesystem::path& folder) {
  if (const auto stayed = stayed_after_uninstall_text(left_in_folder(folder))) sentence += " " + *stayed;
  return sentence;
}

}  // namespace

std::string left_in_own_folder_text(const core::CoreError& error) {
  return fmt::format(
      "The game was uninstalled, but the launcher could not delete {} in its own folder: {}. It deletes what is "
      "left of that folder the next time it starts.",
      entry_named(error), why_not_deleted(error));
}

std::string left_behind_text(std::string_view folder) {
  return fmt::format(
      "The game was uninstalled, but an earlier move left a copy of it in {} that could not be removed. Delete "
      "that folder to free its space.",
      folder);
}

std::expected<GameView, std::string> uninstall_game_blocking(Launcher& launcher, std::string_view game_id) {
  const std::string game(game_id);
  if (launcher.is_busy(game)) {
    return std::unexpected(std::string("Close the game and stop downloads before uninstalling."));
  }
  // A move that has not committed keeps the install in its old folder: it is cancelled first (as
  // the player's cancel does), so the uninstall takes the game where it is, not only what the
  // move made in the new folder, which would leave the old install behind, named by no setting.
  if (launcher.settings_store().game(game).moving_from) {
    if (auto cancelled = control_job(launcher, game, JobAction::Cancel); !cancelled) return std::unexpected(cancelled.error());
  }
  // What the uninstall is decided on: a folder chosen or moved meanwhile makes its end stale.
  const GameSettings seen = launcher.settings_store().game(game);
  std::optional<std::string> left_state;
  std::filesystem::path left_in;
  if (const std::optional<std::filesystem::path> folder =
          seen.install_dir ? std::optional<std::filesystem::path>(*seen.install_dir) : std::nullopt) {
    // The build being removed, or the rest of one whose deletion stopped halfway.
    auto manifest = core::read_uninstall_manifest(*folder);
    if (!manifest) return std::unexpected(manifest.error().display());
    if (*manifest) {
      if (auto running = game_in_use(launcher, *folder, **manifest)) return std::unexpected(std::move(*running));
    }
    auto hold = hold_game_folder(*folder);
    if (!hold) return std::unexpected(std::move(hold.error()));
    auto deleted = core::delete_install_files(*folder, *hold ? (*hold)->take_lock() : platform::UniqueFd());
    hold->reset();
    if (!deleted) {
      const auto state = core::read_install_state(*folder);
      if (!state || *state) return std::unexpected(uninstall_failed_text(deleted.error(), false));
      if (core::uninstall_pending(*folder)) {
        // Once begun, the game is no longer installed; the settings keep the folder, so a second
        // uninstall or the next start deletes the rest: of the build's files, or, when they are
        // all gone, of the launcher's own folder, which keeps the deletion's mark until last.
        forget_install(launcher, game);
        check_updates(launcher, game);
        core::log::warn(kTarget, "uninstalled {}, but {}; the next start deletes the rest", game,
                        removal_log_text(deleted.error()));
        if (in_state_folder(deleted.error(), *folder)) {
          return std::unexpected(with_what_stayed(left_in_own_folder_text(deleted.error()), *folder));
        }
        return std::unexpected(uninstall_failed_text(deleted.error(), true));
      }
      // Every file of the build is gone and so is the list of them: the game is uninstalled,
      // and only the launcher's own folder is left, which the player reads about.
      core::log::warn(kTarget, "uninstalled {}, but {}", game, removal_log_text(deleted.error()));
      left_state = fmt::format("the launcher could not delete {}: {}", entry_named(deleted.error()),
                               why_not_deleted(deleted.error()));
      left_in = *folder;
    }
  }
  // The channel and the pinned build stay for a later install. A move still recorded here had
  // committed and could not delete its old copy: with no install left to name, it ends too, or
  // no folder could be chosen again; its copy stays for the player to remove. Unsaved, the
  // settings keep naming the emptied folder, in memory as on disk, so this session and the next
  // start agree; the player reads why.
  auto forgotten = forget_folder(launcher.settings_store(), game, seen);
  const std::optional<std::string> left_behind = forgotten ? *forgotten : std::nullopt;
  if (left_behind) {
    core::log::warn(kTarget, "uninstalled {}; the copy an earlier move left in {} stays", game,
                    core::path_display(*left_behind));
  }
  forget_install(launcher, game);
  const std::optional<std::string> state_told =
      left_state ? std::optional(fmt::format("The game was uninstalled, but {}. Delete it yourself.", *left_state))
                 : std::nullopt;
  if (left_behind || state_told) {
    // A whole copy of the game is still on the disk, or the launcher's folder of this one: the
    // player reads where, on the page too.
    const std::string told = left_behind ? left_behind_text(*left_behind) : *state_told;
    launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
      table[game].job_error = UserError{"io", told, false, false};
    });
  }
  check_updates(launcher, game);
  if (!forgotten) return std::unexpected(transition_text(forgotten.error()));
  // Not all of it went, so the answer is no success, though nothing is left to finish later.
  if (state_told) {
    std::string answer = with_what_stayed(*state_told, left_in);
    if (left_behind) answer += " " + left_behind_text(*left_behind);
    return std::unexpected(std::move(answer));
  }
  return game_view(launcher, game);
}

}  // namespace tarvo::launcher
