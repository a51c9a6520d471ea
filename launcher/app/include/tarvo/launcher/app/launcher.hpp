#pragma once
// The Launcher: the one object that holds what the launcher core knows while the process runs:
// the configuration, the player's settings, the download sources, the cached launcher looks
// and one live record per configured game. Built once at start-up (Launcher::create), shared by
// reference count with the command layer and every thread of the core, and never torn down:
// threads still running at exit end with the process.
//
// Its state is private. The members below are the Launcher's own: the parts fixed at create,
// the settings road and the few reads every feature shares. Everything a feature does is a
// free function declared in that feature's header and taking the Launcher (`start_job` in
// jobs.hpp, `play` in play.hpp, `check_updates` in update_check.hpp, ...); the command layer,
// tarvo-headless and the benchmarks call those only. The core's own sources (and its tests)
// reach the runtime table, the look cache and the system services through
// launcher/app/src/launcher_state.hpp, which nothing outside the core includes.
//
// Lock rules. Each lock is held only for a short read or update, never across a fetch, a job,
// a process wait, a call of the application handle or a publication. One lock at a time; the
// only nesting is the look cache's content lock taken inside the runtime lock (building a
// game's view). The settings store is never entered while the runtime lock is held. Code holding
// a lock never throws. The publisher's send lock is apart: held across building and sending one
// view (publisher.hpp), and never taken by code that holds a launcher lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/channel.hpp"
#include "tarvo/core/clock.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/progress.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/core/signed.hpp"
#include "tarvo/launcher/app/app_handle.hpp"
#include "tarvo/launcher/app/config.hpp"
#include "tarvo/launcher/app/locked.hpp"
#include "tarvo/launcher/views/publisher.hpp"
#include "tarvo/launcher/settings/settings.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/launcher/app/user_error.hpp"
#include "tarvo/launcher/install_dir/volumes.hpp"
#include "tarvo/platform/process.hpp"
#include "tarvo/platform/running.hpp"
#include "tarvo/platform/window_system.hpp"

namespace tarvo::launcher {

// The kinds of job: install, update, repair, move. Written in JSON and events as "install" …
// "move" (the engine's names).
using core::JobKind;

// "install", "update", "repair", "move".
std::string_view job_kind_text(JobKind kind);
// "Install", "Update", "Repair", "Move": the job's name in log lines.
std::string_view job_log_name(JobKind kind);

// What the player asked of a running job.
enum class JobAction : std::uint8_t { Run = 0, Pause = 1, Cancel = 2 };

// The control of one running job. Copies share the same two parts: the job thread holds one,
// the game's runtime record the other.
class JobControl {
 public:
  // Stop flag clear, action Run.
  JobControl();

  // Stores `action`, then raises the stop flag: a job thread that finds the engine stopped
  // always reads the action that stopped it. The flag is never cleared. Any thread.
  void request(JobAction action) const;
  // The action last requested. Read by the job thread after the engine has returned.
  JobAction action() const;
  // The flag the engine and its fetches poll.
  const core::TransferControlPtr& stop_flag() const { return stop_; }

