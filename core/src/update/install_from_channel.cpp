/*
 * Installs or updates a game folder from a release channel. It takes the folder lock when this run
 * must hold it, loads the channel document, settles on a target manifest, then runs the update.
 * Every failure is tagged with the step it came from, so a caller can tell a lock failure from a
 * channel, target or update failure.
 */
#include "tarvo/core/install_from_channel.hpp"

#include "tarvo/core/folder_lock.hpp"

namespace tarvo::core {

std::expected<UpdateReport, InstallFailure> install_from_channel(const std::filesystem::path& folder,
                                                                 const RemoteContext& docs, DownloadSource& source,
                                                                 const ChannelInstall& request,
                                                                 const UpdateOptions& options,
                                                                 const TransferControlPtr& stop,
                                                                 ProgressObserver observer) {
  const auto failed = [](InstallStep step, CoreError error) {
    return std::unexpected(InstallFailure{step, std::move(error)});
  };
  // The lock lives until return, so it covers the whole update. When the caller already holds it,
  // nothing is taken here.
  std::optional<platform::UniqueFd> lock;
  if (request.lock == FolderLockHolder::ThisRun) {
    auto taken = lock_game_folder(folder);
    if (!taken) return failed(InstallStep::Lock, std::move(taken.error()));
    lock.emplace(std::move(*taken));
  }

  auto doc = load_channel_doc(docs, request.game, request.channel, request.min_seq, *stop);
  if (!doc) return failed(InstallStep::Channel, std::move(doc.error()));
  std::optional<ManifestPair> target;
  if (request.choose) {
    auto chosen = request.choose(*doc, *stop);
    if (!chosen) return failed(InstallStep::Target, std::move(chosen.error()));
    target = std::move(*chosen);
  }
  // Without a target from a chooser, the manifest of the build that the channel document names is
  // fetched and checked against the channel.
  if (!target) {
    auto fetched = check_manifest_against_channel(docs, request.game, doc->build, *stop);
    if (!fetched) return failed(InstallStep::Target, std::move(fetched.error()));
    target = std::move(*fetched);
  }

  auto report = run_update(folder, source, target->manifest, target->bytes, options, stop, std::move(observer));
  if (!report) return failed(InstallStep::Update, std::move(report.error()));
  return std::move(*report);
}

}  // namespace tarvo::core
