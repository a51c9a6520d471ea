// The install folder's states and their transitions (install_folder_states.hpp).
#include "tarvo/launcher/folder_states/install_folder_states.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"
#include "tarvo/launcher/folder_states/folder_relations.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

// Everything a decision about the game's folder was made on.
bool same_move(const GameSettings& a, const GameSettings& b) {
  return a.install_dir == b.install_dir && a.moving_from == b.moving_from && a.moving_build == b.moving_build &&
         a.moving_from_fs == b.moving_from_fs && a.moving_to_fs == b.moving_to_fs &&
         a.discard_from == b.discard_from;
}

void clear_move(GameSettings& entry) {
  entry.moving_from.reset();
  entry.moving_build.reset();
  entry.moving_from_fs.reset();
  entry.moving_to_fs.reset();
}

bool has_staged_data(const fs::path& folder) {
  std::error_code ec;
  const fs::directory_iterator entries(core::staging_dir(folder), ec);
  return !ec && entries != fs::directory_iterator();
}

bool holds_game(const fs::path& folder, std::string_view game) {
  const auto state = core::read_install_state(folder);
  return state && *state && (*state)->game_id == game;
}

// The old folder as look_at_old_folder reads it, with what an entry recorded of its file system.
OldFolder look_at(const fs::path& folder, std::string_view game, const std::optional<std::string>& file_system);

// The one checked save of a transition. `edit` answers whether it may change the entry; when it
// may not, nothing is written and the answer is `refusal`.
Transition save(SettingsStore& settings, std::string_view game, Refused refusal,
                const std::function<bool(GameSettings&)>& edit) {
  bool allowed = true;
  auto saved = settings.save_change([&](Settings& s) {
    const auto it = s.games.find(std::string(game));
    GameSettings entry = it != s.games.end() ? it->second : GameSettings{};
    allowed = edit(entry);
    // A game without an entry gets one only for a change that leaves something in it.
    if (allowed && (it != s.games.end() || entry != GameSettings{})) s.games[std::string(game)] = std::move(entry);
  });
  if (!saved) return std::unexpected(TransitionError{Refused::Stale, std::move(saved.error())});
  if (!allowed) return std::unexpected(TransitionError{refusal, std::nullopt});
  return {};
}

// A folder that opens as a folder and lists.
bool readable_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  std::error_code ec;
  const fs::directory_iterator entries(folder, ec);
  return !ec;
}

}  // namespace

std::optional<fs::path> InstallFolder::installed() const {
  if (!entry.install_dir) return std::nullopt;
  if (state == FolderState::Moving) return fs::path(*entry.moving_from);
  return fs::path(*entry.install_dir);
}

FolderState folder_state(std::string_view game, const GameSettings& entry) {
  if (!entry.install_dir) return FolderState::NoFolder;
  if (!entry.moving_from) return FolderState::Folder;
  return move_committed(game, entry) ? FolderState::MoveCommitted : FolderState::Moving;
}

