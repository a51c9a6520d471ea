// close_levels_in_use: what inside the install folder a job writes into judged again when it
// does; the sentences a refusal of the folder rule takes.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "folder_control.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

}  // namespace

std::string shown_folder(const std::filesystem::path& folder) {
  std::string shown = folder.string();
  while (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
  return shown;
}

void log_closed(int folder_fd, const std::filesystem::path& folder, const std::vector<std::string>& open) {
  if (open.empty()) return;
  // Named where the mode changed: the folder as given may be a link of the player's.
  std::string real = real_path_of(folder_fd);
  if (real.empty()) real = shown_folder(folder);
  if (real == "/") real.clear();
  if (open.size() == 1) {
    core::log::warn(kTarget, "closed {}/{} to other people on this computer: they could change it", real,
                    open.front());
    return;
  }
  // A copy made under umask 000 leaves every entry open: one line says it, not one per entry.
  constexpr std::size_t kNamed = 5;
  std::string names;
  for (std::size_t i = 0; i < open.size() && i < kNamed; ++i) names += (i == 0 ? "" : ", ") + open[i];
  if (open.size() > kNamed) names += fmt::format(" and {} more", open.size() - kNamed);
  core::log::warn(kTarget, "closed {} entries of {} to other people on this computer: they could change them ({})",
                  open.size(), real.empty() ? "/" : real, names);
}

namespace {

// `text` as one word of a shell command line: in single quotes, each of its own written '\''.
std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The entry `entry` (relative, "" for the folder itself) of the game's folder `folder`, as shown.
std::string joined(const std::filesystem::path& folder, const std::string& entry) {
  return entry.empty() ? shown_folder(folder) : shown_folder(folder) + "/" + entry;
}

}  // namespace

std::string cannot_look_text(const std::string& shown, int cause, LevelUse use, bool game_folder) {
  // Played, nothing starts; a job writes nothing.
  const std::string_view when = use == LevelUse::Runs ? "before the start" : "before writing the game's files";
  const std::string path = game_folder ? shown + ", the game's folder," : shown;
  switch (cause) {
    case EMFILE:
      return fmt::format(
          "The launcher has too many files open at once, so it could not look at {} {}. Quit the launcher, start it "
          "again, then try again. If this happens again, raise the limit on open files for your account.",
          path, when);
    case ENFILE:
      return fmt::format(
          "Your computer has too many files open at once, so the launcher could not look at {} {}. Close some "
          "programs, then try again.",
          path, when);
    case EACCES:
    case EPERM:
      // The game's folder cannot be moved out of itself.
      if (game_folder) {
        return fmt::format(
            "The launcher could not look into {} {}: you may not read it. Give yourself read and search permission "
            "on it (chmod u+rx), then try again.",
            path, when);
      }
      return fmt::format(
          "The launcher could not look into {} {}: you may not read it. Give yourself read and search permission "
          "on it (chmod u+rx), or move it out of the game's folder, then try again.",
          path, when);
    case EAGAIN:
      return fmt::format("{} changed while the launcher looked at it {}. Try again.", path, when);
    // A folder too deep to be opened by its path from the game's folder.
    case ENAMETOOLONG:
      return fmt::format(
          "The launcher could not look into {} {}: its path is longer than the system allows. Move it nearer the "
          "top of the game's folder, then try again.",
          path, when);
    default:
      return fmt::format(
          "The launcher could not look at {} {}: {}. Check the drive, then try again.", path, when,
          platform::OsError::from_errno(cause).text());
  }
}

std::string entry_in_use_text(const std::filesystem::path& folder, const std::string& entry) {
  return fmt::format(
      "Other people on this computer can change {}/{}, which the game uses. Move it out of the game's folder, then "
      "try again.",
      shown_folder(folder), entry);
}

std::string refusal_text(const std::filesystem::path& folder, const InsideFindings& found, LevelUse use) {
  const std::string entry = found.refused.value_or(std::string());
  // Behind a link or in a mount inside, the sentence says where it really is and what the player
  // may do there.
  if (found.through_link) return behind_link_text(folder, found, use);
  if (found.why == Refusal::CannotLook) return cannot_look_text(joined(folder, entry), found.cause, use, entry.empty());
  if (found.why == Refusal::Used) return entry_in_use_text(folder, entry);
  if (found.why == Refusal::HardLink) {
    // What the game or the player wrote is never to be deleted: a copy of it over itself keeps
    // what it holds, in a file of its own.
    const std::string path = joined(folder, entry);
    const std::string quoted = shell_quoted(path);
    const std::string copy = shell_quoted(path + ".copy");
    const std::uint64_t others = std::max<std::uint64_t>(found.other_names, 1);
    return fmt::format(
        "{} is also a file elsewhere: it has {} other name{} (a hard link), which another account may have made to "
        "change what the game runs. If you or the game made it, make it a file of its own, which keeps what it "
        "holds (cp -p {} {} && mv -f {} {}), or remove its other name{}. If you did not, move it out of the game's "
        "folder. Then try again.",
        path, others, others == 1 ? "" : "s", quoted, copy, copy, quoted, others == 1 ? "" : "s");
  }
  if (found.why == Refusal::SecondName) {
    return fmt::format(
        "Other people on this computer can change {}/{}, which the game uses. It is also a file elsewhere (a hard "
        "link), so the launcher leaves its mode alone: take write permission from others on it (chmod go-w), then "
        "try again.",
        shown_folder(folder), entry);
  }
  const std::string_view where = use == LevelUse::Writes       ? "in a folder the launcher writes the game's files into"
                                 : found.why == Refusal::Beside ? "beside the game's program"
                                                                : "in a folder the game loads its files from";
  return fmt::format("Other people on this computer can change {}/{}, {}. Move it out of the game's folder, then try again.",
                     shown_folder(folder), entry, where);
}

std::vector<std::string> build_paths(const core::Manifest& build) {
  std::vector<std::string> paths;
  paths.reserve(build.files.size() + build.dirs.size());
  for (const core::ManifestFile& file : build.files) paths.push_back(file.path);
  for (const std::string& dir : build.dirs) paths.push_back(dir);
  return paths;
}

std::vector<std::string> files_open_to_others(const core::Manifest& build, const std::vector<std::string>& open) {
  std::vector<std::string> files;
  if (open.empty()) return files;
  const std::set<std::string_view> opened(open.begin(), open.end());
  const auto was_open = [&](std::string_view relative) {
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
      if (opened.contains(relative.substr(0, slash))) return true;
    }
    return opened.contains(relative);
  };
  for (const core::ManifestFile& file : build.files) {
    if (was_open(file.path)) files.push_back(file.path);
  }
  return files;
}

std::expected<std::vector<std::string>, std::string> close_levels_in_use(const std::filesystem::path& folder,
                                                                         const std::vector<std::string>& paths,
                                                                         bool state_folder, LevelUse use) {
  // The folder itself was judged, the way to it too, when the job started or the game was
  // installed; a folder that cannot be opened has nothing written into it or run from it.
  const platform::UniqueFd at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.ok()) return std::vector<std::string>{};
  InsideFindings inside = judge_entries_inside(at.get(), paths, OpenEntries::Close, state_folder, use);
  std::vector<std::string> closed = inside.open;
  closed.insert(closed.end(), inside.handing_out.begin(), inside.handing_out.end());
  log_closed(at.get(), folder, closed);
  if (inside.refused) return std::unexpected(refusal_text(folder, inside, use));
  return std::move(inside.open);
}

}  // namespace tarvo::launcher
