// move_install_blocking: a rename within the file system, or a move job. Both roads save their
// intent first (the new folder as installDir, the old one as movingFrom) and go no further when
// it cannot be saved, so that a stop anywhere on them leaves settings from which the next start
// finds the install (resolve_install_folders.cpp).
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "launcher_state.hpp"
#include "folder_control.hpp"
#include "game_in_use.hpp"
#include "hold_game_folder.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/folder_states/install_folder_states.hpp"
#include "tarvo/launcher/folder_states/folder_relations.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

std::string os_text(int code) { return platform::OsError::from_errno(code).text(); }

bool exists_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether the folder holds anything a rename would have to replace: at least one entry, or
// something there that cannot be listed.
bool holds_anything(const fs::path& folder) {
  if (!exists_at(folder)) return false;
  std::error_code ec;
  const fs::directory_iterator entries(folder, ec);
  return ec || entries != fs::directory_iterator();
}

// The folder text without trailing "/", so that its parent is the folder above it.
fs::path without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return fs::path(std::move(text));
}

// Best effort: the rename is done either way, but unflushed it could be undone by a crash after
// settings.json already names the new folder.
void flush_folder(const fs::path& folder) { (void)core::sync_folder(folder); }

// Outcome of the rename road: moved, or the rename crossed file systems after all (another
// mount of the same one) and the move goes on as a copy.
enum class Renamed { Done, AcrossFileSystems };

// The folder's install was made in a folder that held nothing else (recorded by its first
// install), so the folder is the game's and may change place whole.
bool folder_is_own(const fs::path& folder) {
  auto state = core::read_install_state(folder);
  return state && *state && (*state)->own_folder;
}

