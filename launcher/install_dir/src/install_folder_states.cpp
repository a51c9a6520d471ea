// The install folder's states and their transitions (install_folder_states.hpp).
#include "tarvo/launcher/install_dir/install_folder_states.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

bool same_move(const GameSettings& a, const GameSettings& b) {
  return a.install_dir == b.install_dir && a.moving_from == b.moving_from;
}

// The one checked save of a transition. `edit` answers whether it may change the entry; when it
// may not, nothing is written and the answer is `refusal`.
Transition save(Launcher& launcher, std::string_view game, Refused refusal,
                const std::function<bool(GameSettings&)>& edit) {
  bool allowed = true;
  auto saved = launcher.settings_store().save_change([&](Settings& s) {
    const auto it = s.games.find(std::string(game));
    GameSettings entry = it != s.games.end() ? it->second : GameSettings{};
    allowed = edit(entry);
    if (allowed) s.games[std::string(game)] = std::move(entry);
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

InstallFolder install_folder(const Launcher& launcher, std::string_view game) {
  InstallFolder folder;
  folder.entry = launcher.settings_store().game(game);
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

OldFolder look_at_old_folder(const fs::path& folder, std::string_view game) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return OldFolder::Unseen;
    // A move's own end (a rename, or a deletion that left nothing) takes the folder away and
    // leaves the folder it was in. A drive that is not mounted usually takes that one too.
    const fs::path parent = folder.parent_path();
    return !parent.empty() && parent != folder && readable_folder(parent) ? OldFolder::Gone : OldFolder::Unseen;
  }
  if (!S_ISDIR(st.st_mode) || !readable_folder(folder)) return OldFolder::Unseen;
  const fs::path state_file = core::state_dir(folder) / "state.json";
  if (::lstat(state_file.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return OldFolder::Unseen;
    return OldFolder::Empty;
  }
  // A state that reads as none here is a damaged one: it may still stand for a whole install.
  const auto state = core::read_install_state(folder);
  if (!state || !*state) return OldFolder::Unseen;
  return (*state)->game_id == game ? OldFolder::Holds : OldFolder::Empty;
}

std::string transition_text(const TransitionError& error) {
  if (error.save) return settings_not_saved(*error.save);
  return std::string(kMovePending);
}

Transition choose_folder(Launcher& launcher, std::string_view game, const std::string& folder) {
  // A pending move keeps the game in its old folder and its files in the new one: it is resumed
  // or cancelled first, so the settings never name a third folder while the game sits in one no
  // setting names. A move left over with no install folder (its game uninstalled) has nothing
  // left to lose and ends here.
  return save(launcher, game, Refused::MovePending, [&](GameSettings& entry) {
    if (entry.moving_from && entry.install_dir) return false;
    entry.install_dir = folder;
    entry.moving_from.reset();
    entry.moving_build.reset();
    return true;
  });
}

Transition begin_move(Launcher& launcher, std::string_view game, const fs::path& old_folder,
                      const std::string& folder) {
  // One change, so settings.json never names the new folder without the old one to copy from.
  // A move already recorded keeps its old folder: overwritten, that folder's copy would be named
  // by nothing.
  return save(launcher, game, Refused::MovePending, [&](GameSettings& entry) {
    if (entry.moving_from) return false;
    entry.moving_from = old_folder.string();
    entry.install_dir = folder;
    // Empty, not absent: absent marks an entry from before moves recorded their build.
    entry.moving_build = std::string();
    return true;
  });
}

Transition record_move_build(Launcher& launcher, std::string_view game, const GameSettings& seen,
                             const std::string& build) {
  return save(launcher, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen) || !entry.moving_from) return false;
    entry.moving_build = build;
    return true;
  });
}

Transition take_move_back(Launcher& launcher, std::string_view game, const GameSettings& seen) {
  return save(launcher, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen) || !entry.moving_from) return false;
    entry.install_dir = entry.moving_from;
    entry.moving_from.reset();
    entry.moving_build.reset();
    return true;
  });
}

Transition end_move(Launcher& launcher, std::string_view game, const GameSettings& seen) {
  return save(launcher, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen) || !entry.moving_from) return false;
    entry.moving_from.reset();
    entry.moving_build.reset();
    return true;
  });
}

std::expected<std::optional<std::string>, TransitionError> forget_folder(Launcher& launcher, std::string_view game) {
  std::optional<std::string> left_behind;
  auto saved = launcher.settings_store().save_change([&](Settings& s) {
    const auto it = s.games.find(std::string(game));
    if (it == s.games.end()) return;
    left_behind = it->second.moving_from;
    it->second.install_dir.reset();
    it->second.moving_from.reset();
    it->second.moving_build.reset();
  });
  if (!saved) return std::unexpected(TransitionError{Refused::Stale, std::move(saved.error())});
  return left_behind;
}

Transition forget_uninstalled(Launcher& launcher, std::string_view game, const GameSettings& seen) {
  return save(launcher, game, Refused::Stale, [&](GameSettings& entry) {
    if (!same_move(entry, seen)) return false;
    entry.install_dir.reset();
    return true;
  });
}

}  // namespace tarvo::launcher
