#pragma once
// The trace a Play that started nothing leaves in the log: the page's note of it goes within
// seconds, and a problem report sent later ("the game won't open") carries only the log.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/play/play.hpp"

namespace tarvo::launcher {

// One warning line under tarvo_launcher::launcher for an answer of play or play_another_blocking
// (`start` names which) that started no copy: the sentence the player was given, or for a refusal
// the page words itself, what stood in the way; and the program's path, `program` when the start
// got that far, else as the installed manifest names it. Nothing for "launched" and
// "alreadyRunning" (a copy runs). Any thread but the UI thread, no launcher lock held.
void log_not_started(Launcher& launcher, std::string_view game, std::string_view start,
                     const std::expected<PlayOutcome, std::string>& answer,
                     const std::optional<std::filesystem::path>& program);

// The same line for a start whose copy ran but never got going (its cause told as `why`, e.g.
// a library the loader did not find). Any thread, no launcher lock held.
void log_started_nothing(std::string_view game, std::string_view start, std::string_view why,
                         const std::filesystem::path& program);

}  // namespace tarvo::launcher
