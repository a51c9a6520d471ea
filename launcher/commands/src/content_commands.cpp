// Game content, channels and builds: each body is one operation of the launcher core, run on
// its pool thread.
#include "bodies.hpp"
#include "tarvo/launcher/game_view.hpp"
#include "tarvo/launcher/update_check.hpp"

namespace tarvo::launcher::commands::bodies {

// The check's failures are in the view's state, never a refusal.
Outcome refresh_game(Invocation& call) { return game_view_json(refresh_game_blocking(*call.launcher, call.text(0))); }

}  // namespace tarvo::launcher::commands::bodies
