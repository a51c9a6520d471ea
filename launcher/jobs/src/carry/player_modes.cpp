// The modes of the player's entries carried onto and off a drive that keeps no modes.
#include "player_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <climits>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/keeps_modes.hpp"

namespace tarvo::launcher {

namespace {

using platform::UniqueFd;

constexpr const char* kNoteName = "player-modes";
constexpr std::string_view kProbePrefix = "mode-test-";
// The note holds one entry per entry of the player's carried onto the drive; what lies past
// this many bytes (a note planted there, or grown by carries of a huge folder) names no mode,
// and those entries get what an unnoted one gets.
constexpr std::size_t kNoteLimit = std::size_t{16} << 20;
// The longest entry the launcher writes: its mode, a blank, and a path the system would take.
constexpr std::size_t kLongestEntry = 8 + PATH_MAX;
constexpr std::size_t kReadBlock = std::size_t{64} << 10;

// What a drive without modes may give an entry it shows as `shown`: never more than a new file
// or folder of the launcher's own gets, whatever the umask.
mode_t bounded(mode_t shown, bool folder) { return shown & (folder ? 0755 : 0644); }

// A noted mode is the player's word only as far as the note is: never open to others' writes
// nor carrying set-id bits, whoever could write the note. What the player made executable stays
// so.
mode_t noted_bounded(mode_t noted) { return noted & 0755; }

// One entry "mode path" of the note into `modes`; one that does not read so is skipped.
void read_entry(std::string_view entry, std::map<std::string, mode_t, std::less<>>& modes) {
  const std::size_t space = entry.find(' ');
  unsigned mode = 0;
  if (space == std::string_view::npos || space == 0 ||
      std::from_chars(entry.data(), entry.data() + space, mode, 8).ptr != entry.data() + space || mode > 0777) {
    return;
  }
  modes.insert_or_assign(std::string(entry.substr(space + 1)), noted_bounded(static_cast<mode_t>(mode)));
}

}  // namespace

std::optional<bool> keeps_modes(int state) {
  // A drive mounted read-only is no drive the carry notes modes for.
  struct statvfs drive {};
  if (state >= 0 && ::fstatvfs(state, &drive) == 0 && (drive.f_flag & ST_RDONLY) != 0) return std::nullopt;
  return platform::folder_keeps_modes(state, kProbePrefix);
}

std::map<std::string, mode_t, std::less<>> read_player_modes(int state) {
  std::map<std::string, mode_t, std::less<>> modes;
  if (state < 0) return modes;
  const UniqueFd note(::openat(state, kNoteName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // Another account's file names no mode of the player's: on a drive mounted for another
  // account every file shows that account as its owner.
  if (!note.ok() || ::fstat(note.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return modes;
  // "mode path\0", the mode in octal; an entry cut short by a stop has no ending NUL and counts
  // not. Read a block at a time: only the entry being read is held, never the whole note.
  std::string entry;
  bool too_long = false;
  std::vector<char> block(kReadBlock);
  for (std::size_t taken = 0; taken < kNoteLimit;) {
    ssize_t got = 0;
    do {
      got = ::read(note.get(), block.data(), std::min(block.size(), kNoteLimit - taken));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) break;
    taken += static_cast<std::size_t>(got);
    std::string_view rest(block.data(), static_cast<std::size_t>(got));
    for (std::size_t end = 0; (end = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      if (!too_long) {
        if (entry.empty()) {
          read_entry(rest.substr(0, end), modes);
        } else {
          entry.append(rest.substr(0, end));
          read_entry(entry, modes);
        }
      }
      entry.clear();
      too_long = false;
    }
    // An entry longer than any the launcher writes is skipped to its end, not gathered.
    if (!too_long && entry.size() + rest.size() > kLongestEntry) {
      too_long = true;
      entry.clear();
    }
    if (!too_long) entry.append(rest);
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
  // Bounded as it was read.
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
