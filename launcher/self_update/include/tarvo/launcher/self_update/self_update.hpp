#pragma once
// The launcher's own update: whether a newer launcher is published on the update endpoints,
// and installing it. The shell's command bridge and tarvo-headless call the two commands below
// on a worker thread, never on the UI thread: they block on the network, each request within the
// bounds of UpdateBounds, so a call always ends. Calls share nothing: each builds its own updater
// and time stamp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/clock.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/launcher/app/app_handle.hpp"

namespace tarvo::launcher {

// Where the launcher looks for its own releases and whose key signs them. The built-in record
// is the only one the launcher uses: nothing in the environment or on disk can change it,
// because whoever could point the updater elsewhere could run code. Other records exist only in
// tests and tarvo-headless.
struct UpdaterSettings {
  // Release document URLs, tried in order; "{{target}}", "{{arch}}" and "{{current_version}}"
  // are filled in per request.
  std::vector<std::string> endpoints;
  // Base64 of a two-line minisign public-key file.
  std::string pubkey;
  // One more CA file to trust beside the system's (empty: none).
  std::filesystem::path extra_ca_file;
};

// The built-in record: the CDN endpoint, then the file host, and the launcher's update key.
const UpdaterSettings& builtin_updater_settings();

inline constexpr std::string_view kUpdateChannelSegment = "/updates/live/";
inline constexpr std::string_view kUpdateProgressEvent = "launcher-update-progress";
inline constexpr std::chrono::milliseconds kUpdateCheckTimeLimit{8000};
inline constexpr std::string_view kUpdaterNeedsHttps =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoReleaseDocument = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kSignatureFailed = "The signature verification failed";

// Largest release document and package the updater keeps; a longer answer, announced or
// received, fails as soon as it passes the limit.
inline constexpr std::uint64_t kMaxReleaseDocument = 1'048'576;
inline constexpr std::uint64_t kMaxUpdatePackage = core::kMaxBody;
inline constexpr std::string_view kReleaseDocumentName = "The release document";
inline constexpr std::string_view kUpdatePackageName = "The update package";

// The bounds of every request of the self-update: the engine's connect time-out and stall
// time-out (a transfer that receives under one byte per second for that long fails), the least
// progress a request must make, and the size limits above. Tests shorten and shrink them.
//
// A server that trickles just fast enough to beat the stall time-out would hold an install (and
// the start-up page waiting for it) for good, so a request must also receive at least
// `min_speed` bytes per second on average over each `speed_window` from its connection on, and
// must end within the time its announced length takes at `min_speed` plus one window, at most
// `max_download_time`; without an announced length, within `max_download_time`.
struct UpdateBounds {
  std::chrono::milliseconds connect_timeout = core::kConnectTimeout;
  std::chrono::milliseconds stall_timeout = core::kStallTimeout;
  std::uint64_t min_speed = 1024;
  std::chrono::milliseconds speed_window{30'000};
  std::chrono::milliseconds max_download_time{3'600'000};
  std::uint64_t max_document = kMaxReleaseDocument;
  std::uint64_t max_package = kMaxUpdatePackage;
};

// One endpoint for the release channel: the first "/updates/" becomes `channel_segment`, then
// "?t=" and `t` are appended whatever the URL already holds. None when the result is no URL.
std::optional<std::string> rewrite_update_endpoint(std::string_view url, std::string_view channel_segment,
                                                   std::uint64_t t);

// The updater one command call works with.
struct LauncherUpdater {
  std::vector<std::string> endpoints;              // rewritten, in order
  std::optional<std::chrono::milliseconds> limit;  // of each whole document request; none: no limit
  std::string pubkey;
  std::filesystem::path extra_ca_file;
  UpdateBounds bounds;
};

// Rewrites every endpoint with one time stamp `t` (drops those that give no URL; keeps the
// configured list when none is left) and refuses the whole list with kUpdaterNeedsHttps when an
// endpoint is not https. `limit` is the time limit of each document request.
std::expected<LauncherUpdater, std::string> build_launcher_updater(const UpdaterSettings& settings,
                                                                  std::optional<std::chrono::milliseconds> limit,
                                                                  std::uint64_t t);

// Whole milliseconds since 1970 by `clock`'s wall time; 0 before 1970.
std::uint64_t update_time_stamp(const core::Clock& clock);

// Semantic-version order: -1, 0 or 1; none when either text is no semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The result of a check that offers an update.
struct LauncherUpdateInfo {
  std::string version;
  std::string notes;  // empty when the release has none
  bool operator==(const LauncherUpdateInfo&) const = default;
};

// {"version":…,"notes":…}, keys in that order.
std::string to_json(const LauncherUpdateInfo& info);

// What a command call needs from its caller.
struct SelfUpdateContext {
  UpdaterSettings settings;
  // The version of the running launcher (app_context().version in the launcher).
  std::string running_version;
  // Sends an event with its JSON payload to every window (the application handle's emit_all);
  // called on the command's thread, its failure ignored.
  std::function<void(std::string_view event, std::string_view payload_json)> send_event;
  // Called after the program file was replaced, with its path. The shell's runs the exit
  // clean-up and starts the new program in this process (restart_program); it comes back only
  // with a failure text. tarvo-headless reports the path instead.
  std::function<std::expected<void, std::string>(const std::filesystem::path& program)> restart;
  // The file the install replaces; empty: the running program (platform::current_executable).
  std::filesystem::path program;
  // The time limit of each whole release-document request, in the check and in the install's
  // own check; tests shorten it.
  std::chrono::milliseconds check_time_limit = kUpdateCheckTimeLimit;
  UpdateBounds bounds;
  const core::Clock* clock = &core::Clock::system();
};

// Null (none) when no higher version is offered, else its version and notes; or the failure
// text. Each request is limited to `check_time_limit`.
std::expected<std::optional<LauncherUpdateInfo>, std::string> launcher_check_update(const SelfUpdateContext& context);

// Checks again (with the same time limit); false (null for the page, no event) when nothing is
// offered. Otherwise downloads the package with one progress event per chunk (within the bounds,
// and at most its announced length and max_package bytes) into a private temporary file next to
// the program file, verifies its signature there (it must name the offered version), puts it in
// place of the program file and asks for the restart: true when the restart callback came back
// without failure. The package is never held in memory. Any failure leaves the program file as
// it was and removes the temporary file.
std::expected<bool, std::string> launcher_install_update(const SelfUpdateContext& context);

// The context of the launcher's own calls: the built-in settings, the launcher's version,
// progress events to every window through `app` (failures ignored), and the restart by
// restart_program with `original_args` after `exit_cleanup`. The shell's command bridge makes
// one per call and runs the command on a worker thread.
SelfUpdateContext launcher_update_context(AppHandlePtr app, std::vector<std::string> original_args,
                                          std::function<void()> exit_cleanup);

// The restart of the launcher: runs `exit_cleanup` (the shell closes its single-instance server
// so the new process can claim it, and flushes the log), then execv of `program` with `args`
// (the original argv, program name first). Returns only when execv failed, with the system's
// text. Called on the install's thread.
std::string restart_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::function<void()>& exit_cleanup);

}  // namespace tarvo::launcher
