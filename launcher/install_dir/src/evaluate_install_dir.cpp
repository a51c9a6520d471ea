#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cerrno>
#include <limits>
#include <vector>

#include "folder_control.hpp"
#include "folder_text.hpp"
#include "tarvo/launcher/folder_states/folder_relations.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/launcher/app/leftovers.hpp"
#include "tarvo/launcher/app/user_error.hpp"
#include "tarvo/platform/unique_fd.hpp"
#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

// Folders the system owns; the launcher never offers to install into them or below them.
constexpr std::array<std::string_view, 12> kSystemFolders = {"/bin", "/boot", "/dev",  "/etc", "/lib", "/lib64",
                                                              "/proc", "/run",  "/sbin", "/sys", "/usr", "/var"};

// The player's home folder as the problem texts show it; "~" when there is none.
std::string home_text() {
  const auto home = platform::home_dir();
  if (!home) return "~";
  std::string text = home->string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  if (text == "/") text.clear();
  return text;
}

// Whether `reached`, a folder as the system reaches it, is the home folder: by its real path, or
// as the same folder mounted at another place.
bool is_home_folder(const std::string& reached) {
  const auto home = platform::home_dir();
  if (!home || home_text().empty()) return false;
  if (reached == canonical_folder(*home).string()) return true;
  struct stat at {};
  struct stat st {};
  return ::stat(reached.c_str(), &at) == 0 && ::stat(home->c_str(), &st) == 0 && at.st_dev == st.st_dev &&
         at.st_ino == st.st_ino;
}

