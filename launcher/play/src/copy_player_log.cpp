// copy_player_log: the end of the game's log, kept with its run in bounded memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include "tarvo/core/error.hpp"
#include "tarvo/launcher/play/player_log.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

using platform::UniqueFd;

constexpr std::string_view kCopyName = "Player.log";
// One read of the log at a time; also the unit in which zero bytes are left as holes.
constexpr std::size_t kBlock = 64 * 1024;

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

bool write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Where the kept part of a log of `size` bytes starts, and the note that goes before it: the
// two together fill kKeptPlayerLogBytes. The note's length depends on the number it holds, so
// the start is settled once it no longer moves.
struct Cut {
  std::uint64_t from = 0;
  std::string note;
};

Cut cut_for(std::uint64_t size) {
  Cut cut;
  if (size <= kKeptPlayerLogBytes) return cut;
  for (int round = 0; round < 4; ++round) {
    const std::uint64_t from = size - (kKeptPlayerLogBytes - cut.note.size());
    if (from == cut.from && !cut.note.empty()) break;
    cut.from = from;
    cut.note = player_log_cut_note(from);
  }
  return cut;
}

// Copies the bytes [from, end) of `in` to `out` at `at` onwards, one block at a time. Only the
// log's data regions are read (SEEK_DATA and SEEK_HOLE; a file system that cannot tell shows
// all of it as data), and a block of zero bytes is not written, so it stays a hole. The copy's
// length is set at the end, which keeps a hole at its end too. A log that shrank meanwhile is
// copied as far as it goes.
bool copy_range(int in, std::uint64_t from, std::uint64_t end, int out, std::uint64_t at) {
  std::array<std::uint8_t, kBlock> block;
  std::uint64_t pos = from;
  while (pos < end) {
    off_t data = ::lseek(in, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole from here on
      return false;
    }
    if (static_cast<std::uint64_t>(data) >= end) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    const std::uint64_t stop = hole < 0 ? end : std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end);
    for (std::uint64_t next = static_cast<std::uint64_t>(data); next < stop;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, stop - next));
      const ssize_t got = ::pread(in, block.data(), want, static_cast<off_t>(next));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) {
        end = next;
        break;
      }
      const std::span<const std::uint8_t> bytes(block.data(), static_cast<std::size_t>(got));
      if (!all_zero(bytes) && !write_at(out, bytes, at + (next - from))) return false;
      next += static_cast<std::uint64_t>(got);
    }
    pos = stop;
  }
  return ::ftruncate(out, static_cast<off_t>(at + (end - from))) == 0;
}

}  // namespace

std::string player_log_cut_note(std::uint64_t left_out) {
  return fmt::format("[the first {} bytes of this log were left out]\n", left_out);
}

bool copy_player_log(const std::filesystem::path& log, const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The check and the read go through one descriptor opened without following a link, so a link
  // put in its place between the look and the open is never read through; non-blocking, so a
  // pipe swapped in after the look cannot stall the exit.
  const UniqueFd in(::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  if (!core::create_private_folder(folder)) return false;
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return false;
  // Named as write_file_replace names its temporary files, so a start clears one that a killed
  // launcher left. One left by an earlier process of this id is removed, not reused: whoever
  // opened it then could still hold it open.
  const std::string temp = fmt::format("{}.tmp{}", kCopyName, ::getpid());
  if (struct stat old {}; ::fstatat(dir.get(), temp.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    (void)::unlinkat(dir.get(), temp.c_str(), 0);
  }
  UniqueFd out(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const Cut cut = cut_for(size);
  const std::span note(reinterpret_cast<const std::uint8_t*>(cut.note.data()), cut.note.size());
  // Set, not left to the umask.
  const bool copied = ::fchmod(out.get(), 0600) == 0 && write_at(out.get(), note, 0) &&
                      copy_range(in.get(), cut.from, size, out.get(), note.size()) && ::fsync(out.get()) == 0;
  out.reset();
  if (!copied || ::renameat(dir.get(), temp.c_str(), dir.get(), std::string(kCopyName).c_str()) != 0) {
    (void)::unlinkat(dir.get(), temp.c_str(), 0);
    return false;
  }
  (void)::fsync(dir.get());
  return true;
}

}  // namespace tarvo::launcher
