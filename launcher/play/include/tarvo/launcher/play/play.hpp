#pragma once
// Starting the installed game: what stands in the way (a refusal the front-end explains, or an
// error text), the plan of the start, the run id, and the start itself. play
// below puts them together; the extra game windows reuse the pieces.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvo/core/clock.hpp"
#include "tarvo/platform/process.hpp"

namespace tarvo::launcher {

class Launcher;

// Why play started the game or did not. Written as compact JSON with "kind" first and only the
// kind's own fields after it: the answer of the command play and the payload of "play-outcome".
struct PlayOutcome {
  enum class Kind : std::uint8_t {
    Launched,        // "launched"
    AlreadyRunning,  // "alreadyRunning"
    Busy,            // "busy": a job runs
    NotInstalled,    // "notInstalled"
    UpdateRequired,  // "updateRequired": version, downloadBytes
    Maintenance,     // "maintenance": message, endsAt (null when the notice gives no end)
    RepairNeeded,    // "repairNeeded": files
    Stuck,           // "stuck": copies (all copies found, not only the stuck ones)
  };
  Kind kind = Kind::Launched;
  std::string version;
  std::uint64_t download_bytes = 0;
  std::string message;
  std::optional<std::string> ends_at;
  std::uint64_t files = 0;
  std::uint64_t copies = 0;

  static PlayOutcome of(Kind kind) { return PlayOutcome{.kind = kind}; }
  static PlayOutcome update_required(std::string version, std::uint64_t download_bytes) {
    return PlayOutcome{.kind = Kind::UpdateRequired, .version = std::move(version), .download_bytes = download_bytes};
  }
  static PlayOutcome maintenance(std::string message, std::optional<std::string> ends_at) {
    return PlayOutcome{.kind = Kind::Maintenance, .message = std::move(message), .ends_at = std::move(ends_at)};
  }
  static PlayOutcome repair_needed(std::uint64_t files) { return PlayOutcome{.kind = Kind::RepairNeeded, .files = files}; }
  static PlayOutcome stuck(std::uint64_t copies) { return PlayOutcome{.kind = Kind::Stuck, .copies = copies}; }
  bool operator==(const PlayOutcome&) const = default;
};

// {"kind":"stuck","copies":2} and the like. Pure.
std::string play_outcome_json(const PlayOutcome& outcome);

// How the game is to be started when nothing stands in the way.
struct LaunchPlan {
  std::string build_id;  // the installed build
  std::string version;
  // The install folder joined with the installed manifest's launch file, in its on-disk spelling.
  std::filesystem::path executable;
  std::filesystem::path working_dir;  // the install folder
  // The program, its folder and the install folder open (O_PATH) as prepare_launch judged them:
  // the game starts by its path, as it would by hand, only while that path still leads to these,
  // in the folder held.
  platform::UniqueFd program;
  platform::UniqueFd program_folder;
  platform::UniqueFd folder;
  std::vector<std::string> manifest_args;
  // "-tarvoLauncher", "-tarvoBuild", the build id, "-tarvoChannel", the channel; play appends
  // "-tarvoRunId" and the run id.
  std::vector<std::string> launcher_args;
};

// A plan, or the refusal that stops the start.
using LaunchDecision = std::variant<LaunchPlan, PlayOutcome>;

// Checks the game afresh and decides whether it can start: refuses while a job runs, when it is
// not installed, under a maintenance notice, for a required update and for missing or resized
// files; answers an error text without an install folder ("not installed"), for an unknown game,
// for a failed check that was not a matter of reaching the server, for an unreadable or missing
// installed manifest, for a program or a folder on its way (a player's link's way included) that
// others could change, for a link of the player's among the build's files and folders whose way
// or target others could change, for a build file once open to others that some program still
// holds open for writing (noted in the install's state until it is found held by nobody and as
// the build has it; a repair for one that is not), and when the program cannot be opened ("Could
// not start the game: {}"). Blocks for an update check and a file check; any thread but the UI
// thread, no launcher lock held.
std::expected<LaunchDecision, std::string> prepare_launch(Launcher& launcher, std::string_view game);

// A new run id: the local time of `clock`'s UTC reading as "%Y%m%d-%H%M%S", "-" and four hex
// digits from the secure random source ("0000" when it fails). Any thread.
std::string new_run_id(core::Clock& clock);

// Starts the game of `plan`: the executable by its path (a start script's $0), then the
// manifest's and the launcher's arguments, as one argument vector (no shell), in the install
// folder it holds open, with the launcher's environment plus TARVO_LAUNCHER=1; only while the
// executable, its folder and the install folder lead to what the plan holds (else "{path}
// changed after it was checked"). An ELF program runs from the very file held, its path still
// its name. The game gets standard input, output and error and no other descriptor of the
// launcher's. Any thread.
std::expected<platform::SpawnedProcess, platform::OsError> spawn_game_process(platform::ProcessOps& processes,
                                                                              const LaunchPlan& plan);

// What follows "Could not start the game: " when spawn_game_process failed with `error`, in words
// that say what the player can do: a held path that led elsewhere ("{path} changed after it was
// checked. Try again."); a program no longer at its name (program_changed_text); a program the
// system cannot run ("Exec format error"): one made for another kind of computer, a 32-bit one
// where 32-bit programs are not run, or none at all; a program that is there and asks to be run
// with a program that is not (a script's "#!" interpreter, an ELF program's loader), which the
// system's "No such file or directory" leaves unnamed: a sentence naming it (and a first line that
// ends in a Windows line ending); a program some process holds open for writing ("Text file
// busy"), which the system will not run. Else the system's text. Reads the program through the plan's
// descriptor. Any thread.
std::string start_failure_text(const LaunchPlan& plan, const platform::OsError& error);

// Starts the installed game after a fresh update check, or answers why not (a refusal) or an
// error text for the player. Records the run, publishes the game, applies onGameStart and
// starts the thread that waits for the copy's end. Blocks for an update check, a file check
// of the install and, when the executable is in use, up to 2 s per running copy. Any thread
// but the UI thread, no launcher lock held.
std::expected<PlayOutcome, std::string> play(Launcher& launcher, std::string_view game);

// The tray's Play: plays the game; any outcome but "launched" shows the main window and sends
// "play-outcome" to every window; an error text only shows the main window. Body of the thread
// the tray item starts.
void play_thread(std::shared_ptr<Launcher> launcher, std::string game);

}  // namespace tarvo::launcher
