// game_view: everything the launcher knows about one game, as the record the pages read.
#include "tarvo/launcher/views/game_view.hpp"

#include "launcher_state.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/app/launcher.hpp"

namespace tarvo::launcher {

namespace {

// Empty or only white space. Bytes that are no UTF-8 (overlong forms included) are not white
// space, so such a text is shown rather than replaced.
bool is_blank(std::string_view text) { return core::trim_white_space(text).empty(); }

// Gives the installed build's version, or nothing when no build is installed. The Offline and
// Maintenance states carry it so the page can still name what is on disk.
std::optional<std::string> installed_version(const GameRuntime& runtime) {
  if (!runtime.installed) return std::nullopt;
  return runtime.installed->version;
}

// Shared by job errors and check errors: both become the same Error state, with the message, code,
// retry flag and job copied as they are.
state::Error error_state(const UserError& error) {
  return state::Error{error.message, error.code, error.retryable, error.job};
}

// The first rule that applies wins.
GameState decide_state(const GameRuntime& runtime, std::uint64_t download_bytes) {
  // The order matters. A game with both a job error and a target under maintenance shows Error,
  // because job_error is tested before target_doc is looked at. A running job outranks even a game
  // being played.
  if (runtime.job) return state::Working{*runtime.job, runtime.progress};
  if (runtime.playing_since) return state::Playing{*runtime.playing_since};
  // The executable is busy but no start time is known, so the state is Playing without one.
  if (runtime.exe_in_use) return state::Playing{};
  if (runtime.job_error) return error_state(*runtime.job_error);
  if (runtime.interrupted_job) return state::Paused{*runtime.interrupted_job, runtime.progress};
  // With no target yet: no check result means the check still runs; an offline failure keeps the
  // installed version; any other failure shows as an Error.
  if (!runtime.target_doc) {
    if (!runtime.check_error) return state::Checking{};
    if (runtime.check_error->offline) return state::Offline{installed_version(runtime)};
    return error_state(*runtime.check_error);
  }
  const core::ChannelDoc& target = *runtime.target_doc;
  if (target.maintenance) {
    return state::Maintenance{target.maintenance->message, target.maintenance->ends_at, installed_version(runtime)};
  }
  if (!runtime.installed) {
    return state::NotInstalled{target.build.version, target.build.total_size, target.build.stored_size};
  }
  // Builds are compared by id, not version. Two builds that share a version string but have
  // different ids still count as an update.
  if (runtime.installed->build_id != target.build.build_id) {
    return state::UpdateAvailable{runtime.installed->version, target.build.version, download_bytes, target.required};
  }
  return state::Ready{runtime.installed->version};
}

}  // namespace

// Each variant's name comes from its JSON record, the same name the shape rows give a state.
std::string_view state_kind(const GameState& state) {
  return std::visit(
      [](const auto& variant) { return core::json::Record<std::remove_cvref_t<decltype(variant)>>::name; }, state);
}

std::string game_view_json(const GameView& view) { return core::json::to_compact(view); }

std::string game_progress_json(const GameProgressView& update) { return core::json::to_compact(update); }

// A game missing from the config still gets a view. The placeholder uses the game's own id as its
// name and folder name, and it lives until the function returns, which is as long as `config`
// points at it.
GameView game_view(const Launcher& launcher, std::string_view game) {
  GameConfig placeholder;
  const GameConfig* config = nullptr;
  if (auto found = find_game_config(launcher.config.games, game)) {
    config = *found;
  } else {
    placeholder.id = std::string(game);
    placeholder.name = std::string(game);
    placeholder.folder_name = std::string(game);
    config = &placeholder;
  }

  GameView view;
  view.id = config->id;
  if (auto folder = launcher.install_dir(game)) view.install_dir = core::path_display(*folder);
  view.channel = launcher.channel(game);
  const std::optional<std::string> pinned = launcher.pinned_build(game, view.channel);

  // Never destroyed: threads may still publish while the process ends.
  static const GameRuntime& kEmptyRuntime = *new GameRuntime;
  static const core::LauncherContent& kEmptyLook = *new core::LauncherContent;
  // Every runtime read happens under the runtime table's lock. A game with no runtime entry reads
  // as the empty runtime, which has no target, so it shows as Checking.
  launcher_state(launcher).runtime.with([&](const RuntimeTable& table) {
    const auto entry = table.find(game);
    const GameRuntime& runtime = entry != table.end() ? entry->second : kEmptyRuntime;
    const core::ChannelDoc* target = runtime.target_doc ? &*runtime.target_doc : nullptr;

    // A pinned build is shown only while the channel's target is that very build.
    if (pinned && target && target->build.build_id == *pinned) view.pinned_build = pinned;
    // A newer build is offered only to a pinned view, and only when the channel's build differs
    // from the pinned target.
    if (runtime.channel_build && view.pinned_build && target && runtime.channel_build->build_id != target->build.build_id) {
      const core::ChannelBuild& newer = *runtime.channel_build;
      view.qa_newer = NewerBuildView{newer.build_id, newer.version, newer.title, newer.released_at};
    }

    // What reaching the target costs: the estimate from the installed build when one is known.
    std::uint64_t download_bytes = 0;
    if (target) {
      // The estimate is used only with a build installed. A game that is not installed always
      // costs the target's full stored size, even if an estimate exists.
      download_bytes = runtime.installed && runtime.download_bytes ? *runtime.download_bytes : target->build.stored_size;
      const core::ChannelBuild& build = target->build;
      view.latest = LatestBuildView{build.build_id, build.version,     build.title,   build.released_at,
                                    target->required, build.total_size, download_bytes};
    }

    // The content lock, inside the runtime lock: the one nesting the lock rules allow.
    const std::optional<core::LauncherContent> cached = launcher_state(launcher).looks.look(game);
    const core::LauncherContent& look = cached ? *cached : kEmptyLook;

    // Later sources override earlier ones: launcher links, then the game's config, then its look.
    // A link set to empty text at any level removes it. For example, a look that blanks a globally
    // configured link drops that link from the view.
    view.links = launcher.config.links;
    for (const auto& [name, url] : config->links) view.links.insert_or_assign(name, url);
    for (const auto& [name, url] : look.links) view.links.insert_or_assign(name, url);
    std::erase_if(view.links, [](const auto& link) { return link.second.empty(); });

    // Blank look texts fall back to the config. A hidden tagline stays empty even when the config
    // has one.
    view.name = is_blank(look.name) ? config->name : look.name;
    if (look.hide_tagline) {
      view.tagline.clear();
    } else {
      view.tagline = is_blank(look.tagline) ? config->tagline : look.tagline;
    }

    view.content.studio = look.studio;
    view.content.hide_studio = look.hide_studio;
    view.content.hide_tagline = look.hide_tagline;
    view.content.key_art = media_url(launcher_state(launcher).looks, game, look.key_art);
    view.content.key_art_focus = look.key_art_focus;
    view.content.logo = media_url(launcher_state(launcher).looks, game, look.logo);
    view.content.rail_icon = media_url(launcher_state(launcher).looks, game, look.rail_icon);
    view.content.setup_art = media_url(launcher_state(launcher).looks, game, look.setup_art);
    view.content.welcome_title = look.welcome_title;
    view.content.welcome_body = look.welcome_body;
    view.content.accent = look.accent;

    // The state is decided after download_bytes, so UpdateAvailable and `latest` carry the same
    // number.
    view.state = decide_state(runtime, download_bytes);

    if (runtime.installed) {
      view.installed = InstalledBuildView{runtime.installed->build_id, runtime.installed->version,
                                          runtime.installed->bytes};
    }
    if (target && target->maintenance) {
      view.maintenance = MaintenanceView{target->maintenance->message, target->maintenance->ends_at};
    }
    if (target && target->notice) {
      view.notice = NoticeView{target->notice->level, target->notice->message, target->notice->url};
    }
    view.extra_games = runtime.extra_windows.size();
    view.move_note = runtime.untold_move_note;
  });
  return view;
}

}  // namespace tarvo::launcher
