// game-view: prints the shape of a game's view (its records, state variants and enums), one
// JSON line each, in the order the pages' generated types follow (frontend/src/rail/gameView.ts
// is made from this print by frontend/scripts/gameViewTypes.ts).
#include <cstdio>

#include "commands.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/views/game_view_shape.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kGameViewUsage = "game-view";

int run_game_view(std::span<const std::string> args) {
  if (!args.empty()) return usage_error(kGameViewUsage, "unexpected argument '" + args.front() + "'");
  for (const launcher::ShapeRow& row : launcher::game_view_shape()) {
    const std::string line = core::json::to_compact(row);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const Registration game_view_reg{Command{"game-view", kGameViewUsage,
                                         "Prints the shape of a game's view for the pages, one JSON line per type.",
                                         run_game_view}};

}  // namespace

}  // namespace tarvo::headless
