// The Launcher record and its small accessors.
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/folder_states/install_folder_states.hpp"

#include <fmt/format.h>

#include "launcher_state.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"

namespace tarvo::launcher {

std::string_view job_kind_text(JobKind kind) { return core::json::enum_name(kind); }

// A value outside the four listed kinds falls through the switch and is logged as "Install".
std::string_view job_log_name(JobKind kind) {
  switch (kind) {
    case JobKind::Install: return "Install";
    case JobKind::Update: return "Update";
    case JobKind::Repair: return "Repair";
    case JobKind::Move: return "Move";
  }
  return "Install";
}

// Both members are shared pointers, so request and action can be const and still act on state that
// every holder of these pointers sees; a new control starts at Run.
JobControl::JobControl()
    : stop_(std::make_shared<core::TransferControl>()),
      action_(std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(JobAction::Run))) {}

void JobControl::request(JobAction action) const {
  // Release order: whoever sees the raised flag also sees this action.
  action_->store(static_cast<std::uint8_t>(action), std::memory_order_release);
  stop_->cancel();
}

// The acquire load pairs with the release store in request.
JobAction JobControl::action() const {
  return static_cast<JobAction>(action_->load(std::memory_order_acquire));
}

// Looks the game up under the table's lock and returns a copy of its look, or nullopt when no look
// is cached for that game.
std::optional<core::LauncherContent> LookCache::look(std::string_view game) const {
  return looks.with([&](const auto& table) -> std::optional<core::LauncherContent> {
    const auto it = table.find(game);
    if (it == table.end()) return std::nullopt;
    return it->second;
  });
}

// The first config with a matching id wins; a game not in the list gets "live".
std::string default_channel(const std::vector<GameConfig>& games, std::string_view game) {
  for (const GameConfig& config : games) {
    if (config.id == game) return config.default_channel;
  }
  return "live";
}

// The pointer points into `games` and stays valid only while that vector is not changed. An
// unknown id gives, for example, "unknown game 'x'".
std::expected<const GameConfig*, std::string> find_game_config(const std::vector<GameConfig>& games,
                                                               std::string_view game) {
  for (const GameConfig& config : games) {
    if (config.id == game) return &config;
  }
  return std::unexpected(fmt::format("unknown game '{}'", game));
}

// runs, settings.json, content and media are all placed under data_dir; for example a data_dir of
// /d gives /d/runs and /d/settings.json.
Launcher::Launcher(Parts parts)
    : app(std::move(parts.app)),
      config(std::move(parts.config)),
      clock(*parts.clock),
      docs(std::move(parts.docs)),
      runs_dir(parts.data_dir / "runs"),
      source(std::move(parts.source)),
      transfer(std::move(parts.transfer)),
      settings_(parts.data_dir / "settings.json", std::move(parts.settings), transfer),
      state_(std::make_unique<LauncherState>()),
      publisher_(*this) {
  state_->looks.content_dir = parts.data_dir / "content";
  state_->looks.media_dir = parts.data_dir / "media";
  // The looks and the runtime table are filled through with(), that is, under their own locks.
  state_->looks.looks.with([&](auto& table) { table = std::move(parts.looks); });
  state_->runtime.with([&](RuntimeTable& table) { table = std::move(parts.runtime); });
  state_->services = std::move(parts.services);
}

Launcher::~Launcher() = default;

// Returns the stored setting as it is, without looking at the disk.
std::optional<std::filesystem::path> Launcher::install_dir(std::string_view game) const {
  std::optional<std::string> folder = settings_.game(game).install_dir;
  if (!folder) return std::nullopt;
  return std::filesystem::path(std::move(*folder));
}

std::optional<std::filesystem::path> Launcher::installed_folder(std::string_view game) const {
  return install_folder(settings_store(), game).installed();
}

std::string Launcher::channel(std::string_view game) const {
  std::optional<std::string> stored = settings_.game(game).channel;
  if (stored) return std::move(*stored);
  return default_channel(config.games, game);
}

// On the game's default channel no pin applies, even when one is stored.
std::optional<std::string> Launcher::pinned_build(std::string_view game, std::string_view channel) const {
  if (channel == default_channel(config.games, game)) return std::nullopt;
  return settings_.game(game).pinned_build;
}

// A game is busy while it has a job or is being played; a game missing from the table is never
// busy.
bool Launcher::is_busy(std::string_view game) const {
  return state_->runtime.with([&](const RuntimeTable& table) {
    const auto it = table.find(game);
    return it != table.end() && (it->second.job.has_value() || it->second.playing_since.has_value());
  });
}

// 0 when the game is unknown or no target document has been fetched yet.
std::uint64_t Launcher::latest_install_bytes(std::string_view game) const {
  return state_->runtime.with([&](const RuntimeTable& table) -> std::uint64_t {
    const auto it = table.find(game);
    if (it == table.end() || !it->second.target_doc) return 0;
    return it->second.target_doc->build.total_size;
  });
}

// nullopt when there is no target manifest record, or when the record holds no manifest.
std::optional<std::string> Launcher::latest_exe_path(std::string_view game) const {
  return state_->runtime.with([&](const RuntimeTable& table) -> std::optional<std::string> {
    const auto it = table.find(game);
    if (it == table.end() || !it->second.target_manifest || !it->second.target_manifest->manifest) {
      return std::nullopt;
    }
    return it->second.target_manifest->manifest->launch.exe;
  });
}

}  // namespace tarvo::launcher
