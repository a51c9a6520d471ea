// Writing chunk bytes into staged files from many threads at once, and keeping the first
// failure of a pass.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "applier/detail.hpp"
#include "tarvo/core/applier.hpp"

namespace tarvo::core {

namespace {

// Writes all of `bytes` at `offset` without moving any shared file position, so threads can
// write different parts of one file through one descriptor at once.
Result<void> write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                      const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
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

}  // namespace

Result<void> write_chunk_targets(ApplyContext& context, std::size_t chunk, std::span<const std::uint8_t> bytes) {
  for (const ChunkTarget& target : context.pending[chunk]) {
    StagedFile& file = context.files[target.file];
    std::shared_ptr<FileHandle> handle;
    {
      std::lock_guard lock(file.lock);
      if (!file.handle) {
        // The pass made the file at its full size; writing never creates or extends it. A link
        // planted here since is refused rather than written through.
        const int fd = ::open(file.staged_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return std::unexpected(CoreError::io(io_op::open, file.staged_path, platform::OsError::last()));
        file.handle = std::make_shared<FileHandle>(fd);
      }
      handle = file.handle;
    }
    if (auto written = write_at(handle->get(), bytes, target.offset, file.staged_path); !written) return written;
    // Exactly one writer sees the count reach 0: all other writes to the file have returned by
    // then, so the flush that completes the file covers them.
    if (file.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      handle.reset();
      if (context.batch == nullptr) {
        if (auto done = append_done_log(context, target.file); !done) return done;
        continue;
      }
      std::shared_ptr<FileHandle> finished;
      {
        std::lock_guard lock(file.lock);
        finished = std::move(file.handle);
      }
      context.batch->add(target.file, std::move(finished));
    }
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
