// The modes of the player's entries carried onto and off a drive that keeps no modes.
#include "player_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>

#include "tarvo/platform/fd_io.hpp"

namespace tarvo::launcher {

namespace {

using platform::UniqueFd;

constexpr const char* kNoteName = "player-modes";
constexpr const char* kProbeName = "mode-test";

// What a drive without modes may give an entry it shows as `shown`: never more than a new file
// or folder of the launcher's own gets, whatever the umask.
mode_t bounded(mode_t shown, bool folder) { return shown & (folder ? 0755 : 0644); }

}  // namespace

std::optional<bool> keeps_modes(int state) {
  if (state < 0) return std::nullopt;
  // One fixed name: a probe a stop left is the next probe's.
  (void)::unlinkat(state, kProbeName, 0);
  const UniqueFd probe(::openat(state, kProbeName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!probe.ok()) return std::nullopt;
  bool kept = true;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    struct stat st {};
    if (::fchmod(probe.get(), mode) != 0 || ::fstat(probe.get(), &st) != 0 || (st.st_mode & 0777) != mode) {
      kept = false;
      break;
    }
  }
  (void)::unlinkat(state, kProbeName, 0);
  return kept;
}

std::map<std::string, mode_t, std::less<>> read_player_modes(int state) {
  std::map<std::string, mode_t, std::less<>> modes;
  if (state < 0) return modes;
  const UniqueFd note(::openat(state, kNoteName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  std::string text;
  // Another account's file names no mode of the player's.
  if (!note.ok() || ::fstat(note.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      !platform::read_all(note.get(), text)) {
    return modes;
  }
  // "mode path\0", the mode in octal; a line cut short by a stop has no ending NUL and counts not.
  for (std::size_t start = 0, end = 0; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    const std::string_view entry(text.data() + start, end - start);
    const std::size_t space = entry.find(' ');
    unsigned mode = 0;
    if (space == std::string_view::npos ||
        std::from_chars(entry.data(), entry.data() + space, mode, 8).ptr != entry.data() + space || mode > 0777) {
      continue;
    }
    modes[std::string(entry.substr(space + 1))] = static_cast<mode_t>(mode);
  }
  return modes;
}

void PlayerModes::open(int old_state, int new_state) {
  old_keeps_ = keeps_modes(old_state).value_or(true);
  if (!old_keeps_) noted_ = read_player_modes(old_state);
  new_keeps_ = keeps_modes(new_state).value_or(true);
  if (!new_keeps_ && new_state >= 0) new_state_ = UniqueFd(::fcntl(new_state, F_DUPFD_CLOEXEC, 0));
}

mode_t PlayerModes::mode_for(const std::string& path, mode_t shown, bool folder) const {
  // Permission bits only: a copy never gains set-id bits.
  if (old_keeps_) return shown & 0777;
  if (const auto it = noted_.find(path); it != noted_.end()) return it->second;
  return bounded(shown, folder);
}

void PlayerModes::note(const std::string& path, mode_t mode) {
  if (new_keeps_ || !new_state_.ok()) return;
  if (!out_.ok()) {
    out_ = UniqueFd(
        ::openat(new_state_.get(), kNoteName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  // One write for the whole entry, so that a stop leaves at most its last entry cut short.
  if (out_.ok()) {
    (void)platform::write_all(out_.get(), fmt::format("{:o} {}", mode & 0777, path) + std::string(1, '\0'));
  }
}

}  // namespace tarvo::launcher
