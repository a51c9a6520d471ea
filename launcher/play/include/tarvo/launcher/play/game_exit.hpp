#pragma once
// The end of a started copy of the game: the run is closed (runtime record, player log, run
// record), the launcher comes back when it hid itself for the game, the game is checked again
// and the windows hear "game-exited".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarvo/core/clock.hpp"
#include "tarvo/launcher/play/copy_exit.hpp"
#include "tarvo/platform/process.hpp"

namespace tarvo::launcher {

class Launcher;

// What the exit-waiting thread of one copy owns, handed over by play once the copy runs.
struct StartedCopy {
  platform::SpawnedProcess process;
  // Shared with the copy's watch thread; this thread is its only writer.
  CopyExitPtr exit;
  // The monotonic start of the copy on the launcher's clock.
  core::Clock::time_point started;
  std::string game_id;
  std::string run_id;
  // The game's Player.log, when the game has a player-log folder.
  std::optional<std::filesystem::path> player_log;
};

// The payload of "game-exited": {"gameId","seconds","exitCode","hung"}, compact.
std::string game_exited_json(std::string_view game_id, std::uint64_t seconds, std::optional<std::int32_t> exit_code,
                             bool hung);

// Waits for the copy to end, reaps it, records the exit in `exit`, closes the run (the runtime
// record's playing mark and last run, on_game_exit), lets after_game_exit bring the launcher
// back and check the game, then emits "game-exited". A failed wait still closes the run, with
// no exit code. The body of the exit-waiting thread play starts; it returns once the event is
// sent.
void wait_game_exit_thread(std::shared_ptr<Launcher> launcher, StartedCopy copy);

// After a copy of the game ended: brings the launcher back when it was put away for a game and
// no copy of any game runs any more (bring_launcher_back), then checks the game. Exit-waiting
// threads; no launcher lock held.
void after_game_exit(Launcher& launcher, std::string_view game);

// Closes the run `run_id` in `runs_dir`: copies the player log into the run folder as
// "Player.log" when `player_log` is a regular file (a link or anything else is left alone),
// then sets the record's end time, seconds, exit code and whether the log was copied, in one
// change. A record that is no longer there is not made again. Warns when the game was still
// not responding when it ended. Never fails. Exit-waiting threads of the game's copies.
void on_game_exit(const std::filesystem::path& runs_dir, core::Clock& clock, std::string_view run_id,
                  std::uint64_t seconds, std::optional<std::int32_t> exit_code,
                  const std::optional<std::filesystem::path>& player_log);

}  // namespace tarvo::launcher
