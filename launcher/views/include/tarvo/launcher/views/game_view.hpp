#pragma once
// A game's view: the one record through which the front-end learns everything about a
// configured game. It travels as the payload of "game-changed", in the start-up record and as
// the answer of the commands that change a game. Its JSON form is a contract with the pages:
// keys in a fixed order, every key present, null for an absent value, non-finite numbers as
// null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tarvo/core/json.hpp"
#include "tarvo/core/progress.hpp"

namespace tarvo::launcher {

class Launcher;
struct LookCache;

// The channel's own newest build while the player follows another, pinned build.
struct NewerBuildView {
  std::string build_id;
  std::string version;
  std::string title;
  std::string released_at;
  bool operator==(const NewerBuildView&) const = default;
};

struct InstalledBuildView {
  std::string build_id;
  std::string version;
  std::uint64_t installed_bytes = 0;
  bool operator==(const InstalledBuildView&) const = default;
};

// The build the game is to be on.
struct LatestBuildView {
  std::string build_id;
  std::string version;
  std::string title;
  std::string released_at;
  bool required = false;
  std::uint64_t install_bytes = 0;
  // The update estimate from the installed build when known, else the full stored size.
  std::uint64_t download_bytes = 0;
  bool operator==(const LatestBuildView&) const = default;
};

struct MaintenanceView {
  std::string message;
  std::optional<std::string> ends_at;
  bool operator==(const MaintenanceView&) const = default;
};

struct NoticeView {
  std::string level;
  std::string message;
  std::optional<std::string> url;
  bool operator==(const NoticeView&) const = default;
};

// The game's branding; empty texts, no media and false flags while no look is cached.
struct ContentView {
  std::string studio;
  bool hide_studio = false;
  bool hide_tagline = false;
  std::optional<std::string> key_art;  // media URLs
  std::optional<std::string> key_art_focus;
  std::optional<std::string> logo;
  std::optional<std::string> rail_icon;
  std::optional<std::string> setup_art;
  std::string welcome_title;
  std::string welcome_body;
  std::optional<std::string> accent;
  bool operator==(const ContentView&) const = default;
};

// The running job's progress as the engine last reported it (job first).
using ProgressView = core::ProgressSnapshot;

// The variants of a game's state; each is written as an object whose first key "kind" names it.
namespace state {
struct Checking {
  bool operator==(const Checking&) const = default;
};
struct NotInstalled {
  std::string latest_version;
  std::uint64_t install_bytes = 0;
  std::uint64_t download_bytes = 0;
  bool operator==(const NotInstalled&) const = default;
};
struct UpdateAvailable {
  std::string installed_version;
  std::string latest_version;
  std::uint64_t download_bytes = 0;
  bool required = false;
  bool operator==(const UpdateAvailable&) const = default;
};
struct Ready {
  std::string installed_version;
  bool operator==(const Ready&) const = default;
};
struct Working {
  core::JobKind job = core::JobKind::Install;
  std::optional<ProgressView> progress;
  bool operator==(const Working&) const = default;
};
struct Paused {
  core::JobKind job = core::JobKind::Install;
  std::optional<ProgressView> progress;
  bool operator==(const Paused&) const = default;
};
struct Playing {
  // Empty when the launcher found the game running without having started it.
  std::string started_at;
  bool operator==(const Playing&) const = default;
};
struct Maintenance {
  std::string message;
  std::optional<std::string> ends_at;
  std::optional<std::string> installed_version;
  bool operator==(const Maintenance&) const = default;
};
struct Offline {
  std::optional<std::string> installed_version;
  bool operator==(const Offline&) const = default;
};
struct Error {
  std::string message;
  std::string code;
  bool retryable = false;
  // The job the error stopped, which Retry resumes; none for a check's error and for what the
  // launcher tells outside a job, which Retry dismisses.
  std::optional<core::JobKind> job;
  bool operator==(const Error&) const = default;
};
}  // namespace state

using GameState = std::variant<state::Checking, state::NotInstalled, state::UpdateAvailable, state::Ready,
                               state::Working, state::Paused, state::Playing, state::Maintenance, state::Offline,
                               state::Error>;

// "checking", "notInstalled", … "error".
std::string_view state_kind(const GameState& state);

struct GameView {
  std::string id;
  std::string name;
  std::string tagline;
  std::string channel;
  // Only while the pin is the resolved target build.
  std::optional<std::string> pinned_build;
  std::optional<NewerBuildView> qa_newer;
  std::optional<std::string> install_dir;
  std::optional<InstalledBuildView> installed;
  std::optional<LatestBuildView> latest;
  GameState state;
  std::optional<MaintenanceView> maintenance;
  std::optional<NoticeView> notice;
  // Link name to URL, written in ascending byte order of the names.
  std::map<std::string, std::string> links;
  ContentView content;
  // Extra game windows now running.
  std::uint64_t extra_games = 0;
  // What a move that ended with no move job of its own (a start, an update check, a new move)
  // left of the player's files in the old folder, until a page takes it to tell the player.
  std::optional<std::string> move_note;
  bool operator==(const GameView&) const = default;
};

// The compact JSON text of a view: the event payload and, as a value, the command results.
std::string game_view_json(const GameView& view);

// The payload of "game-progress": a working or paused game's new progress, for pages that hold
// the game's last view and only need its progress replaced.
struct GameProgressView {
  std::string game_id;
  ProgressView progress;
  bool operator==(const GameProgressView&) const = default;
};

// Its compact JSON text; the progress written as the view writes it. Pure.
std::string game_progress_json(const GameProgressView& update);

// Builds the view of `game` from its configuration (a placeholder for an id that is not
// configured), the settings, its runtime record and its cached look. Never fails. Takes the
// settings lock three times, then the runtime lock to the end (the look cache's content lock
// briefly inside it); the caller holds no launcher lock. Any thread.
GameView game_view(const Launcher& launcher, std::string_view game);

// The media-scheme URL of an image reference of `game`'s look: given only when the reference
// names one of this game's media files and that file is a regular file (not a link) in the
// media folder. Tests the file with lstat; any thread.
std::optional<std::string> media_url(const LookCache& looks, std::string_view game,
                                     const std::optional<std::string>& reference);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::NewerBuildView> {
  static constexpr std::string_view name = "NewerBuildView";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &launcher::NewerBuildView::build_id), field("version", &launcher::NewerBuildView::version),
      field("title", &launcher::NewerBuildView::title), field("releasedAt", &launcher::NewerBuildView::released_at));
};