bool is_system_folder(std::string_view folder) {
  const std::string resolved = folder_text::resolve(folder);
  for (const std::string_view system : kSystemFolders) {
    if (folder_text::within(resolved, system)) return true;
  }
  return false;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An entry that cannot be read still counts: something is there.
bool holds_entries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      found = errno != 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Whether a game's program could run from a folder: a drive that gives every file its mount's
// mode can give them one without the owner's execute bit (exFAT mounted with fmask=0177), and
// any drive can be mounted with noexec.
enum class Runs : std::uint8_t { Yes, NoExecuteBit, NoExecMount };

// What the write test learnt of the drive beside whether it takes a file.
struct DriveModes {
  // The drive gave the probe a mode of its own that no change of the launcher's takes (FAT and
  // exFAT take every file's owner and mode from their mount).
  bool from_mount = false;
  Runs runs = Runs::Yes;
};

// The probe is written as a file that never has a name, so no stop of the launcher can leave it
// in the player's folder; only a file system that cannot make such files gets a named one,
// which start-up removes from the folders the settings name.
bool write_probe(int folder, DriveModes& modes) {
  platform::UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  std::string named;
  if (!fd.ok()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    named = fmt::format("{}{}", kWriteTestPrefix, ::getpid());
    // Never through a link: one planted there would have the launcher write wherever it points.
    fd = platform::UniqueFd(
        ::openat(folder, named.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.ok()) return false;
  }
  struct stat probe {};
  modes.from_mount = ::fchmod(fd.get(), 0600) != 0 || ::fstat(fd.get(), &probe) != 0 || (probe.st_mode & 077) != 0;
  // The install gives a program the build's mode, execute bit and all, as the player's own
  // file: whether the drive keeps that bit is seen on the probe made so.
  const bool keeps_execute =
      ::fchmod(fd.get(), 0700) == 0 && ::fstat(fd.get(), &probe) == 0 && (probe.st_mode & S_IXUSR) != 0;
  struct statvfs drive {};
  if (::fstatvfs(fd.get(), &drive) == 0 && (drive.f_flag & ST_NOEXEC) != 0) {
    modes.runs = Runs::NoExecMount;
  } else if (!keeps_execute) {
    modes.runs = Runs::NoExecuteBit;
  }
  constexpr std::string_view kContent = "ok";
  bool written = ::write(fd.get(), kContent.data(), kContent.size()) == static_cast<ssize_t>(kContent.size());
  written = fd.close() == 0 && written;
  if (!named.empty()) ::unlinkat(folder, named.c_str(), 0);
  return written;
}

std::string runs_nothing_text(Runs runs) {
  if (runs == Runs::NoExecMount) {
    return "Games can't run from the drive that holds this folder: it was mounted with the noexec option. Pick a "
           "folder on another drive, or mount this drive without noexec.";
  }
  return "Games can't run from the drive that holds this folder: it was mounted so that no file on it may be run. "
         "Pick a folder on another drive, or mount this drive with a file mask that lets your account run its "
         "files (fmask=0077 or umask=077, say).";
}

// Creates the folders of the chain still to be made, one inside the other from its deepest
// existing folder, writes the probe file in the last, and takes everything it made away again.
// Each step goes from the folder open before it, so no level's whole path is ever built.
bool write_test(const FolderChain& chain, DriveModes& modes) {
  constexpr int kLookInto = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const std::string_view to_make = std::string_view(chain.real).substr(chain.existing);
  // Per level below the deepest existing folder: its name, and whether this test made it.
  std::vector<std::pair<std::string, bool>> levels;
  platform::UniqueFd folder(::fcntl(chain.deepest.get(), F_DUPFD_CLOEXEC, 0));
  bool reached = folder.ok();
  // How many of `levels` the walk went into; `folder` is the last of them.
  std::size_t entered = 0;
  std::size_t start = 1;
  while (reached && start <= to_make.size()) {
    std::size_t slash = to_make.find('/', start);
    if (slash == std::string_view::npos) slash = to_make.size();
    std::string name(to_make.substr(start, slash - start));
    start = slash + 1;
    const bool made = ::mkdirat(folder.get(), name.c_str(), 0700) == 0;
    // Someone else made it in between: it is there, but it is not ours to remove.
    if (!made && errno != EEXIST) {
      reached = false;
      break;
    }
    platform::UniqueFd inner(::openat(folder.get(), name.c_str(), kLookInto));
    levels.emplace_back(std::move(name), made);
    if (!inner.ok()) {
      reached = false;
      break;
    }
    folder = std::move(inner);
    ++entered;
  }
  const bool written = reached && write_probe(folder.get(), modes);
  for (std::size_t i = levels.size(); i > 0; --i) {
    if (i <= entered) {
      platform::UniqueFd parent(::openat(folder.get(), "..", kLookInto));
      if (!parent.ok()) break;
      folder = std::move(parent);
    }
    if (levels[i - 1].second) ::unlinkat(folder.get(), levels[i - 1].first.c_str(), AT_REMOVEDIR);
  }
  return written;
}

// The system's limits on one path text and on each name in it.
std::optional<std::string> length_problem(std::string_view folder) {
  if (folder.size() >= PATH_MAX) {
    return fmt::format("This folder path is too long (more than {} bytes). Pick a shorter one.", PATH_MAX - 1);
  }
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string_view::npos) slash = folder.size();
    if (slash - start > NAME_MAX) {
      return fmt::format("A folder name in this path is too long (more than {} bytes). Pick a shorter one.", NAME_MAX);
    }
    start = slash + 1;
  }
  return std::nullopt;
}

// Where the rules look at the folder the system reaches: its real path, or, when that is longer
// than the system takes whole, the open folder's entry. None while the folder is still to be made.
std::optional<fs::path> reached_folder(const FolderChain& chain) {
  if (chain.existing != chain.real.size()) return std::nullopt;
  if (chain.real.empty()) return fs::path("/");
  if (chain.real.size() < PATH_MAX) return fs::path(chain.real);
  return fs::path(fmt::format("/proc/self/fd/{}", chain.deepest.get()));
}

// The sentence that keeps one game out of another's folder, or none. `reached` is the folder
// as the system reaches it; `state_game` the game whose install state is there, if any.
std::optional<std::string> other_game_problem(const std::string& reached, const std::optional<std::string>& state_game,
                                              const GamesAround& games) {
  const auto name_of = [](const GamesAround::Other& other) { return other.name.empty() ? other.id : other.name; };
  if (state_game && !games.game_id.empty() && *state_game != games.game_id) {
    std::string name = *state_game;
    for (const GamesAround::Other& other : games.others) {
      if (other.id == *state_game) name = name_of(other);
    }
    return fmt::format("{} is installed in this folder. Pick another one.", name);
  }
  for (const GamesAround::Other& other : games.others) {
    for (const fs::path& folder : other.folders) {
      if (folder.empty() || !folder.is_absolute()) continue;
      const std::string theirs = canonical_folder(folder).string();
      if (theirs == reached) return fmt::format("{} is installed in this folder. Pick another one.", name_of(other));
      if (folder_text::within(reached, theirs)) {
        return fmt::format("This folder is inside the install folder of {}. Pick another one.", name_of(other));
      }
      if (folder_text::within(theirs, reached)) {
        return fmt::format("This folder holds the install folder of {}. Pick another one.", name_of(other));
      }
    }
  }
  return std::nullopt;
}

