#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <limits>
#include <vector>

#include "folder_control.hpp"
#include "folder_text.hpp"
#include "tarvo/launcher/install_dir/folder_relations.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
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

// The home folder itself, however written or linked: what a move would rename whole.
bool is_home_folder(const std::string& folder) {
  const auto home = platform::home_dir();
  if (!home || home_text().empty()) return false;
  return folder_text::resolve(folder) == folder_text::resolve(home_text()) || same_folder(fs::path(folder), *home);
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

// The folder levels of `folder` from the root down ("/a", "/a/b", ...), empty and "." parts
// dropped. ".." stays: the kernel resolves it, after any link before it.
std::vector<fs::path> levels_of(std::string_view folder) {
  std::vector<fs::path> levels;
  std::string level;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string_view::npos) slash = folder.size();
    const std::string_view part = folder.substr(start, slash - start);
    if (!part.empty() && part != ".") {
      level += '/';
      level += part;
      levels.emplace_back(level);
    }
    start = slash + 1;
  }
  return levels;
}

bool write_probe(const fs::path& folder) {
  const fs::path probe = folder / fmt::format(".tarvo-write-test-{}", ::getpid());
  // Never through a link: one planted there would have the launcher write wherever it points.
  platform::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.ok()) return false;
  constexpr std::string_view kContent = "ok";
  bool written = ::write(fd.get(), kContent.data(), kContent.size()) == static_cast<ssize_t>(kContent.size());
  written = fd.close() == 0 && written;
  ::unlink(probe.c_str());
  return written;
}

// Creates the folder and its missing parents, writes the probe file, and takes everything it
// made away again.
bool write_test(std::string_view folder) {
  const std::vector<fs::path> levels = levels_of(folder);
  // The deepest level that exists; anything at that name counts. When none below "/" does, the
  // root is that level and every listed level is made.
  std::size_t existing = levels.size();
  while (existing > 0) {
    struct stat st {};
    if (::lstat(levels[existing - 1].c_str(), &st) == 0) break;
    --existing;
  }
  std::vector<fs::path> made;
  bool created = true;
  for (std::size_t i = existing; i < levels.size(); ++i) {
    if (::mkdir(levels[i].c_str(), 0777) != 0) {
      // Someone else made it in between: it is there, but it is not ours to remove.
      if (errno != EEXIST) {
        created = false;
        break;
      }
      continue;
    }
    made.push_back(levels[i]);
  }
  const bool written = created && write_probe(levels.empty() ? fs::path("/") : levels.back());
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
  return written;
}

}  // namespace

InstallDirCheck evaluate_install_dir(std::string_view folder_input, std::uint64_t required,
                                     const std::optional<std::filesystem::path>& launch_exe, const Volumes& volumes) {
  InstallDirCheck check;
  check.required_bytes = required;

  const std::string folder(core::trim_white_space(folder_input));
  check.path = folder;
  check.space_in_path = folder.find(' ') != std::string::npos;

  if (!folder.starts_with('/')) {
    check.problem = fmt::format("Choose a full folder path, like {}/TarvoGames/Mirandel.", home_text());
    return check;
  }
  if (folder_text::resolve(folder) == "/") {
    check.problem = "Choose a folder inside the drive, not the whole drive.";
    return check;
  }
  if (folder.find('\0') == std::string::npos && is_home_folder(folder)) {
    check.problem = "Choose a folder inside your home folder, not the home folder itself.";
    return check;
  }
  check.system_folder = is_system_folder(folder);
  // A NUL byte cannot be part of a file name: the system would see only the text before it,
  // another folder than the one stored. Such a text is looked at nowhere and fails the write test.
  const bool nameable = folder.find('\0') == std::string::npos;
  if (nameable) check.free_bytes = volumes.free_space(folder).value_or(0);

  const fs::path folder_path(folder);
  check.existing_install = nameable && (is_plain_file(core::state_dir(folder_path) / "state.json") ||
                                        (launch_exe && launch_exe->is_relative() && !launch_exe->empty() &&
                                         is_plain_file(folder_path / *launch_exe)));
  if (check.existing_install) {
    check.enough_space = true;
  } else {
    check.not_empty = nameable && holds_entries(folder_path);
    check.enough_space = required == 0 || check.free_bytes >= saturating_add(required, kInstallSpaceMargin);
  }

  if (check.system_folder) {
    check.problem = fmt::format("The system protects this folder. Pick another one, for example {}/TarvoGames.",
                                home_text());
    return check;
  }
  check.writable = nameable && write_test(folder);
  if (!check.writable) {
    check.problem = "The launcher can't write to this folder. Pick another one.";
    return check;
  }
  if (others_can_change_folder(folder)) {
    check.problem = fmt::format(
        "Other people on this computer can change this folder. Pick one of your own, for example {}/TarvoGames.",
        home_text());
    return check;
  }
  if (!check.enough_space) {
    check.problem = fmt::format("Not enough space: needs {}, {} free.", format_size(required),
                                format_size(check.free_bytes));
  }
  return check;
}

}  // namespace tarvo::launcher