template <>
struct Record<launcher::InstalledBuildView> {
  static constexpr std::string_view name = "InstalledBuildView";
  static constexpr auto fields = std::make_tuple(field("buildId", &launcher::InstalledBuildView::build_id),
                                                 field("version", &launcher::InstalledBuildView::version),
                                                 field("installedBytes", &launcher::InstalledBuildView::installed_bytes));
};

template <>
struct Record<launcher::LatestBuildView> {
  static constexpr std::string_view name = "LatestBuildView";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &launcher::LatestBuildView::build_id), field("version", &launcher::LatestBuildView::version),
      field("title", &launcher::LatestBuildView::title), field("releasedAt", &launcher::LatestBuildView::released_at),
      field("required", &launcher::LatestBuildView::required),
      field("installBytes", &launcher::LatestBuildView::install_bytes),
      field("downloadBytes", &launcher::LatestBuildView::download_bytes));
};

template <>
struct Record<launcher::MaintenanceView> {
  static constexpr std::string_view name = "Maintenance";
  static constexpr auto fields = std::make_tuple(field("message", &launcher::MaintenanceView::message),
                                                 field("endsAt", &launcher::MaintenanceView::ends_at));
};

template <>
struct Record<launcher::NoticeView> {
  static constexpr std::string_view name = "Notice";
  static constexpr auto fields =
      std::make_tuple(field("level", &launcher::NoticeView::level), field("message", &launcher::NoticeView::message),
                      field("url", &launcher::NoticeView::url));
};

template <>
struct Record<launcher::ContentView> {
  static constexpr std::string_view name = "ContentView";
  static constexpr auto fields = std::make_tuple(
      field("studio", &launcher::ContentView::studio), field("hideStudio", &launcher::ContentView::hide_studio),
      field("hideTagline", &launcher::ContentView::hide_tagline), field("keyArt", &launcher::ContentView::key_art),
      field("keyArtFocus", &launcher::ContentView::key_art_focus), field("logo", &launcher::ContentView::logo),
      field("railIcon", &launcher::ContentView::rail_icon), field("setupArt", &launcher::ContentView::setup_art),
      field("welcomeTitle", &launcher::ContentView::welcome_title),
      field("welcomeBody", &launcher::ContentView::welcome_body), field("accent", &launcher::ContentView::accent));
};