// What the build writes into, relative to the install folder: its files and folders, and the
// launch executable.
std::vector<std::string> build_levels(const std::optional<fs::path>& launch_exe, const core::Manifest* build) {
  std::vector<std::string> levels;
  if (launch_exe && launch_exe->is_relative()) levels.push_back(launch_exe->string());
  if (build != nullptr) std::ranges::move(build_paths(*build), std::back_inserter(levels));
  return levels;
}

// Who is told of an entry inside the folder that is refused.
enum class Asker : std::uint8_t {
  // The player choosing a folder, who can pick another.
  Choice,
  // A job about to work in the game's folder: the entry can be moved out of it.
  Job,
};

std::string entry_refused_text(Asker asker, std::string_view folder, const InsideFindings& inside) {
  // What could not be looked at says why, and what the player can do, to either.
  if (asker == Asker::Job || inside.why == Refusal::CannotLook) {
    return refusal_text(fs::path(folder), inside, LevelUse::Writes);
  }
  const std::string& entry = *inside.refused;
  std::string shown(folder);
  while (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
  return fmt::format(
      "Other people on this computer can change {}/{} in this folder. Pick a folder of your own, for example "
      "{}/TarvoGames.",
      shown, entry, home_text());
}

InstallDirCheck check_folder(std::string_view folder_input, std::uint64_t required,
                             const std::optional<std::filesystem::path>& launch_exe, const Volumes& volumes,
                             const GamesAround& games, const core::Manifest* build, Asker asker) {
  InstallDirCheck check;
  check.required_bytes = required;
  check.room_bytes = required == 0 ? 0 : saturating_add(required, kInstallSpaceMargin);

  const std::string folder(core::trim_white_space(folder_input));
  check.path = folder;
  check.space_in_path = folder.find(' ') != std::string::npos;

  // Each later step looks at the text level by level; a text the system would refuse is
  // refused here, before any of them.
  if (auto problem = length_problem(folder)) {
    check.problem = std::move(problem);
    return check;
  }

  if (!folder.starts_with('/')) {
    check.problem = fmt::format("Choose a full folder path, like {}/TarvoGames/Mirandel.", home_text());
    return check;
  }
  // A NUL byte cannot be part of a file name: the system would see only the text before it,
  // another folder than the one stored. Such a text is looked at nowhere and fails the write test.
  const bool nameable = folder.find('\0') == std::string::npos;
  // Every rule below judges the folder the install would really go to, after every link and
  // "..": a link can lead a harmless text anywhere, and "x/.." after a link is not where the
  // text says. Without a way there, the text resolved as text stands in; the write test then
  // fails.
  const std::optional<FolderChain> chain = nameable ? follow_folder_chain(folder) : std::nullopt;
  const std::string typed = folder_text::resolve(folder);
  const std::string reached = chain ? (chain->real.empty() ? std::string("/") : chain->real) : typed;
  if (typed == "/" || reached == "/") {
    check.problem = "Choose a folder inside the drive, not the whole drive.";
    return check;
  }
  if (nameable && is_home_folder(reached)) {
    check.problem = "Choose a folder inside your home folder, not the home folder itself.";
    return check;
  }
  check.system_folder = is_system_folder(typed) || is_system_folder(reached);
  if (nameable) check.free_bytes = volumes.free_space(folder).value_or(0);

  // Looked at where the system reaches it, never by the typed text again.
  const std::optional<fs::path> there = chain ? reached_folder(*chain) : std::nullopt;
  std::optional<std::string> state_game;
  bool state_there = false;
  if (there) {
    state_there = is_plain_file(core::state_dir(*there) / "state.json");
    if (state_there) {
      if (auto state = core::read_install_state(*there); state && *state) state_game = (*state)->game_id;
    }
  }
  const bool another_games_state = state_game && !games.game_id.empty() && *state_game != games.game_id;
  const bool exe_there =
      there && launch_exe && launch_exe->is_relative() && !launch_exe->empty() && is_plain_file(*there / *launch_exe);
  check.existing_install = there && !another_games_state && (state_there || exe_there);
  if (check.existing_install) {
    check.enough_space = true;
  } else {
    check.not_empty = there && holds_entries(*there);
    check.enough_space = check.free_bytes >= check.room_bytes;
  }

  if (check.system_folder) {
    check.problem = fmt::format("The system protects this folder. Pick another one, for example {}/TarvoGames.",
                                home_text());
    return check;
  }
  if (nameable) {
    if (auto problem = other_game_problem(reached, state_game, games)) {
      check.problem = std::move(problem);
      return check;
    }
  }
  // Tested where the install will really go.
  DriveModes modes;
  check.writable = chain && write_test(*chain, modes);
  if (!check.writable) {
    check.problem = std::string(kCannotWrite);
    return check;
  }
  if (chain->others_can_change) {
    // A folder of the player's own is no way out on a drive whose mount opens every file to
    // others.
    check.problem = modes.from_mount ? drive_open_to_others_text() : others_can_change_text();
    return check;
  }
  // Said before anything is downloaded: the game would install there and never start.
  if (modes.runs != Runs::Yes) {
    check.problem = runs_nothing_text(modes.runs);
    return check;
  }
  if (there) {
    // The player's own entries that others may change pass: the job closes them before it
    // writes there.
    const InsideFindings inside =
        judge_entries_inside(chain->deepest.get(), build_levels(launch_exe, build), OpenEntries::Leave, true);
    if (inside.refused) {
      check.problem = entry_refused_text(asker, folder, inside);
      return check;
    }
  }
  if (!check.enough_space) {
    // The need the rule above applies, margin and all: the game's size alone would read as if
    // it fitted on a disk that the check refuses.
    const std::uint64_t needed = check.room_bytes;
    check.needed_bytes = needed;
    if (std::string volume = mount_point_holding(volumes, folder); !volume.empty()) check.volume = std::move(volume);
    check.problem =
        fmt::format("Not enough space: needs {}, {} free.", format_size(needed), format_free_size(check.free_bytes));
  }
  return check;
}

}  // namespace

