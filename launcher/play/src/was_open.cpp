// The build's files once open to others: recorded, and made sure of before a start.
#include "was_open.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <unordered_map>

#include "tarvo/core/digest.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/launcher/jobs/folder_use.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// Read at a time when a file's content is checked.
constexpr std::size_t kReadSize = 1 << 20;

// Whether some process holds the regular file open at `fd` (read-only) open for writing: the
// system grants no read lease while one does. The lease is let go at once: nobody else may open
// the file for writing once it is closed, and a break of it by the player's own process in the
// meantime raises a signal whose default is to be ignored, never the one that ends the launcher.
// None when the system cannot tell (a drive that grants no leases).
std::optional<bool> held_for_writing(int fd, int& error) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    error = errno;
    if (error == EAGAIN) return true;
    return std::nullopt;
  }
  (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
  return false;
}

// Whether the file open at `fd` holds what `file` says: its size, and its digest.
bool as_the_manifest_says(int fd, const core::ManifestFile& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != file.size) {
    return false;
  }
  core::Blake3Hasher hasher;
  std::vector<std::uint8_t> buffer(kReadSize);
  std::uint64_t read = 0;
  while (read < file.size) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(read));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    read += static_cast<std::uint64_t>(got);
  }
  return read == file.size && hasher.finalize() == file.hash;
}

// The game's folder as the player named it, without a trailing "/".
std::string shown_folder(const std::filesystem::path& folder) {
  std::string shown = folder.string();
  while (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
  return shown;
}

std::string shown(const std::filesystem::path& folder, const std::string& path) {
  return shown_folder(folder) + "/" + path;
}

}  // namespace

bool change_was_open(const std::filesystem::path& folder, const std::vector<std::string>& add,
                     const std::vector<std::string>& drop) {
  if (add.empty() && drop.empty()) return true;
  const auto failed = [&](const std::string& why) {
    core::log::warn(kTarget, "could not note in {} which of the game's files were open to other people: {}",
                    shown_folder(folder), why);
    return false;
  };
  // A job of this launcher's, or another process, is inside: its commit may write the state.
  const auto use = use_game_folder(folder, FolderUser::Short);
  if (!use) return failed(use.error().error ? use.error().error->display() : std::string("a job is under way"));
  auto state = core::read_install_state(folder);
  if (!state) return failed(state.error().display());
  // No state: the next job verifies every file anyway, and this start looks at each one itself.
  if (!*state) return true;
  std::set<std::string> record((*state)->was_open.begin(), (*state)->was_open.end());
  bool changed = false;
  for (const std::string& path : add) changed |= record.insert(path).second;
  for (const std::string& path : drop) changed |= record.erase(path) > 0;
  if (!changed) return true;
  (*state)->was_open.assign(record.begin(), record.end());
  if (auto written = core::write_install_state_only(folder, **state); !written) {
    return failed(written.error().display());
  }
  return true;
}

WasOpenCheck check_was_open(const std::filesystem::path& folder, int folder_fd, const core::Manifest& build,
                            const std::vector<std::string>& paths) {
  WasOpenCheck check;
  if (paths.empty()) return check;
  std::unordered_map<std::string_view, const core::ManifestFile*> files;
  for (const core::ManifestFile& file : build.files) files.emplace(file.path, &file);
  for (const std::string& path : paths) {
    const auto file = files.find(path);
    // No file of this build: what the record names is nothing that runs.
    if (file == files.end()) {
      check.verified.push_back(path);
      continue;
    }
    const platform::UniqueFd fd(::openat(folder_fd, path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
      core::log::warn(kTarget, "{} was open to other people and cannot be opened now: {}", path,
                      platform::OsError::last().text());
      ++check.changed;
      continue;
    }
    int error = 0;
    const std::optional<bool> held = held_for_writing(fd.get(), error);
    if (!held) {
      core::log::warn(kTarget, "{} was open to other people, and the system cannot tell who holds it open: {}", path,
                      platform::OsError::from_errno(error).text());
      check.refusal = fmt::format(
          "{} was open to other people on this computer, and the launcher cannot make sure that no other program "
          "still holds it open for writing. Run Verify & repair, which puts a fresh copy of it in place, then try "
          "again.",
          shown(folder, path));
      return check;
    }
    if (*held) {
      core::log::warn(kTarget, "{} was open to other people and is still open for writing in another program", path);
      check.refusal = fmt::format(
          "Another program still holds {} open for writing. It was open to other people on this computer, so they "
          "could change it while the game runs. Close that program, or restart the computer, then try again; Verify "
          "& repair also puts a fresh copy of it in place.",
          shown(folder, path));
      return check;
    }
    if (as_the_manifest_says(fd.get(), *file->second)) {
      check.verified.push_back(path);
    } else {
      core::log::warn(kTarget, "{} was open to other people and is not as the build has it", path);
      ++check.changed;
    }
  }
  return check;
}

}  // namespace tarvo::launcher