// The state variants: `name` is the variant's "kind".
template <>
struct Record<launcher::state::Checking> {
  static constexpr std::string_view name = "checking";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<launcher::state::NotInstalled> {
  static constexpr std::string_view name = "notInstalled";
  static constexpr auto fields = std::make_tuple(field("latestVersion", &launcher::state::NotInstalled::latest_version),
                                                 field("installBytes", &launcher::state::NotInstalled::install_bytes),
                                                 field("downloadBytes", &launcher::state::NotInstalled::download_bytes));
};

template <>
struct Record<launcher::state::UpdateAvailable> {
  static constexpr std::string_view name = "updateAvailable";
  static constexpr auto fields =
      std::make_tuple(field("installedVersion", &launcher::state::UpdateAvailable::installed_version),
                      field("latestVersion", &launcher::state::UpdateAvailable::latest_version),
                      field("downloadBytes", &launcher::state::UpdateAvailable::download_bytes),
                      field("required", &launcher::state::UpdateAvailable::required));
};

template <>
struct Record<launcher::state::Ready> {
  static constexpr std::string_view name = "ready";
  static constexpr auto fields = std::make_tuple(field("installedVersion", &launcher::state::Ready::installed_version));
};

template <>
struct Record<launcher::state::Working> {
  static constexpr std::string_view name = "working";
  static constexpr auto fields =
      std::make_tuple(field("job", &launcher::state::Working::job), field("progress", &launcher::state::Working::progress));
};

template <>
struct Record<launcher::state::Paused> {
  static constexpr std::string_view name = "paused";
  static constexpr auto fields =
      std::make_tuple(field("job", &launcher::state::Paused::job), field("progress", &launcher::state::Paused::progress));
};

template <>
struct Record<launcher::state::Playing> {
  static constexpr std::string_view name = "playing";
  static constexpr auto fields = std::make_tuple(field("startedAt", &launcher::state::Playing::started_at));
};

template <>
struct Record<launcher::state::Maintenance> {
  static constexpr std::string_view name = "maintenance";
  static constexpr auto fields =
      std::make_tuple(field("message", &launcher::state::Maintenance::message),
                      field("endsAt", &launcher::state::Maintenance::ends_at),
                      field("installedVersion", &launcher::state::Maintenance::installed_version));
};

template <>
struct Record<launcher::state::Offline> {
  static constexpr std::string_view name = "offline";
  static constexpr auto fields =
      std::make_tuple(field("installedVersion", &launcher::state::Offline::installed_version));
};

template <>
struct Record<launcher::state::Error> {
  static constexpr std::string_view name = "error";
  static constexpr auto fields =
      std::make_tuple(field("message", &launcher::state::Error::message), field("code", &launcher::state::Error::code),
                      field("retryable", &launcher::state::Error::retryable), field("job", &launcher::state::Error::job));
};

// A state is written as {"kind": <variant name>, <the variant's fields>...}.
template <>
struct Codec<launcher::GameState> {
  static void write(Writer& w, const launcher::GameState& state) {
    std::visit(
        [&](const auto& variant) {
          using V = std::remove_cvref_t<decltype(variant)>;
          w.begin_object();
          w.key("kind");
          w.string(Record<V>::name);
          detail::for_each_field<V>([&](const auto& fd) {
            w.key(fd.key);
            w.write(variant.*(fd.member));
          });
          w.end_object();
        },
        state);
  }
};

template <>
struct Record<launcher::GameView> {
  static constexpr std::string_view name = "GameView";
  static constexpr auto fields = std::make_tuple(
      field("id", &launcher::GameView::id), field("name", &launcher::GameView::name),
      field("tagline", &launcher::GameView::tagline), field("channel", &launcher::GameView::channel),
      field("pinnedBuild", &launcher::GameView::pinned_build), field("qaNewer", &launcher::GameView::qa_newer),
      field("installDir", &launcher::GameView::install_dir), field("installed", &launcher::GameView::installed),
      field("latest", &launcher::GameView::latest), field("state", &launcher::GameView::state),
      field("maintenance", &launcher::GameView::maintenance), field("notice", &launcher::GameView::notice),
      field("links", &launcher::GameView::links), field("content", &launcher::GameView::content),
      field("extraGames", &launcher::GameView::extra_games), field("moveNote", &launcher::GameView::move_note));
};

template <>
struct Record<launcher::GameProgressView> {
  static constexpr std::string_view name = "GameProgress";
  static constexpr auto fields = std::make_tuple(field("gameId", &launcher::GameProgressView::game_id),
                                                 field("progress", &launcher::GameProgressView::progress));
};

}  // namespace tarvo::core::json
