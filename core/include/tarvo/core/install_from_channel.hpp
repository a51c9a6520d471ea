#pragma once
// Installing a game's channel: from the channel's name to a finished update run. The one road
// for the launcher's job and the headless driver's install, update and repair commands.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tarvo/core/channel.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/signed.hpp"
#include "tarvo/core/update.hpp"

namespace tarvo::core {

// Who holds the folder lock (`.tarvo/launcher.lock`) for the run.
enum class FolderLockHolder : std::uint8_t {
  // install_from_channel takes it (lock_game_folder) and keeps it until it returns.
  ThisRun,
  // The caller took it and keeps it past the run (the launcher, whose own threads also take
  // turns in the folder, and which cleans up under the same lock).
  Caller,
};

// What to install.
struct ChannelInstall {
  std::string game;
  std::string channel;
  // The lowest channel sequence number accepted (load_channel_doc); 0 accepts any.
  std::uint64_t min_seq = 0;
  FolderLockHolder lock = FolderLockHolder::ThisRun;
  // Given the verified channel document, the build to install instead of the channel's current
  // one (a build the player picked, a manifest an update check verified already); none, or no
  // function, installs the channel's build with its manifest fetched and checked here.
  std::function<Result<std::optional<ManifestPair>>(const ChannelDoc& doc, const TransferControl& stop)> choose;
};

// The step at which a run failed, for callers that word one step's failure their own way.
enum class InstallStep : std::uint8_t { Lock, Channel, Target, Update };

struct InstallFailure {
  InstallStep step = InstallStep::Update;
  CoreError error;
};

// Takes the folder lock (unless the caller holds it), fetches the channel document of
// `request.game`/`request.channel` with `docs`, settles the target build and its verified
// manifest, and runs run_update into `folder` with `source`, `options`, `stop` and `observer`.
// Errors, each with its step: lock_game_folder's (Lock), load_channel_doc's (Channel), those of
// `choose` or check_manifest_against_channel (Target), run_update's (Update); all unchanged.
// Setting `stop` ends any step with Cancelled. Runs on the job's thread and blocks it.
std::expected<UpdateReport, InstallFailure> install_from_channel(const std::filesystem::path& folder,
                                                                 const RemoteContext& docs, DownloadSource& source,
                                                                 const ChannelInstall& request,
                                                                 const UpdateOptions& options,
                                                                 const TransferControlPtr& stop,
                                                                 ProgressObserver observer);

}  // namespace tarvo::core
