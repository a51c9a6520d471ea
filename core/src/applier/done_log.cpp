// The completion log: which staged files are complete and flushed, one path per line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/core/applier.hpp"
#include "tarvo/core/util.hpp"

namespace tarvo::core {

namespace {

constexpr std::size_t kReadBufferSize = 8192;

Result<void> flush_to_disk(const StagedFile& file, std::shared_ptr<FileHandle> handle) {
  if (!handle) {
    // Nothing was written in this pass, but an earlier process may have written the bytes and
    // stopped before flushing them; they must be on disk before the log names the file. An
    // empty file has no bytes to lose.
    if (file.size == 0) return {};
    const int fd = ::open(file.staged_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(CoreError::io(io_op::open, file.staged_path, platform::OsError::last()));
    handle = std::make_shared<FileHandle>(fd);
  }
  if (::fsync(handle->get()) != 0) {
    return std::unexpected(CoreError::io(io_op::flush, file.staged_path, platform::OsError::last()));
  }
  return {};
}

}  // namespace

Result<void> append_done_log(ApplyContext& context, std::size_t file) {
  StagedFile& staged = context.files[file];
  std::shared_ptr<FileHandle> handle;
  {
    std::lock_guard lock(staged.lock);
    handle = std::move(staged.handle);
  }
  if (auto flushed = flush_to_disk(staged, std::move(handle)); !flushed) return flushed;

  std::lock_guard lock(context.done_log_lock);
  std::string line = staged.path;
  line += '\n';
  std::string_view rest = line;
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
  progress_add(context.progress, ProgressCounter::FilesDone, 1);
  return {};
}

std::unordered_set<std::string> read_done_log(const std::filesystem::path& path) {
  std::unordered_set<std::string> entries;
  // A link here was not made by the pass; its target's lines must not mark files complete.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return entries;
  const FileHandle closer(fd);

  // Returns false at the first line that is not UTF-8: reading stops there.
  const auto take = [&entries](std::string& line, bool ended_by_lf) {
    if (ended_by_lf && !line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) return false;
    if (!line.empty()) entries.insert(line);
    line.clear();
    return true;
  };

  char buffer[kReadBufferSize];
  std::string line;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return entries;  // a read error ends the log; what came before it stands
    }
    if (n == 0) {
      // A stop of the process can leave the last entry without its LF; it is still whole.
      if (!line.empty()) take(line, false);
      return entries;
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    for (std::size_t lf = chunk.find('\n'); lf != std::string_view::npos; lf = chunk.find('\n')) {
      line.append(chunk.substr(0, lf));
      if (!take(line, true)) return entries;
      chunk.remove_prefix(lf + 1);
    }
    line.append(chunk);
  }
}

}  // namespace tarvo::core
