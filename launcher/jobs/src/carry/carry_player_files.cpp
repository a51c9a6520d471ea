// carry_player_files: the step of a move's end that brings the player's own files of the old
// folder along, and tells what stayed.
#include "tarvo/launcher/jobs/carry_player_files.hpp"

#include <fmt/format.h>

#include "launcher_state.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/uninstall.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

}  // namespace

void carry_player_files(Launcher& launcher, const std::string& game, const fs::path& old_folder,
                        const fs::path& new_folder) {
  const auto state = core::read_install_state(old_folder);
  if (!state || !*state || (*state)->game_id != game || !(*state)->own_folder) {
    // The player's things were there before the game: they stay where the player put them.
    return;
  }
  auto manifest = core::read_uninstall_manifest(old_folder);
  CarriedFiles carried;
  if (!manifest || !*manifest) {
    // Without the build's list nothing tells the player's files apart; none is deleted either.
    carried.left.emplace_back(".");
  } else {
    std::vector<std::string> files;
    files.reserve((*manifest)->files.size());
    for (const core::ManifestFile& file : (*manifest)->files) files.push_back(file.path);
    // The copies a commit kept of the player's are theirs like any file of theirs: in the game
    // folder under a name of their own first, they are carried, and named where they stay, as
    // the rest is. Failing that they stay in the old folder's state folder, whose deletion
    // tries again and keeps the move pending while they cannot come out.
    if (auto kept = core::keep_set_aside_copies(old_folder); !kept) {
      core::log::warn(kTarget, "could not bring out the copies kept in {}: {}", core::path_display(old_folder),
                      kept.error().display());
    }
    carried = copy_player_files(old_folder, new_folder, files, (*manifest)->dirs, CarryMode::Move);
  }
  const std::optional<std::string> note = left_in_old_folder_text(old_folder, carried);
  if (!note) {
    core::log::info(kTarget, "carried the player's files of {} from {} to {}", game, core::path_display(old_folder),
                    core::path_display(new_folder));
    return;
  }
  if (!carried.left.empty()) {
    core::log::warn(kTarget, "moved {}; {} of the player's entries stay only in {}: {}", game, carried.left.size(),
                    core::path_display(old_folder), fmt::join(carried.left, ", "));
  }
  if (!carried.twice.empty()) {
    core::log::warn(kTarget, "moved {}; {} of the player's files are in both folders, {} still holds: {}", game,
                    carried.twice.size(), core::path_display(old_folder), fmt::join(carried.twice, ", "));
  }
  // The move's own job tells it as it finishes. Any other road (a start, an update check, a new
  // move ending this one) leaves it in the game's view until a page takes it: an event sent now
  // could reach no page (a start ends a move before any window listens), and one kept for the
  // next job would read as that job's.
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    GameRuntime& record = table[game];
    if (record.job == JobKind::Move) {
      record.move_note = note;
    } else {
      add_untold_move_note(record, *note);
    }
  });
}

}  // namespace tarvo::launcher
