// Writing chunk bytes into staged files from many threads at once, and keeping the first
// failure of a pass.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "applier/detail.hpp"
#include "tarvo/core/applier.hpp"

namespace tarvo::core {

namespace {

// How many bytes other workers may leave with a file's writer before they wait for it: a
// worker that finds the file busy copies its chunk here and goes on downloading, so the bound
// keeps a slow disk from filling memory with copies. A file is busy only while a worker writes
// it, so a pass holds at most its worker count times this much in copies.
constexpr std::uint64_t kQueuedBytesPerFile = 4ull << 20;

// Writes all of `bytes` at `offset` without moving any shared file position.
Result<void> write_at(const FileCalls& calls, int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                      const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = calls.write_at(fd, bytes, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::io(io_op::write, path, platform::OsError::last()));
    }
    if (n == 0) {
      return std::unexpected(
          CoreError::io(io_op::write, path, platform::OsError::without_code("write returned 0 bytes")));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Hands a finished file on: to the batch's thread, or completed here when the pass has none.
Result<void> complete(ApplyContext& context, std::size_t index) {
  StagedFile& file = context.files[index];
  {
    std::lock_guard lock(file.lock);
    if (std::exchange(file.kept_open, false)) context.kept_open.fetch_sub(1, std::memory_order_relaxed);
  }
  if (context.batch == nullptr) return append_done_log(context, index);
  std::shared_ptr<FileHandle> finished;
  {
    std::lock_guard lock(file.lock);
    finished = std::move(file.handle);
  }
  context.batch->add(index, std::move(finished));
  return {};
}

// Whether a file whose writer stops before its last chunk stays open for the next one. Only a
// few do: the pass holds a bounded number of files open however many have chunks still to come,
// and a file closed here is opened again when its next chunk lands. Under the file's lock.
void keep_or_close(ApplyContext& context, StagedFile& file) {
  if (file.kept_open || !file.handle) return;
  std::size_t kept = context.kept_open.load(std::memory_order_relaxed);
  while (kept < ApplyContext::kKeptOpen) {
    if (context.kept_open.compare_exchange_weak(kept, kept + 1, std::memory_order_relaxed)) {
      file.kept_open = true;
      return;
    }
  }
  file.handle.reset();
}

// Writes one target of a chunk. A file has one writer at a time: a worker that finds another
// writing leaves a copy of its bytes with it and returns at once; the writer writes them after
// its own, until none are left. Positioned writes of one file would only queue on the file's
// lock in the kernel, holding up their workers' next downloads. The writer also counts every
// write it makes, so it is the one that sees the file's count reach 0 and completes it.
Result<void> write_target(ApplyContext& context, const ChunkTarget& target, std::span<const std::uint8_t> bytes) {
  StagedFile& file = context.files[target.file];
  std::shared_ptr<FileHandle> handle;
  {
    std::unique_lock lock(file.lock);
    if (!file.handle) {
      // The pass made the file at its full size; writing never creates or extends it. A link
      // planted here since is refused rather than written through.
      const int fd = ::open(file.staged_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return std::unexpected(CoreError::io(io_op::open, file.staged_path, platform::OsError::last()));
      file.handle = std::make_shared<FileHandle>(fd);
    }
    file.room.wait(lock, [&file] { return !file.writing || file.queued_bytes < kQueuedBytesPerFile; });
    if (file.writing) {
      file.queued.push_back({target.offset, Bytes(bytes.begin(), bytes.end())});
      file.queued_bytes += bytes.size();
      return {};
    }
    file.writing = true;
    handle = file.handle;
  }

  bool finished = false;
  const auto write_one = [&](std::span<const std::uint8_t> data, std::uint64_t offset) -> Result<void> {
    if (auto written = write_at(context.calls, handle->get(), data, offset, file.staged_path); !written) {
      return written;
    }
    if (file.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) finished = true;
    return {};
  };
  Result<void> outcome = write_one(bytes, target.offset);
  std::vector<StagedFile::QueuedWrite> taken;
  for (;;) {
    {
      std::lock_guard lock(file.lock);
      taken.clear();
      // After a failure the pass stops; the bytes left here are dropped with it, and the file,
      // never counted down to 0, is not completed.
      if (outcome) taken.swap(file.queued);
      file.queued.clear();
      file.queued_bytes = 0;
      if (taken.empty()) {
        file.writing = false;
        if (!finished) keep_or_close(context, file);
      }
    }
    file.room.notify_all();
    if (taken.empty()) break;
    for (const auto& queued : taken) {
      if (outcome) outcome = write_one(queued.bytes, queued.offset);
    }
  }
  handle.reset();
  if (!outcome) return outcome;
  // Every other write of the file was made by this writer before it counted the last one, so
  // the flush that completes the file covers them.
  if (finished) return complete(context, target.file);
  return {};
}

}  // namespace

Result<void> write_chunk_targets(ApplyContext& context, std::size_t chunk, std::span<const std::uint8_t> bytes) {
  for (const ChunkTarget& target : context.pending[chunk]) {
    if (auto written = write_target(context, target, bytes); !written) return written;
  }
  return {};
}

void record_apply_failure(ApplyContext& context, CoreError error) {
  std::lock_guard lock(context.failure_lock);
  if (!context.failure || (context.failure->is(ErrorKind::Cancelled) && !error.is(ErrorKind::Cancelled))) {
    context.failure = std::move(error);
  }
  context.stop.cancel();
}

}  // namespace tarvo::core