std::string others_can_change_text() {
  return fmt::format(
      "Other people on this computer can change this folder. Pick one of your own, for example {}/TarvoGames.",
      home_text());
}

std::string drive_open_to_others_text() {
  return "Other people on this computer can change every file on the drive that holds this folder: the drive was "
         "mounted that way. Pick a folder on another drive, or mount this drive for your account alone.";
}

InstallDirCheck evaluate_install_dir(std::string_view folder, std::uint64_t required,
                                     const std::optional<std::filesystem::path>& launch_exe, const Volumes& volumes,
                                     const GamesAround& games, const core::Manifest* build) {
  return check_folder(folder, required, launch_exe, volumes, games, build, Asker::Choice);
}

std::optional<std::string> prepare_install_folder(const std::filesystem::path& folder, const Volumes& volumes,
                                                  const GamesAround& games) {
  const InstallDirCheck check = check_folder(folder.string(), 0, std::nullopt, volumes, games, nullptr, Asker::Job);
  // A write test that failed on a folder the walk below still reaches (a disk that is full or
  // read-only now) is no refusal here: the job meets the same error and tells it in the player's
  // words, with Retry. Every rule after the write test is taken again below.
  const bool only_unwritable = check.problem && !check.writable && *check.problem == kCannotWrite;
  if (check.problem && !only_unwritable) return check.problem;
  // Walked again for the levels to make: the check's own walk ended with its write test.
  std::optional<FolderChain> chain = follow_folder_chain(folder.string());
  if (!chain) return std::string(kCannotWrite);
  if (chain->others_can_change) return others_can_change_text();
  auto made = make_missing_levels(*chain);
  if (!made) return std::move(made.error());
  // The job writes into the state folder first: what of it the player left open to others is
  // closed now, and what another account put there meanwhile refused.
  const InsideFindings inside = judge_entries_inside(made->get(), {}, OpenEntries::Close, true);
  log_closed(made->get(), folder, inside.open);
  if (inside.refused) return refusal_text(folder, inside, LevelUse::Writes);
  return std::nullopt;
}

}  // namespace tarvo::launcher
