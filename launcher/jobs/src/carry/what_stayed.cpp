// What stayed in the old folder after a carry, in the player's words, and the note that keeps
// it for the pages.
#include <fmt/format.h>

#include <cstddef>
#include <utility>

#include "launcher_state.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/launcher/jobs/carry_player_files.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

// How many of the entries left behind the player's sentence names.
constexpr std::size_t kNamed = 5;

// "a, b and c", or the first few and how many more; never "and 1 more", which takes the room of
// the name it stands for.
std::string named_list(const std::vector<std::string>& paths) {
  std::string names;
  const std::size_t shown = paths.size() <= kNamed + 1 ? paths.size() : kNamed;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) names += i + 1 == shown && shown == paths.size() ? " and " : ", ";
    names += paths[i];
  }
  if (shown < paths.size()) names += fmt::format(" and {} more", paths.size() - shown);
  return names;
}

}  // namespace

std::optional<std::string> left_in_old_folder_text(const fs::path& old_folder, const CarriedFiles& carried) {
  if (carried.left.empty() && carried.twice.empty()) return std::nullopt;
  const std::string folder = core::path_display(old_folder);
  std::vector<std::string> sentences;
  if (carried.left.size() == 1 && carried.left.front() == ".") {
    sentences.push_back(
        fmt::format("Your own files could not be copied to the new folder. They are still in {}.", folder));
  } else if (!carried.left.empty()) {
    sentences.push_back(fmt::format(
        "Some of your own files could not be copied to the new folder. They are still in {}: {}.", folder,
        named_list(carried.left)));
  }
  if (!carried.twice.empty()) {
    sentences.push_back(fmt::format(
        "Some of your own files are now in both folders: the game uses their copies in the new folder, and the "
        "old ones could not be removed from {}: {}.",
        folder, named_list(carried.twice)));
  }
  return fmt::format("{}", fmt::join(sentences, " "));
}

void add_untold_move_note(GameRuntime& record, const std::string& note) {
  if (!record.untold_move_note) {
    record.untold_move_note = note;
  } else if (record.untold_move_note->find(note) == std::string::npos) {
    // A second move ended before a page took the first one's sentence: both stay told.
    *record.untold_move_note += " " + note;
  }
}

std::optional<std::string> take_move_note(Launcher& launcher, std::string_view game) {
  return launcher_state(launcher).runtime.with([&](RuntimeTable& table) -> std::optional<std::string> {
    const auto it = table.find(game);
    if (it == table.end()) return std::nullopt;
    return std::exchange(it->second.move_note, std::nullopt);
  });
}

std::optional<std::string> take_untold_move_note(Launcher& launcher, std::string_view game) {
  return launcher_state(launcher).runtime.with([&](RuntimeTable& table) -> std::optional<std::string> {
    const auto it = table.find(game);
    if (it == table.end()) return std::nullopt;
    return std::exchange(it->second.untold_move_note, std::nullopt);
  });
}

}  // namespace tarvo::launcher
