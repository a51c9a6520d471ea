#pragma once
// Watching a started copy of the game: its first window comes to the front, the launcher steps
// aside when the player chose so, memory and processor use are sampled once a second, long
// hangs of the game window go into the run's record, and the first frozen hang of a run leaves
// a hang capture (hang_capture.hpp) that problem reports collect.
//
// Every wait goes through the launcher's clock and the copy's pidfd, so tests with a fake clock
// run the 20 s window wait and the 15 s hang threshold in no time.

#include <memory>
#include <string>

#include "tarvo/launcher/play/copy_exit.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/platform/process.hpp"

namespace tarvo::launcher {

// Starts the watch thread of copy `pid` of run `run_id`, named "game-watch-{pid}" (the system
// keeps 15 bytes of it), through the launcher's thread starter. A thread that cannot be started is
// dropped: the copy then runs unwatched. `exit` is shared with the copy's exit-waiting thread.
// Called by play and by extra game windows right after the copy started; returns at
// once.
void spawn_watch_thread(std::shared_ptr<Launcher> launcher, std::string run_id, platform::ProcessId pid, bool hide_for_tray,
                        CopyExitPtr exit);

// The watch thread's body: follows copy `pid` until it ends, writing the run's `firstWindowMs`,
// `inFront`, `hangs`, `captured`, `peakPrivateMb` and `cpuSeconds`. Opens its own window-system
// connection (the launcher's `open_windows` service). Never ends the copy and never touches the runtime
// table. Blocks until the copy has ended; runs on the thread spawn_watch_thread starts.
void watch_game_thread(std::shared_ptr<Launcher> launcher, std::string run_id, platform::ProcessId pid, bool hide_for_tray,
                       CopyExitPtr exit);

// Puts the main window away for the game when the player chose so (`hide_for_tray`): nothing
// when not chosen, when the copy has already ended (`exit`) or without a window labelled
// "main". A visible main window is recorded in `hidden_for_game` first, so the game's exit
// brings it back, and then put away as a close to the tray does (hidden, or minimised on a
// desktop without a tray); a main window the player had hidden is left alone and
// `hidden_for_game` stays clear. A copy that ended while the window went away leaves it to
// bring_launcher_back. Called by the watch thread; no launcher lock held.
void hide_launcher_for_game(bool hide_for_tray, const CopyExitPtr& exit, Launcher& launcher);

// Shows and focuses the main window when it was put away for a game and no copy of any game
// runs now (play's or an extra window), clearing `hidden_for_game`; while one runs the record
// stays for the end of the last. The one rule for a game's end and for a hide that ended with
// its game. Exit-waiting and watch threads; no launcher lock held.
void bring_launcher_back(Launcher& launcher);

}  // namespace tarvo::launcher
