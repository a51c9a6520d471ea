#pragma once
// The games' launcher looks: the signed content documents cached in <data>/content and the
// images they reference, kept by content hash in <data>/media. A look is refreshed at most once
// a minute per game; an image is downloaded once.

#include <optional>
#include <string_view>

#include "tarvo/core/clock.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/signed.hpp"

namespace tarvo::launcher {

struct LookCache;

// True when a refresh of the game's look is due: the first time after start-up, then once 60
// whole seconds have passed (on the monotonic clock) since the last true answer; an entry later
// than now is not due. A true answer records now, whether or not the refresh then succeeds.
// Any thread; takes the last-check lock.
bool check_launcher_look(LookCache& looks, const core::Clock& clock, std::string_view game);

// A copy of the game's cached look, none when it has none. Takes the content lock; any thread.
std::optional<core::LauncherContent> load_launcher_look(const LookCache& looks, std::string_view game);

// Fetches the game's content document past every cache, stores the images it references that
// are not cached yet (each checked against the hash in its name), and when the look differs
// from the cached one writes the document as the game's cache file, takes it into the table and
// deletes media files no look references any more. A server without the document (404) removes
// the cache file and the look. Answers whether what the pages show may have changed, so the
// caller publishes the game again. Failures are logged (target tarvo_launcher::content), never
// returned. Blocks on the network and the disk: the update check's or a content thread, with
// no launcher lock held.
bool refresh_launcher_look(LookCache& looks, const core::RemoteContext& docs, std::string_view game);

}  // namespace tarvo::launcher