// Flushes the folder open at `folder` (O_PATH is enough to find it). Best effort, as
// flush_folder.
void flush_folder_at(int folder) {
  platform::UniqueFd open(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (open.ok()) (void)::fsync(open.get());
}

// The folder the install goes into, judged again once the move holds the game folder: another
// account that could swap a folder on the way is refused here as the choice refuses it. Its
// missing levels are made from the folder judged, and the folder it goes into is held open:
// the rename goes into it by name, so a swap of a folder on the way after the judgement moves
// nothing. The answer is that folder and the name in it (of an empty folder there, which the
// rename replaces once it is removed, or of none).
std::expected<std::pair<platform::UniqueFd, std::string>, std::string> judged_parent(const std::string& target_text) {
  std::optional<FolderChain> chain = follow_folder_chain(target_text);
  if (!chain || chain->real.empty()) return std::unexpected(std::string(kCannotWrite));
  if (chain->others_can_change) return std::unexpected(others_can_change_text());
  const std::size_t last = chain->real.rfind('/');
  std::string name = chain->real.substr(last + 1);
  if (chain->existing == chain->real.size()) {
    platform::UniqueFd parent(::openat(chain->deepest.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent.ok()) return std::unexpected(std::string(kCannotWrite));
    return std::pair{std::move(parent), std::move(name)};
  }
  FolderChain parent;
  parent.real = chain->real.substr(0, last);
  parent.existing = std::min(chain->existing, parent.real.size());
  parent.deepest = std::move(chain->deepest);
  auto made = make_missing_levels(parent);
  if (!made) return std::unexpected(std::move(made.error()));
  return std::pair{std::move(*made), std::move(name)};
}

std::expected<Renamed, std::string> rename_into_place(Launcher& launcher, const std::string& game,
                                                      const GameSettings& seen, const fs::path& current,
                                                      const fs::path& target, const std::string& target_text) {
  auto hold = hold_game_folder(current);
  if (!hold) return std::unexpected(std::move(hold.error()));
  // Made (and flushed) before the settings name a folder inside it.
  auto place = judged_parent(target.string());
  if (!place) return std::unexpected(std::move(place.error()));
  const int parent = place->first.get();
  const char* const name = place->second.c_str();
  if (exists_at(target)) {
    // By now an empty folder; never a recursive removal, since it may have filled up meanwhile.
    if (::rmdir(target.c_str()) != 0) {
      return std::unexpected(fmt::format("Could not use {}: {}", target_text, os_text(errno)));
    }
  }

  if (auto intent = launcher.set_install_dir_moving(game, seen, current, fs::path(target_text)); !intent) {
    return std::unexpected(std::move(intent.error()));
  }
  const GameSettings intent = launcher.settings_store().game(game);
  // Unsaved, the intent on disk still leads the next start to the old folder: the game stays
  // where it is.
  const auto put_back = [&] {
    if (auto back = take_move_back(launcher.settings_store(), game, intent); !back) {
      core::log::warn(kTarget, "could not take the move of {} back to {}: {}", game, core::path_display(current),
                      transition_text(back.error()));
    }
  };

  if (::renameat(AT_FDCWD, current.c_str(), parent, name) != 0) {
    const int code = errno;
    put_back();
    if (code == EXDEV) return Renamed::AcrossFileSystems;
    return std::unexpected(fmt::format("Could not move the folder: {}", os_text(code)));
  }
  flush_folder_at(parent);
  flush_folder(without_trailing_slashes(current.string()).parent_path());

  if (auto ended = end_move(launcher.settings_store(), game, intent); !ended) {
    // The player hears that the move did not happen, so it must not have: the folder goes back,
    // and the settings, in memory as on disk, still hold the intent, from which the next start
    // finds the game in its old folder.
    if (::renameat(parent, name, AT_FDCWD, current.c_str()) != 0) {
      core::log::warn(kTarget, "moved {} to {}, but could not save that: {}", game, core::path_display(target),
                      transition_text(ended.error()));
    } else {
      flush_folder(without_trailing_slashes(current.string()).parent_path());
      flush_folder_at(parent);
      put_back();
    }
    return std::unexpected(transition_text(ended.error()));
  }
  return Renamed::Done;
}

std::expected<MoveOutcome, std::string> copying_move(Launcher& launcher, const std::string& game,
                                                     const GameSettings& seen, const fs::path& current,
                                                     const InstallDirCheck& check) {
  if (check.problem) return std::unexpected(*check.problem);
  if (auto intent = launcher.set_install_dir_moving(game, seen, current, check.path); !intent) {
    return std::unexpected(std::move(intent.error()));
  }
  const GameSettings intent = launcher.settings_store().game(game);
  if (auto started = start_job(launcher, game, JobKind::Move); !started) {
    // Left as they are, the settings would name a folder that holds nothing, with a move that
    // never runs; the game stays where it is. Unsaved, the next start takes it back.
    if (auto back = take_move_back(launcher.settings_store(), game, intent); !back) {
      core::log::warn(kTarget, "could not take the move of {} back to {}: {}", game, core::path_display(current),
                      transition_text(back.error()));
    }
    return std::unexpected(std::move(started.error()));
  }
  return MoveOutcome::Started;
}

// A move still recorded owns two folders: one not committed is the player's to resume or
// cancel; one committed whose old copy could not be deleted yet is finished here when it can
// be. Fails (the player's sentence) while a move is left; a new move would otherwise forget one
// of the two folders.
std::expected<void, std::string> end_pending_move(Launcher& launcher, const std::string& game) {
  const GameSettings entry = launcher.settings_store().game(game);
  if (!entry.moving_from) return {};
  if (entry.install_dir && move_committed(game, entry)) {
    const fs::path folder(*entry.install_dir);
    if (auto hold = hold_game_folder(folder)) {
      if (auto finished = finish_move(launcher, game, folder, *entry.moving_from); !finished) {
        return std::unexpected(fmt::format(
            "The copy of the game left in {} by the last move could not be removed: {}. Remove it, then try again.",
            *entry.moving_from, not_removed_text(finished.error())));
      }
      // The pages learn at once what the ended move left behind, whatever becomes of the new one.
      publish_game(launcher, game);
    }
    // Its old drive away, perhaps for good: the player may keep the game where it now runs.
    if (launcher.settings_store().game(game) == entry) {
      return std::unexpected(fmt::format(
          "The copy of the game left in {} by the last move can't be reached to remove it. Connect its drive, then "
          "try again, or keep the game where it is now.",
          *entry.moving_from));
    }
  }
  if (launcher.settings_store().game(game).moving_from) return std::unexpected(std::string(kMovePending));
  return {};
}

}  // namespace

std::string move_outcome_json(MoveOutcome outcome) {
  core::json::Writer w(false);
  w.begin_object();
  w.key("kind");
  w.string(core::json::enum_name(outcome));
  w.end_object();
  return w.take();
}

std::expected<MoveOutcome, std::string> move_install_blocking(Launcher& launcher, std::string_view game_id,
                                                              std::string_view folder) {
  const std::string game(game_id);
  if (launcher.is_busy(game)) {
    return std::unexpected(std::string("Close the game and let downloads finish before moving it."));
  }
  if (auto ended = end_pending_move(launcher, game); !ended) return std::unexpected(std::move(ended.error()));
  // What the move is decided on: a command that moves the game meanwhile makes its save stale.
  const GameSettings seen = launcher.settings_store().game(game);
  const std::optional<fs::path> current =
      seen.install_dir ? std::optional<fs::path>(*seen.install_dir) : std::nullopt;
  if (!current) return std::unexpected(std::string("The game is not installed."));
  auto manifest = core::read_local_manifest(*current);
  if (!manifest) return std::unexpected(manifest.error().display());
  if (!*manifest) return std::unexpected(std::string("The game is not installed."));

  const InstallDirCheck check =
      evaluate_install_dir(folder, (*manifest)->total_size, fs::path((*manifest)->launch.exe),
                           *launcher_state(launcher).services.volumes, games_around(launcher, game), &**manifest);
  // A relative text, or one the system cannot name (a NUL byte), is no folder on this disk;
  // the check's problem turns it away below.
  const bool nameable = check.path.starts_with('/') && check.path.find('\0') == std::string::npos;
  const fs::path target = without_trailing_slashes(check.path);
  if (nameable) {
    if (same_folder(target, *current)) return MoveOutcome::Unchanged;
    if (folder_inside(target, *current) || folder_inside(*current, target)) {
      return std::unexpected(std::string("Pick a folder outside the current install folder."));
    }
  }
  // Judged as a choice is: only the space rule is left to the copying road, a rename needing
  // none.
  if (check.problem && !check.needed_bytes) return std::unexpected(*check.problem);
  if (auto released = release_uninstalled_folder(launcher, game, target); !released) {
    return std::unexpected(std::move(released.error()));
  }
  // Either road takes the files away from a running copy (a rename here succeeds under it).
  if (auto running = game_in_use(launcher, *current, **manifest)) return std::unexpected(std::move(*running));

  // A folder that held the player's things before the install is left where it is: only the
  // build's files move, by the copying road.
  if (!holds_anything(target) && same_drive(*current, target) && folder_is_own(*current)) {
    auto renamed = rename_into_place(launcher, game, seen, *current, target, check.path);
    if (!renamed) return std::unexpected(std::move(renamed.error()));
    if (*renamed == Renamed::Done) {
      check_updates(launcher, game);
      return MoveOutcome::Moved;
    }
  }
  return copying_move(launcher, game, seen, *current, check);
}

}  // namespace tarvo::launcher
