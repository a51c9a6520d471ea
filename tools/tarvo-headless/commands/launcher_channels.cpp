// Channels, builds and news: get_history ID, set_channel ID CH, qa_builds ID,
// set_pinned_build ID BUILD, qa_switch_estimate ID BUILD, get_news ID (CH and BUILD may be null).
#include "launcher_ops.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/update_check/channels.hpp"
#include "tarvo/launcher/update_check/news.hpp"

namespace tarvo::headless {

namespace {

// Passes a refusal through unchanged; otherwise serializes the value to compact JSON, which
// becomes the operation's answer text.
template <class T>
OpResult compact(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return core::json::to_compact(*result);
}

OpResult get_history(LauncherSession& s, const OpArgs& a) {
  // The only argument is the game ID; the history comes back as compact JSON.
  return compact(launcher::get_history(s.launcher(), a.text(0)));
}

OpResult set_channel(LauncherSession& s, const OpArgs& a) {
  // A JSON null for the channel reaches set_channel as an empty optional, because optional_text
  // returns a value only for a string argument.
  auto view = launcher::set_channel(s.launcher(), a.text(0), a.optional_text(1));
  if (!view) return std::unexpected(std::move(view.error()));
  // On success, the answer is the game's view JSON rather than the compact serialization that the
  // other operations use.
  return launcher::game_view_json(*view);
}

OpResult qa_builds(LauncherSession& s, const OpArgs& a) { return compact(launcher::qa_builds(s.launcher(), a.text(0))); }

OpResult set_pinned_build(LauncherSession& s, const OpArgs& a) {
  // Same shape as set_channel: a null build gives an empty optional, and success answers the
  // updated game view.
  auto view = launcher::set_pinned_build(s.launcher(), a.text(0), a.optional_text(1));
  if (!view) return std::unexpected(std::move(view.error()));
  return launcher::game_view_json(*view);
}

OpResult qa_switch_estimate(LauncherSession& s, const OpArgs& a) {
  return compact(launcher::qa_switch_estimate(s.launcher(), a.text(0), a.optional_text(1)));
}

OpResult get_news(LauncherSession& s, const OpArgs& a) {
  // The news call blocks until its result is ready, so the answer carries the news itself.
  return compact(launcher::get_news_blocking(s.launcher(), a.text(0)));
}

// The second argument of the three two-argument operations may be JSON null but must still be
// present.
const OperationRegistration ops[] = {
    OperationRegistration{Operation{"get_history", {ArgKind::Text}, get_history}},
    OperationRegistration{Operation{"set_channel", {ArgKind::Text, ArgKind::OptionalText}, set_channel}},
    OperationRegistration{Operation{"qa_builds", {ArgKind::Text}, qa_builds}},
    OperationRegistration{Operation{"set_pinned_build", {ArgKind::Text, ArgKind::OptionalText}, set_pinned_build}},
    OperationRegistration{
        Operation{"qa_switch_estimate", {ArgKind::Text, ArgKind::OptionalText}, qa_switch_estimate}},
    OperationRegistration{Operation{"get_news", {ArgKind::Text}, get_news}},
};

}  // namespace

}  // namespace tarvo::headless
