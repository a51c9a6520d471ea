// open_program_to_run: the program Play starts, found through the way to the game's folder and the
// entries of the build, each judged by its own decision.
#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "../folder_control.hpp"
#include "play_rule.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"

namespace tarvo::launcher {

namespace {

std::vector<std::string> joined(const std::vector<std::string>& first, const std::vector<std::string>& then) {
  std::vector<std::string> both = first;
  both.insert(both.end(), then.begin(), then.end());
  return both;
}

}  // namespace

std::string program_changed_text(const std::filesystem::path& program) {
  return fmt::format(
      "{} was moved or replaced just before the start. Try again; if it happens again, run Verify & repair.",
      program.string());
}

std::expected<ProgramToRun, std::string> open_program_to_run(const std::filesystem::path& folder,
                                                             const std::string& launch_path,
                                                             const std::vector<std::string>& build_paths,
                                                             bool close_open) {
  const OpenEntries open = close_open ? OpenEntries::Close : OpenEntries::Leave;
  auto way = folder_rule::way_to_folder(folder, open);
  if (!way) return std::unexpected(std::move(way.error()));
  ProgramToRun run;
  run.folder = std::move(way->fd);
  // The folder itself left open is one more entry to close; what it holds is judged by its own.
  if (way->was_open) run.open.emplace_back();
  InsideFindings inside =
      judge_entries_inside(run.folder.get(), {launch_path}, open, false, LevelUse::Runs);
  if (open == OpenEntries::Close && (inside.refused || !inside.reached.ok())) {
    log_closed(run.folder.get(), folder, joined(inside.open, inside.handing_out));
  }
  if (inside.refused) return std::unexpected(refusal_text(folder, inside, LevelUse::Runs));
  // Play tells a program that is not there as a file to repair, before this: what the judgement
  // met at its name was no longer that file.
  if (!inside.reached.ok()) {
    return std::unexpected(fmt::format("Could not start the game: {}", program_changed_text(folder / launch_path)));
  }
  // What the program runs or loads next is any entry of the build, or lies behind a link of the
  // player's among them.
  InsideFindings build = judge_build_inside(run.folder.get(), build_paths, open);
  // What one start closed, on the program's way and in the rest of the build, is one line.
  if (open == OpenEntries::Close) {
    log_closed(run.folder.get(), folder,
               joined(joined(inside.open, build.open), joined(inside.handing_out, build.handing_out)));
  }
  if (build.refused) return std::unexpected(refusal_text(folder, build, LevelUse::Runs));
  run.program = std::move(inside.reached);
  run.program_folder = std::move(inside.reached_folder);
  run.open.insert(run.open.end(), std::make_move_iterator(inside.open.begin()),
                  std::make_move_iterator(inside.open.end()));
  run.open.insert(run.open.end(), std::make_move_iterator(build.open.begin()),
                    std::make_move_iterator(build.open.end()));
  run.handing_out = joined(inside.handing_out, build.handing_out);
  run.left_open = std::move(inside.left_open);
  run.left_open.insert(run.left_open.end(), std::make_move_iterator(build.left_open.begin()),
                       std::make_move_iterator(build.left_open.end()));
  run.seen_files = std::move(build.seen_files);
  return run;
}

}  // namespace tarvo::launcher