InstallFolder install_folder(const SettingsStore& settings, std::string_view game) {
  InstallFolder folder;
  folder.entry = settings.game(game);
  folder.state = folder_state(game, folder.entry);
  return folder;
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

std::optional<std::string> file_system_of(const fs::path& folder) {
  // A folder not made yet (a move's new folder) is on the file system of the folder it is to be
  // made in.
  fs::path at = folder;
  struct statfs sf {};
  while (::statfs(at.c_str(), &sf) != 0) {
    if (errno != ENOENT || !at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
  int words[2] = {};
  static_assert(sizeof(words) == sizeof(sf.f_fsid));
  std::memcpy(words, &sf.f_fsid, sizeof(words));
  if (words[0] != 0 || words[1] != 0) {
    return fmt::format("{:08x}{:08x}", static_cast<unsigned>(words[0]), static_cast<unsigned>(words[1]));
  }
  // A file system that reports no identity of its own: its device, which the next mount of it
  // may change, so that it is then read as away (never as another one's).
  struct stat st {};
  if (::stat(at.c_str(), &st) != 0) return std::nullopt;
  return fmt::format("dev:{:x}", static_cast<std::uint64_t>(st.st_dev));
}

bool on_its_file_system(const fs::path& folder, const std::optional<std::string>& recorded) {
  if (!recorded) return true;
  return file_system_of(folder) == recorded;
}

bool new_folder_seen(const GameSettings& entry) {
  if (!entry.install_dir) return false;
  const fs::path folder(*entry.install_dir);
  // What the move made there is the move's, whatever the file system now calls itself.
  std::error_code ec;
  return on_its_file_system(folder, entry.moving_to_fs) || fs::is_directory(core::state_dir(folder), ec);
}

OldFolder look_at_old_folder(std::string_view game, const GameSettings& entry) {
  if (!entry.moving_from) return OldFolder::Unseen;
  return look_at(fs::path(*entry.moving_from), game, entry.moving_from_fs);
}

MoveStep decide_move(std::string_view game, const GameSettings& entry, MoveRoad road) {
  if (!entry.install_dir || !entry.moving_from) return MoveStep::Keep;
  const fs::path named(*entry.install_dir);
  const fs::path other(*entry.moving_from);
  // A new folder read on another file system is a drive that is away: what the move made there
  // (a whole build, or a paused download) would be named by nothing once the move ends.
  if (!new_folder_seen(entry)) return MoveStep::Wait;
  const bool committed = move_committed(game, entry);
  const bool overlap = folders_overlap(other, named);
  switch (road) {
    case MoveRoad::Cancel: {
      if (committed) return MoveStep::Keep;
      switch (look_at_old_folder(game, entry)) {
        case OldFolder::Holds: return MoveStep::TakeBack;
        case OldFolder::Empty:
        case OldFolder::Gone: return MoveStep::End;
        case OldFolder::Unseen: return MoveStep::Wait;
      }
      return MoveStep::Wait;
    }
    case MoveRoad::JobDone: {
      if (overlap) return MoveStep::End;
      std::error_code ec;
      if (fs::is_directory(core::state_dir(other), ec)) return MoveStep::DeleteOld;
      const OldFolder old = look_at_old_folder(game, entry);
      return old == OldFolder::Empty || old == OldFolder::Gone ? MoveStep::End : MoveStep::Wait;
    }
    case MoveRoad::StartUp: {
      const bool named_holds = holds_game(named, game);
      const bool other_holds = holds_game(other, game);
      if (committed && other_holds && !overlap) return MoveStep::DeleteOld;
      if (named_holds && !other_holds) {
        if (core::uninstall_pending(other)) return MoveStep::DeleteOld;
        const OldFolder old = look_at_old_folder(game, entry);
        if (old == OldFolder::Empty || old == OldFolder::Gone) return MoveStep::End;
        // The game runs from the new folder, which holds the build the move recorded: its end
        // needs nothing of the old drive (lost, formatted, or back under another identity after
        // the old copy went), which would otherwise keep the move recorded for good.
        return committed ? MoveStep::End : MoveStep::Wait;
      }
      if (!committed && other_holds && !has_staged_data(named)) return MoveStep::TakeBack;
      return MoveStep::Keep;
    }
  }
  return MoveStep::Keep;
}

namespace {

OldFolder look_at(const fs::path& folder, std::string_view game, const std::optional<std::string>& file_system) {
  // Gone or Empty are read only on the file system the move left: an empty mount point, or the
  // folder it was in, of a drive that is away looks just like a folder the move emptied. The
  // game's own state is the game wherever it is read (a drive back under another device number).
  const auto unless_elsewhere = [&](OldFolder read) {
    return on_its_file_system(folder, file_system) ? read : OldFolder::Unseen;
  };
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return OldFolder::Unseen;
    // A move's own end (a rename, or a deletion that left nothing) takes the folder away and
    // leaves the folder it was in. A drive that is not mounted usually takes that one too.
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && readable_folder(parent)) return unless_elsewhere(OldFolder::Gone);
    // Gone with the folders it was in (the player deleted a leftover's whole folder): the
    // nearest folder still there is on the file system the move left, so that drive is here.
    // Without a recorded file system nothing tells this from a drive that is away.
    return file_system && on_its_file_system(folder, file_system) ? OldFolder::Gone : OldFolder::Unseen;
  }
  if (!S_ISDIR(st.st_mode) || !readable_folder(folder)) return OldFolder::Unseen;
  const fs::path state_file = core::state_dir(folder) / "state.json";
  if (::lstat(state_file.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return OldFolder::Unseen;
    return unless_elsewhere(OldFolder::Empty);
  }
  // A state that reads as none here is a damaged one: it may still stand for a whole install.
  const auto state = core::read_install_state(folder);
  if (!state || !*state) return OldFolder::Unseen;
  return (*state)->game_id == game ? OldFolder::Holds : unless_elsewhere(OldFolder::Empty);
}

}  // namespace

std::string transition_text(const TransitionError& error) {
  if (error.save) return settings_not_saved(*error.save);
  if (error.refused == Refused::Stale) return std::string(kFolderChanged);
  return std::string(kMovePending);
}

Transition choose_folder(SettingsStore& settings, std::string_view game, const GameSettings& seen, const std::string& folder,
                         const std::optional<std::string>& discard) {
  // A pending move keeps the game in its old folder and its files in the new one: it is resumed
  // or cancelled first, so the settings never name a third folder while the game sits in one no
  // setting names. A move left over with no install folder (its game uninstalled) has nothing
  // left to lose and ends here.
  bool moving = false;
  auto chosen = save(settings, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen)) return false;
    if (entry.moving_from && entry.install_dir) {
      moving = true;
      return false;
    }
    entry.install_dir = folder;
    clear_move(entry);
    // A download still to be discarded stays named until it has gone, unless it is the folder
    // chosen now.
    if (discard) entry.discard_from = discard;
    if (entry.discard_from && same_folder(fs::path(*entry.discard_from), fs::path(folder))) entry.discard_from.reset();
    return true;
  });
  if (!chosen && moving) chosen.error().refused = Refused::MovePending;
  return chosen;
}