 private:
  core::TransferControlPtr stop_;
  std::shared_ptr<std::atomic<std::uint8_t>> action_;
};

// The build in the install folder, as the last update check found it.
struct InstalledBuild {
  std::string build_id;  // from state.json
  std::string version;   // from state.json
  // The installed manifest's totalSize; 0 when the manifest could not be read.
  std::uint64_t bytes = 0;
  bool operator==(const InstalledBuild&) const = default;
};

// The copy of the game that play started last.
struct LastRun {
  std::string started_at;  // RFC 3339, UTC
  std::optional<std::string> ended_at;
  std::optional<std::uint64_t> seconds;  // whole seconds it ran
  std::optional<std::int32_t> exit_code;
  bool operator==(const LastRun&) const = default;
};

// A channel switch under way (set_channel), from before it fetches the new channel's document
// until its choice is saved or dropped.
struct ChannelSwitch {
  // Stops the switch's fetch; raised by the player's cancel or the switch's time limit.
  core::TransferControlPtr stop;
  // The player cancelled: the switch changes nothing.
  bool cancelled = false;
  // The choice is being saved: a cancel is too late and changes nothing.
  bool saving = false;
};

// The live record of one game. Every field starts empty (none, false, no entries).
struct GameRuntime {
  // Bytes an update from the installed to the target build downloads; known only when both
  // manifests were at hand. Written by the update check.
  std::optional<std::uint64_t> download_bytes;
  // The last progress of the running job, kept while it is paused or failed.
  std::optional<core::ProgressSnapshot> progress;
  std::optional<LastRun> last_run;
  // Instance numbers of the extra game windows now open.
  std::vector<std::uint32_t> extra_windows;
  // The channel document the game is to follow (or a copy with the pinned build); none after
  // a failed check.
  std::optional<core::ChannelDoc> target_doc;
  // The channel's own newest build; a failed check leaves it.
  std::optional<core::ChannelBuild> channel_build;
  std::optional<InstalledBuild> installed;
  std::optional<UserError> check_error;
  std::optional<UserError> job_error;
  // RFC 3339 UTC start of the copy play started, while it runs.
  std::optional<std::string> playing_since;
  // How the previous copy ended, for the next run record.
  std::optional<std::string> previous_copy_note;
  // Belongs to `job`; meaningless while `job` is none.
  std::optional<JobControl> job_control;
  std::optional<JobKind> job;
  // The verified manifest of the target build; a failed check leaves it.
  std::optional<core::ManifestPair> target_manifest;
  // The installed executable is held open by a copy that play did not start (only while
  // playing_since is none).
  bool exe_in_use = false;
  std::optional<JobKind> last_job;
  // The job that resume_job starts again.
  std::optional<JobKind> interrupted_job;
  // What a move's end could not carry of the player's own files, in the player's words; taken
  // by the move job's "job-finished".
  std::optional<std::string> move_note;
  // The same sentence from a move that ended with no move job to tell it (a start, an update
  // check, a new move): shown in the game's view until a page takes it.
  std::optional<std::string> untold_move_note;
  // At most one per game: a second switch is refused while this one stands.
  std::optional<ChannelSwitch> channel_switch;
};

// Game id to its live record; holds every configured game from the start.
using RuntimeTable = std::map<std::string, GameRuntime, std::less<>>;

// The launcher's cache of verified launcher looks. The operations on it belong to the look
// refresh; the view builder only reads it.
struct LookCache {
  std::filesystem::path content_dir;  // <data>/content: one signed document per game
  std::filesystem::path media_dir;    // <data>/media: images named by their BLAKE3 digest
  // Game id to its verified look (the content lock).
  Locked<std::map<std::string, core::LauncherContent, std::less<>>> looks;
  // Game id to when its look was last checked (a lock of its own).
  Locked<std::map<std::string, core::Clock::time_point, std::less<>>> last_check;

  // A copy of the game's look, none when none is cached. Takes the content lock.
  std::optional<core::LauncherContent> look(std::string_view game) const;
};

// The defaultChannel of the first configured game with this id; "live" for an unknown id.
// Takes no lock; any thread.
std::string default_channel(const std::vector<GameConfig>& games, std::string_view game);

// The first configured game with this id, or "unknown game '{}'". Takes no lock; any thread.
std::expected<const GameConfig*, std::string> find_game_config(const std::vector<GameConfig>& games,
                                                               std::string_view game);

// A build the player pinned, resolved for a check or a job: the channel document with its
// build replaced by the pinned one (sizes from its manifest), and that manifest.
struct PinnedTarget {
  core::ChannelDoc doc;
  core::ManifestPair manifest;
};

// Whether another process runs the installed game's executable.
using ExecutableProbe = std::function<bool(const std::filesystem::path& executable)>;

// Starts `body` on a detached thread named `name`; answers the system's text when no thread
// can be started.
using ThreadStarter = std::function<std::expected<void, std::string>(std::string name, std::function<void()> body)>;
// The ThreadStarter the launcher uses unless a test replaces it.
std::expected<void, std::string> start_named_thread(std::string name, std::function<void()> body);

// The system services the core reaches through a seam. The defaults are the machine's own;
// tarvo-headless, the benchmarks and tests pass others to Launcher::create, and the Launcher
// keeps them for its whole life.
struct LauncherServices {
  // Asked by the update check, the move and the stuck-copy end whether a process runs the
  // installed executable. Never empty.
  ExecutableProbe executable_running = platform::is_running_executable;
  // The processes of the game (start, wait, end, samples). Never null.
  platform::ProcessOps* processes = &platform::ProcessOps::system();
  // Opens a connection to the game's windows. A connection serves one thread at a time, so
  // every thread that looks at windows opens its own. Never empty.
  std::function<std::unique_ptr<platform::WindowSystem>()> open_windows = platform::open_window_system;
  // Starts job, exit-waiting and watch threads. Never empty.
  ThreadStarter start_thread = start_named_thread;
  // The mount table and free space the install-folder operations see. Never null.
  const Volumes* volumes = &Volumes::system();
};

// The Launcher's state: launcher/app/src/launcher_state.hpp.
struct LauncherState;

class Launcher : public std::enable_shared_from_this<Launcher> {
  struct Parts;

