#pragma once
// Extra game windows: up to three more copies of the installed game beside the one play
// started, numbered 2, 3 and 4, each with its own log file, run record and exit-waiting thread.
// A number is held from its reservation until its copy has ended (or failed to start).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarvo/core/clock.hpp"
#include "tarvo/launcher/play/copy_exit.hpp"
#include "tarvo/launcher/play/game_exit.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/platform/process.hpp"

namespace tarvo::launcher {

class Launcher;

// "Player-{window}.log" in the player-log folder `folder`.
std::filesystem::path player_log_file_path(std::uint32_t window, const std::filesystem::path& folder);

// Starts one more copy of the game: the refusals of prepare_launch unchanged, else the lowest
// free window number, the game's arguments plus "-tarvoInstance" N, "-logFile" and the window's
// log file (when the game has a player-log folder), "-tarvoRunId" and the run id; a run record
// with that window number; the game published. Errors: prepare_launch's texts, "unknown game",
// "That's as many game windows as the launcher opens.", "Could not start another game: {}"
// (the number freed). Never asks the launcher to exit. Blocks like prepare_launch; any thread
// but the UI thread, no launcher lock held.
std::expected<PlayOutcome, std::string> play_another_blocking(Launcher& launcher, std::string_view game);

// What the exit-waiting thread of one extra window owns.
struct StartedWindow {
  platform::SpawnedProcess process;
  // Shared with the window's watch thread; this thread is its only writer.
  CopyExitPtr exit;
  std::uint32_t window = 0;
  std::string game_id;
  std::string run_id;
  core::Clock::time_point started;
  std::optional<std::filesystem::path> log_file;
  StartedProgram program;
};

// Waits for the window's copy to end, frees its number, closes its run (its log file kept as
// the run's "Player.log") and lets after_game_exit bring the launcher back when no copy of the
// game is left. Sends no event and leaves play's own copy alone. Body of the window's
// exit-waiting thread.
void wait_game_window_exit_thread(std::shared_ptr<Launcher> launcher, StartedWindow copy);

}  // namespace tarvo::launcher