Transition forget_discard(SettingsStore& settings, std::string_view game, const GameSettings& seen) {
  return save(settings, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen)) return false;
    entry.discard_from.reset();
    return true;
  });
}

Transition begin_move(SettingsStore& settings, std::string_view game, const GameSettings& seen, const fs::path& old_folder,
                      const std::string& folder) {
  // One change, so settings.json never names the new folder without the old one to copy from.
  // A move already recorded keeps its old folder: overwritten, that folder's copy would be named
  // by nothing. The file systems are read before the lock: the old folder is the game's, and the
  // new one is where the player has just chosen it.
  const std::optional<std::string> from_fs = file_system_of(old_folder);
  const std::optional<std::string> to_fs = file_system_of(fs::path(folder));
  bool moving = false;
  auto begun = save(settings, game, Refused::Stale, [&](GameSettings& entry) {
    // Decided on an install folder the game may have left since (a rename of another command).
    if (!same_move(entry, seen) || entry.install_dir != old_folder.string()) return false;
    if (entry.moving_from) {
      moving = true;
      return false;
    }
    entry.moving_from = old_folder.string();
    entry.install_dir = folder;
    // Empty, not absent: absent marks an entry from before moves recorded their build.
    entry.moving_build = std::string();
    entry.moving_from_fs = from_fs;
    entry.moving_to_fs = to_fs;
    return true;
  });
  if (!begun && moving) begun.error().refused = Refused::MovePending;
  return begun;
}

Transition identify_move(SettingsStore& settings, std::string_view game, const GameSettings& seen) {
  if (!seen.install_dir || !seen.moving_from) return std::unexpected(TransitionError{Refused::Stale, std::nullopt});
  std::optional<std::string> from_fs = seen.moving_from_fs;
  std::optional<std::string> to_fs = seen.moving_to_fs;
  // Only a folder seen holding what the move has there is known to be on its own drive now; a
  // drive back under another identity (some file systems name themselves by their device,
  // which the next plug may change) is named anew.
  if (holds_game(fs::path(*seen.moving_from), game)) {
    if (auto now = file_system_of(fs::path(*seen.moving_from))) from_fs = std::move(now);
  }
  std::error_code ec;
  if (fs::is_directory(core::state_dir(fs::path(*seen.install_dir)), ec)) {
    if (auto now = file_system_of(fs::path(*seen.install_dir))) to_fs = std::move(now);
  }
  if (from_fs == seen.moving_from_fs && to_fs == seen.moving_to_fs) return {};
  return save(settings, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen)) return false;
    entry.moving_from_fs = from_fs;
    entry.moving_to_fs = to_fs;
    return true;
  });
}

Transition record_move_build(SettingsStore& settings, std::string_view game, const GameSettings& seen,
                             const std::string& build) {
  return save(settings, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen) || !entry.moving_from) return false;
    entry.moving_build = build;
    return true;
  });
}

Transition take_move_back(SettingsStore& settings, std::string_view game, const GameSettings& seen,
                          const std::optional<std::string>& discard) {
  return save(settings, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen) || !entry.moving_from) return false;
    entry.install_dir = entry.moving_from;
    clear_move(entry);
    // One download to discard is named at a time; one named already is finished first.
    if (discard && !entry.discard_from) entry.discard_from = discard;
    return true;
  });
}

Transition end_move(SettingsStore& settings, std::string_view game, const GameSettings& seen) {
  return save(settings, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen) || !entry.moving_from) return false;
    clear_move(entry);
    return true;
  });
}

Transition forget_old_copy(SettingsStore& settings, std::string_view game, const GameSettings& seen) {
  bool moving = false;
  auto forgotten = save(settings, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen) || !entry.moving_from) return false;
    // Until the move has committed the game's install is the old copy: forgetting it would
    // leave the game in a folder no setting names.
    if (!move_committed(game, entry)) {
      moving = true;
      return false;
    }
    clear_move(entry);
    return true;
  });
  if (!forgotten && moving) forgotten.error().refused = Refused::MovePending;
  return forgotten;
}

std::expected<std::optional<std::string>, TransitionError> forget_folder(SettingsStore& settings, std::string_view game,
                                                                         const GameSettings& seen) {
  std::optional<std::string> left_behind;
  auto forgotten = save(settings, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen)) return false;
    left_behind = entry.moving_from;
    entry.install_dir.reset();
    clear_move(entry);
    return true;
  });
  if (!forgotten) return std::unexpected(std::move(forgotten.error()));
  return left_behind;
}

Transition forget_uninstalled(SettingsStore& settings, std::string_view game, const GameSettings& seen) {
  return save(settings, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen)) return false;
    entry.install_dir.reset();
    return true;
  });
}

}  // namespace tarvo::launcher
