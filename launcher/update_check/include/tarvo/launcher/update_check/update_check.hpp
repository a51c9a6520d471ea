#pragma once
// The update check and the background drivers that run it: what a game's folder holds, what
// its channel (or the build the player pinned) offers, what an update would download, and
// whether a download of an earlier run waits to be resumed.

#include <memory>
#include <string>
#include <string_view>

#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/app/launcher.hpp"

namespace tarvo::launcher {

class Launcher;

// Brings everything the launcher knows about one configured game up to date: reads the install
// folder, loads and verifies the channel document, resolves the target build, fetches its
// manifest when the install differs, estimates the download, stores it all in one write of the
// game's runtime record, publishes the game and refreshes its look when that is due (inline the
// first time, else on a thread "content-{id}"). Failures end in the record's check error and
// the log. An id that is not configured does nothing. Blocks on disk and network; any thread
// but the UI thread, with no launcher lock held.
void check_updates(Launcher& launcher, std::string_view game);

// The build the game is to be on when the player pinned one on `channel`: none to follow
// the channel document's own build (no pin, the pin is that build, or the pin left the
// channel's history, which clears it), a pinned target, or the error of fetching the history
// or the pinned manifest (the pin stays). Fetches through the launcher's document source with
// `cancel`; takes the settings and runtime locks one at a time. The update check's or a job's
// thread.
core::Result<std::optional<PinnedTarget>> resolve_target_build(Launcher& launcher, std::string_view game,
                                                               std::string_view channel, const core::ChannelDoc& doc,
                                                               const core::TransferControl& cancel);

// The body of the thread "content-{id}": refreshes the game's look and publishes the game when
// the look changed.
void content_check_thread(std::shared_ptr<Launcher> launcher, std::string game);

// One pass: every configured game in order, checked unless it is busy at that moment.
void update_check_pass(Launcher& launcher);

// Runs a pass at once, then another 600 seconds (on the launcher's clock) after each pass
// ended, until the process ends. The shell starts it on its own thread after set-up.
[[noreturn]] void periodic_update_check_thread(std::shared_ptr<Launcher> launcher);

// One pass, for the tray's "Check for updates"; runs on its own thread.
void tray_check_thread(std::shared_ptr<Launcher> launcher);

// The refresh_game command's body: checks the game (busy or not) and answers its fresh view.
// The command's blocking-pool thread.
GameView refresh_game_blocking(Launcher& launcher, std::string_view game);

}  // namespace tarvo::launcher
