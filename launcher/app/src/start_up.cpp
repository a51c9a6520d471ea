// Launcher::create: the launcher's start-up from the configuration, settings.json and the
// cached looks. It first takes the data folder's lock (making the folder and its lock file when
// missing), so no other process changes the folder while this launcher lives, and refuses a
// folder that is not the player's own (check_data_folder), whose sentence also answers a lock
// that failed there. Otherwise it only
// reads (defaults reach the disk with the next settings change, and the first request waits for
// the first update check), except that it clears the temporary files of interrupted saves, and
// where a stop cut a move or an uninstall short it brings the settings back to the folder that
// holds the game.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

#include "tarvo/core/content.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "launcher_state.hpp"
#include "tarvo/launcher/app/data_folder_check.hpp"
#include "tarvo/launcher/app/data_folder_lock.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/app/leftovers.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kContentTarget = "tarvo_launcher::content";

// Attempts per fetch of the job source and of the document source.
constexpr std::uint32_t kJobAttempts = 6;
constexpr std::uint32_t kDocumentAttempts = 2;

// A cached look is a document the launcher stored itself; one larger than this is no look of ours.
constexpr std::uint64_t kCachedLookLimit = 16 * 1024 * 1024;

// The cached looks of the configured games. A game id that breaks the identifier rule names no
// file; a missing or unreadable file is the usual first-run case and passes silently; a file
// that fails its check stays on disk until the next refresh replaces it.
std::map<std::string, core::LauncherContent, std::less<>> load_cached_looks(const LauncherConfig& config,
                                                                            const core::RemoteContext& docs,
                                                                            const std::filesystem::path& content_dir) {
  std::map<std::string, core::LauncherContent, std::less<>> looks;
  std::set<std::string_view> seen;
  for (const GameConfig& game : config.games) {
    // A repeated id would read the same file again and end with the same look.
    if (!seen.insert(game.id).second) continue;
    if (!core::validate_id("game id", game.id)) continue;
    const auto bytes =
        core::read_whole_file(content_dir / (game.id + ".json"), kCachedLookLimit, core::LinkRule::Refuse);
    if (!bytes) continue;
    auto look = core::check_content_doc(docs, game.id, *bytes);
    if (!look) {
      core::log::warn(kContentTarget, "ignoring the cached look of {}: {}", game.id, look.error().display());
      continue;
    }
    looks.insert_or_assign(game.id, std::move(*look));
  }
  return looks;
}

}  // namespace

std::expected<std::shared_ptr<Launcher>, std::string> Launcher::create(AppHandlePtr handle,
                                                                       LauncherConfig configuration,
                                                                       const std::filesystem::path& data_dir,
                                                                       core::Clock& clock_source,
                                                                       LauncherServices services) {
  // Before the settings are read: what another process saves after this read would be
  // overwritten by this launcher's next save.
  auto lease = lock_data_folder(data_dir);
  // A folder another account made first, or can change, holds settings it chose: the program
  // Play runs, the folders reports and clean-ups delete in. Judged also when the lock could not
  // be taken (a lock file of another account or of the administrator's), so that the player
  // reads why rather than the lock file's system error; only a folder another launcher uses
  // is answered as such.
  if (!lease && lease.error().in_use) return std::unexpected(std::move(lease.error().sentence));
  if (auto own = check_data_folder(data_dir); !own) return std::unexpected(std::move(own.error()));
  if (!lease) return std::unexpected(std::move(lease.error().sentence));

  Parts parts;
  parts.services = std::move(services);
  parts.data_dir = data_dir;
  parts.clock = &clock_source;
  parts.settings = read_settings_file(data_dir / "settings.json");
  remove_leftover_files(data_dir, parts.settings.settings);

  // The settings store gives this limiter its rate (downloadLimitKbps, saturating) when the
  // launcher is assembled, and again after every change.
  parts.transfer = std::make_shared<core::BandwidthLimiter>(0, clock_source);

  const std::string location = fmt::format("{}", fmt::join(configuration.cdn, ","));
  auto source = core::open_download_source(location, parts.transfer, kJobAttempts);
  if (!source) return std::unexpected(source.error().display());
  parts.source = std::move(*source);

  // Documents are small and never throttled: their limiter is their own and stays at 0.
  auto document_source =
      core::open_download_source(location, std::make_shared<core::BandwidthLimiter>(0, clock_source), kDocumentAttempts);
  if (!document_source) return std::unexpected(document_source.error().display());

  auto keys = core::parse_trusted_keys(configuration.trusted_keys);
  if (!keys) return std::unexpected(keys.error().display());

  for (const GameConfig& game : configuration.games) parts.runtime.insert_or_assign(game.id, GameRuntime{});

  parts.docs = core::RemoteContext{std::string(platform::platform_word()), std::move(*document_source),
                                   std::move(*keys)};
  parts.looks = load_cached_looks(configuration, parts.docs, data_dir / "content");
  parts.app = std::move(handle);
  parts.config = std::move(configuration);
  auto launcher = std::make_shared<Launcher>(std::move(parts));
  launcher_state(*launcher).data_folder = std::move(*lease);
  resolve_install_folders(*launcher);
  return launcher;
}

}  // namespace tarvo::launcher
