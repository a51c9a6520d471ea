// Game content, channels and builds: each body is one operation of the launcher core, run on
// its pool thread. Ids from the page reach server paths only through those operations, which
// check them first.
#include "bodies.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/update_check/channels.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/update_check/news.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"

namespace tarvo::launcher::commands::bodies {

namespace {

// The value's JSON (lists as arrays, "[]" when empty), or the refusal unchanged.
template <class T>
Outcome encoded(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return core::json::to_compact(*result);
}

Outcome view_of(const std::expected<GameView, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return game_view_json(*result);
}

}  // namespace

// The check's failures are in the view's state, never a refusal.
Outcome refresh_game(Invocation& call) { return game_view_json(refresh_game_blocking(*call.launcher, call.text(0))); }

Outcome get_news(Invocation& call) { return encoded(get_news_blocking(*call.launcher, call.text(0))); }

// The verified document as it came; an entry without a manifest has no "manifest" key.
Outcome get_history(Invocation& call) { return encoded(launcher::get_history(*call.launcher, call.text(0))); }

Outcome qa_builds(Invocation& call) { return encoded(launcher::qa_builds(*call.launcher, call.text(0))); }

Outcome qa_switch_estimate(Invocation& call) {
  return encoded(launcher::qa_switch_estimate(*call.launcher, call.text(0), call.optional_text(1)));
}

Outcome set_pinned_build(Invocation& call) {
  return view_of(launcher::set_pinned_build(*call.launcher, call.text(0), call.optional_text(1)));
}

Outcome set_channel(Invocation& call) {
  return view_of(launcher::set_channel(*call.launcher, call.text(0), call.optional_text(1)));
}

// Null whether or not a switch stood: the switch's own answer says what happened.
Outcome cancel_channel_switch(Invocation& call) {
  launcher::cancel_channel_switch(*call.launcher, call.text(0));
  return std::string("null");
}

}  // namespace tarvo::launcher::commands::bodies
