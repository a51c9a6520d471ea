// Re-checking partly written staged files chunk by chunk, so a resumed pass rewrites only the
// chunks that are missing or wrong.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "applier/detail.hpp"
#include "tarvo/core/digest.hpp"

namespace tarvo::core::applier_detail {

// Loops because pread may return fewer bytes than asked, moving both the span and the offset by
// each partial count; EINTR retries the same offset. A return of 0 (end of file) fails like an
// error, so a chunk reaching past the file end counts as unreadable, not short.
bool read_exactly(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  while (!buffer.empty()) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer = buffer.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The first error wins: later calls leave failure as it is and only set the flag again. Workers
// read failed without taking the lock to stop early.
void Recheck::fail(CoreError error) {
  std::lock_guard guard(lock);
  if (!failure) failure = std::move(error);
  failed.store(true, std::memory_order_release);
}

// Returns, in input order, the pairs whose bytes at the target offset hash to the chunk id; the
// pairs left out are the ones to write again. Bytes that cannot be read make a pair wrong, not an
// error.
Result<std::vector<CheckPair>> verify_staged_file(const StagedFile& file, const std::vector<CheckPair>& checks,
                                                  const UpdatePlan& plan, Recheck& recheck) {
  std::vector<CheckPair> right;
  // Another worker has already failed, so this file is not opened and nothing counts as right.
  if (recheck.failed.load(std::memory_order_acquire)) return right;
  const std::filesystem::path& path = file.staged_path;
  // O_NOFOLLOW refuses a symbolic link at the staged path; O_RDWR is needed because the length may
  // be changed below.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(CoreError::io(io_op::open, path, platform::OsError::last()));
  const FileHandle closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(CoreError::io(io_op::inspect, path, platform::OsError::last()));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length != file.size) {
    // Before any chunk is read: bytes past a cut end read as zeros and are rewritten.
    if (auto sized = set_staged_length(fd, length, file.size, path); !sized) {
      return std::unexpected(std::move(sized.error()));
    }
  }
  const Manifest& manifest = *plan.manifest;
  Bytes buffer;
  for (const CheckPair& pair : checks) {
    // Checked once per pair, so a long file stops between chunks; the pairs found right so far are
    // dropped with the cancel.
    if (recheck.job_stop.cancelled()) return std::unexpected(CoreError::cancelled());
    const PlannedChunk& planned = plan.planned[pair.chunk];
    const ManifestChunk& chunk = manifest.chunks[planned.chunk];
    const ChunkTarget& target = planned.targets[pair.target];
    // One buffer serves the whole file, growing to the largest chunk seen; the span always covers
    // exactly chunk.size bytes.
    if (buffer.size() < chunk.size) buffer.resize(chunk.size);
    const std::span<std::uint8_t> bytes(buffer.data(), chunk.size);
    if (read_exactly(fd, bytes, target.offset) && blake3(bytes) == chunk.id) right.push_back(pair);
    // Counted whether or not the chunk matched, so CheckDone reaches the sum from
    // check_total_bytes.
    progress_add(recheck.progress, ProgressCounter::CheckDone, chunk.size);
  }
  return right;
}

// Sums the same chunk sizes that verify_staged_file adds to CheckDone, over every pair in every
// list; a chunk listed twice counts twice.
std::uint64_t check_total_bytes(const std::vector<std::vector<CheckPair>>& checks, const UpdatePlan& plan) {
  std::uint64_t total = 0;
  for (const auto& list : checks) {
    for (const CheckPair& pair : list) total += plan.manifest->chunks[plan.planned[pair.chunk].chunk].size;
  }
  return total;
}

}  // namespace tarvo::core::applier_detail