 public:
  // Builds the launcher from the configuration the shell read and validated, the settings in
  // `data_dir`/settings.json and the looks cached in `data_dir`/content. First takes the data
  // folder's lock for the launcher's life (lock_data_folder: the folder and its lock file are
  // made when missing); otherwise reads only those files and makes no request. The error is the
  // refusal's sentence when another process uses the folder, else the display text of the
  // engine error that stopped it (no download location, mixed locations, a bad trusted key).
  // Called once by the shell's set-up step on the UI thread, before any other thread of the core
  // exists.
  static std::expected<std::shared_ptr<Launcher>, std::string> create(AppHandlePtr handle,
                                                                      LauncherConfig configuration,
                                                                      const std::filesystem::path& data_dir,
                                                                      core::Clock& clock_source = core::Clock::system(),
                                                                      LauncherServices services = {});

  explicit Launcher(Parts parts);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // --- fields that never change after create --------------------------------------------
  const AppHandlePtr app;
  const LauncherConfig config;
  // Monotonic time, sleeps and the UTC time of everything the launcher records.
  core::Clock& clock;
  // Platform word, document source (2 attempts, its own unlimited rate) and trusted keys.
  const core::RemoteContext docs;
  const std::filesystem::path runs_dir;
  // The job download source (6 attempts) and its rate limit, which the settings store sets.
  const core::DownloadSourcePtr source;
  const core::BandwidthLimiterPtr transfer;

  // --- settings (the settings lock is the store's) -----------------------------------------
  const std::filesystem::path& settings_path() const { return settings_.file(); }
  // A copy of the settings; later changes do not reach it. Any thread.
  Settings settings() const { return settings_.snapshot(); }
  // The one road of every settings change: edit, write settings.json, re-apply the rate, all
  // under the settings lock; returns the result. Never with the runtime lock held.
  Settings change_settings(const std::function<void(Settings&)>& edit) { return settings_.change(edit); }
  SettingsStore& settings_store() { return settings_; }
  const SettingsStore& settings_store() const { return settings_; }
  // Chooses `folder` as the game's installDir (choose_folder: refused while a move is recorded;
  // a failed save is left unsaid) and returns the settings. Tests set up installs with it.
  Settings set_install_dir(std::string_view game, const std::filesystem::path& folder);
  // As set_install_dir, and the same change records `old_folder` as movingFrom, the install a
  // move is to copy from and then remove; through SettingsStore::save_change, so the error is
  // the player's sentence and nothing changed. Refused (kMovePending) while a move is recorded
  // (movingFrom), and (kFolderChanged) when the game's entry no longer reads as `seen`, the entry
  // the move was decided on. Called by the move before it touches a folder.
  std::expected<Settings, std::string> set_install_dir_moving(std::string_view game, const GameSettings& seen,
                                                              const std::filesystem::path& old_folder,
                                                              const std::filesystem::path& folder);

  // --- accessors: each takes at most one lock and releases it before returning --------------
  // The game's chosen install folder; none when the game has no entry or no folder.
  std::optional<std::filesystem::path> install_dir(std::string_view game) const;
  // The folder that holds the install the player has: the install folder, or while a copying
  // move has not committed there (move_committed), the move's old folder. Reads the disk.
  std::optional<std::filesystem::path> installed_folder(std::string_view game) const;
  // The channel the game follows: the stored one, else the configured default.
  std::string channel(std::string_view game) const;
  // The pinned build while `channel` is not the game's default channel (compared before any
  // lock is taken); none on the default channel or when nothing is pinned.
  std::optional<std::string> pinned_build(std::string_view game, std::string_view channel) const;
  // A job runs or a copy that play started runs. A copy found running on its own (exe_in_use)
  // does not count.
  bool is_busy(std::string_view game) const;
  // The install size of the target build; 0 before a successful check or after a failed one.
  std::uint64_t latest_install_bytes(std::string_view game) const;
  // The launch executable (relative, '/' separators) of the last verified target manifest,
  // kept across failed checks.
  std::optional<std::string> latest_exe_path(std::string_view game) const;

 private:
  struct Parts {
    AppHandlePtr app;
    LauncherConfig config;
    core::Clock* clock = nullptr;
    core::RemoteContext docs;
    std::filesystem::path data_dir;
    core::DownloadSourcePtr source;
    core::BandwidthLimiterPtr transfer;
    LoadedSettings settings;
    RuntimeTable runtime;
    std::map<std::string, core::LauncherContent, std::less<>> looks;
    LauncherServices services;
  };
  friend LauncherState& launcher_state(Launcher& launcher);
  friend const LauncherState& launcher_state(const Launcher& launcher);

  SettingsStore settings_;
  std::unique_ptr<LauncherState> state_;
  // Last, so that its thread is joined before anything it reads goes.
  Publisher publisher_;

 public:
  // The one road of the games' changes to the pages and the tray (publisher.hpp).
  Publisher& publisher() { return publisher_; }
};

using LauncherPtr = std::shared_ptr<Launcher>;

}  // namespace tarvo::launcher
