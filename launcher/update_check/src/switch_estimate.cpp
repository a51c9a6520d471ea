// What switching to a build would download, from the target's verified manifest (cached) and the
// installed manifest (read afresh every time, so the answer follows the install).
#include <fmt/format.h>

#include "launcher_state.hpp"
#include "arguments.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/estimate.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/launcher/update_check/channels.hpp"
#include "tarvo/launcher/app/launcher.hpp"

namespace tarvo::launcher {

namespace {

// The cache never grows past this many manifests; it is emptied whole rather than evicted.
constexpr std::size_t kCachedManifests = 8;

// The cached manifest of `build_id`. The cache is keyed by build id alone, and two configured
// games may both name a build "b1": an entry counts only when the manifest describes this game.
core::ManifestPtr cached_manifest(Launcher& launcher, std::string_view game, const std::string& build_id) {
  return launcher_state(launcher).estimates.with([&](auto& cache) -> core::ManifestPtr {
    const auto it = cache.find(build_id);
    if (it == cache.end() || !it->second || it->second->game_id != game) return nullptr;
    return it->second;
  });
}

void cache_manifest(Launcher& launcher, const std::string& build_id, core::ManifestPtr manifest) {
  launcher_state(launcher).estimates.with([&](auto& cache) {
    if (cache.size() >= kCachedManifests) cache.clear();
    cache.insert_or_assign(build_id, std::move(manifest));
  });
}

// The channel build to estimate: the history's build `build_id`, or the channel's own build.
std::expected<core::ChannelBuild, std::string> target_build(Launcher& launcher, const std::string& game,
                                                            const std::string& channel,
                                                            const std::optional<std::string>& build_id) {
  const core::TransferControl cancel;
  if (!build_id) {
    // Any sequence number: the estimate only reads the document, it does not follow it.
    auto doc = core::load_channel_doc(launcher.docs, game, channel, 0, cancel);
    if (!doc) return std::unexpected(doc.error().display());
    return std::move(doc->build);
  }
  auto history = core::load_history_doc(launcher.docs, game, channel, cancel);
  if (!history) return std::unexpected(history.error().display());
  for (const core::HistoryEntry& entry : history->entries) {
    if (entry.build_id != *build_id) continue;
    if (std::optional<core::ChannelBuild> build = core::clone_doc(entry)) return std::move(*build);
    break;
  }
  return std::unexpected(std::string("That build is no longer available."));
}

}  // namespace

std::expected<SwitchEstimate, std::string> qa_switch_estimate(Launcher& launcher, std::string_view game_id,
                                                              const std::optional<std::string>& build_id) {
  if (auto config = find_game_config(launcher.config.games, game_id); !config) {
    return std::unexpected(std::move(config.error()));
  }
  const std::string game(game_id);
  const std::string channel = launcher.channel(game);
  if (channel == default_channel(launcher.config.games, game)) {
    return std::unexpected(std::string("Switch to Build: QA first."));
  }

  auto build = target_build(launcher, game, channel, given_argument(build_id));
  if (!build) return std::unexpected(std::move(build.error()));

  core::ManifestPtr target = cached_manifest(launcher, game, build->build_id);
  if (!target) {
    const core::TransferControl cancel;
    auto fetched = core::check_manifest_against_channel(launcher.docs, game, *build, cancel);
    if (!fetched) return std::unexpected(fetched.error().display());
    target = fetched->manifest;
    cache_manifest(launcher, build->build_id, target);
  }

  std::optional<core::Manifest> installed;
  if (const std::optional<std::filesystem::path> folder = launcher.install_dir(game)) {
    if (auto local = core::read_local_manifest(*folder); local && *local) installed = std::move(**local);
  }
  if (installed && installed->build_id == target->build_id) return SwitchEstimate{0, target->total_size, true};
  const core::UpdateEstimate estimate = core::estimate_update(installed ? &*installed : nullptr, *target);
  return SwitchEstimate{estimate.download_bytes, target->total_size, false};
}

}  // namespace tarvo::launcher
