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
#include "tarvo/platform/missing_libraries.hpp"
#include "tarvo/platform/process.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

class Launcher;
struct LaunchPlan;

// What a copy was started from, kept until its end to tell why it ended at once: the program
// and the folder it ran in (the install folder) as the start held them (O_PATH), their paths,
// and LD_LIBRARY_PATH as it got it.
struct StartedProgram {
  platform::UniqueFd program;
  platform::UniqueFd folder;
  std::filesystem::path executable;
  std::optional<std::string> library_path;
  std::filesystem::path install_folder;
};

// Takes hold of the plan's program and folder anew (the plan keeps its own) and reads
// LD_LIBRARY_PATH; a hold that fails leaves that descriptor closed, and then no cause is told.
// The thread that starts the copy, right after its start.
StartedProgram started_program(const LaunchPlan& plan);

// "The game could not start: it needs the library X, which is not on this computer. ..."
// naming up to three of `missing.names` ("and N more"), for a 32-bit program the 32-bit ones and
// how a Debian or Ubuntu system gets them. Pure.
std::string missing_libraries_text(const platform::MissingLibraries& missing);

// Why a copy that ended with `exit_code` after `ran` never started, when that is known: the
// loader's exit (127) within a minute of the start by an ELF program whose libraries are not all
// on the computer (missing_libraries_text). For a start script (no ELF file), whose 127 may as
// well be a command it did not find, the executable ELF programs of the installed build are
// searched instead (a bounded number), and the libraries any of them lacks are told. None for
// any other end, and when every library is found. Reads files only; exit-waiting threads.
std::optional<std::string> quick_exit_cause(const StartedProgram& started, std::optional<std::int32_t> exit_code,
                                            core::Clock::duration ran);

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
  StartedProgram program;
};

// The payload of "game-exited": {"gameId","seconds","exitCode","hung"}, compact, and
// "problem" after them when the cause of a start that failed is known (quick_exit_cause).
std::string game_exited_json(std::string_view game_id, std::uint64_t seconds, std::optional<std::int32_t> exit_code,
                             bool hung, const std::optional<std::string>& problem = std::nullopt);

// Waits for the copy to end, reaps it, records the exit in `exit`, closes the run (the runtime
// record's playing mark and last run, on_game_exit), lets after_game_exit bring the launcher
// back and check the game, then emits "game-exited". A copy that never started for a known
// cause (quick_exit_cause) has it logged as a failed Play and carried by the event. A failed wait still closes the run, with
// no exit code. The body of the exit-waiting thread play starts; it returns once the event is
// sent.
void wait_game_exit_thread(std::shared_ptr<Launcher> launcher, StartedCopy copy);

// After a copy of the game ended: brings the launcher back when it was put away for a game and
// no copy of any game runs any more (bring_launcher_back), then checks the game. Exit-waiting
// threads; no launcher lock held.
void after_game_exit(Launcher& launcher, std::string_view game);

// Closes the run `run_id` in `runs_dir`: copies the player log into the run folder as
// "Player.log" when `player_log` is a regular file (a link or anything else is left alone; at
// most its last 8 MiB, copy_player_log),
// then sets the record's end time, seconds, exit code and whether the log was copied, in one
// change. A record that is no longer there is not made again. Warns when the game was still
// not responding when it ended. Never fails. Exit-waiting threads of the game's copies.
void on_game_exit(const std::filesystem::path& runs_dir, core::Clock& clock, std::string_view run_id,
                  std::uint64_t seconds, std::optional<std::int32_t> exit_code,
                  const std::optional<std::filesystem::path>& player_log);

}  // namespace tarvo::launcher
