// The completion log: which staged files are complete and flushed, one path per line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "applier/detail.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/platform/accounts.hpp"

namespace tarvo::core {

namespace {

constexpr std::size_t kReadBufferSize = 8192;

// Removes a staged file whose flush failed. Its pages may still read back right from memory, so
// a later re-check would pass and a later flush on a new descriptor report success: the file
// would be logged with bytes that never reached the disk. Made anew, it is written again.
void discard_unflushed(const StagedFile& file) {
  if (::unlink(file.staged_path.c_str()) != 0 && errno != ENOENT) {
    const int fd = ::open(file.staged_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      (void)::ftruncate(fd, 0);
      ::close(fd);
    }
  }
}

// Flushes a finished file; on failure it is removed before the failure is returned.
Result<void> flush_to_disk(const StagedFile& file, std::shared_ptr<FileHandle> handle, const FileCalls& calls) {
  if (!handle) {
    // Nothing was written in this pass, but an earlier process may have written the bytes and
    // stopped before flushing them; they must be on disk before the log names the file. An
    // empty file has no bytes to lose.
    if (file.size == 0) return {};
    const int fd = ::open(file.staged_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(CoreError::io(io_op::open, file.staged_path, platform::OsError::last()));
    handle = std::make_shared<FileHandle>(fd);
  }
  if (const int err = calls.flush(handle->get()); err != 0) {
    handle.reset();
    discard_unflushed(file);
    return std::unexpected(CoreError::io(io_op::flush, file.staged_path, platform::OsError::from_errno(err)));
  }
  return {};
}

// Appends `lines` to done.log, all in one write where the system allows.
Result<void> append_lines(ApplyContext& context, std::string_view lines) {
  std::lock_guard lock(context.done_log_lock);
  std::string_view rest = lines;
  while (!rest.empty()) {
    const ssize_t n = ::write(context.done_log->get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const platform::OsError error =
          n < 0 ? platform::OsError::last() : platform::OsError::without_code("write returned 0 bytes");
      return std::unexpected(CoreError::io(io_op::write, std::string("done.log"), error));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

namespace applier_detail {

Result<void> complete_files(ApplyContext& context, std::vector<Completed>& batch) {
  std::optional<CoreError> failure;
  std::string lines;
  std::size_t logged = 0;
  for (Completed& completed : batch) {
    const StagedFile& staged = context.files[completed.file];
    if (auto flushed = flush_to_disk(staged, std::move(completed.handle), context.calls); !flushed) {
      if (!failure) failure = std::move(flushed.error());
      continue;
    }
    lines += staged.path;
    lines += '\n';
    ++logged;
  }
  if (!lines.empty()) {
    if (auto written = append_lines(context, lines); !written) return written;
    progress_add(context.progress, ProgressCounter::FilesDone, logged);
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace applier_detail

Result<void> append_done_log(ApplyContext& context, std::size_t file) {
  StagedFile& staged = context.files[file];
  std::vector<applier_detail::Completed> one(1);
  one[0].file = file;
  {
    std::lock_guard lock(staged.lock);
    one[0].handle = std::move(staged.handle);
  }
  return applier_detail::complete_files(context, one);
}

namespace applier_detail {

bool made_by_this_user(const struct stat& st, const char* path) {
  return st.st_uid == ::geteuid() && !platform::open_to_others(platform::Access::Write, st, path, ::geteuid());
}

bool made_by_this_user(int fd, const struct stat& st) {
  return made_by_this_user(st, ("/proc/self/fd/" + std::to_string(fd)).c_str());
}

DoneLog read_done_log_lines(const std::filesystem::path& path, std::uint64_t limit) {
  DoneLog log;
  // A link here was not made by the pass; its target's lines must not mark files complete.
  // O_NONBLOCK: a FIFO would otherwise wait for a writer at the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    log.whole = errno == ENOENT;
    return log;
  }
  const FileHandle closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !made_by_this_user(fd, st)) return log;
  std::uint64_t left = limit;

  // Returns false at the first line that is not UTF-8: reading stops there.
  const auto take = [&log](std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) return false;
    if (!line.empty()) log.entries.insert(line);
    line.clear();
    return true;
  };

  char buffer[kReadBufferSize];
  std::string line;
  for (;;) {
    // A file longer than any log of the build holds no more entries worth the time to read.
    if (left == 0) return log;
    const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, left)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return log;  // a read error ends the log; what came before it stands
    }
    left -= static_cast<std::uint64_t>(n);
    if (n == 0) {
      // A last line without its LF is an append that stopped part-way (a kill, a full disk):
      // its text may be the start of another path, so it names nothing.
      log.whole = line.empty();
      return log;
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    for (std::size_t lf = chunk.find('\n'); lf != std::string_view::npos; lf = chunk.find('\n')) {
      line.append(chunk.substr(0, lf));
      if (!take(line)) return log;
      chunk.remove_prefix(lf + 1);
    }
    line.append(chunk);
  }
}

std::uint64_t done_log_limit(const Manifest& manifest) {
  std::uint64_t bytes = 0;
  for (const ManifestFile& file : manifest.files) bytes += file.path.size() + 2;
  return bytes;
}

}  // namespace applier_detail

std::unordered_set<std::string> read_done_log(const std::filesystem::path& path) {
  // Without the build's manifest: no log is longer than the longest manifest it could name.
  return applier_detail::read_done_log_lines(path, kManifestDecodeLimit).entries;
}

}  // namespace tarvo::core
