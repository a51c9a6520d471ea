/*
 * Hashes one game file according to the check the plan chose. Unchanged and Rebuild are answered
 * without reading. Verify streams the whole file through BLAKE3 and compares it with the manifest
 * hash; any other check runs the file through the content-defined chunker, hashing each chunk and,
 * through the consumed callback, the whole file. Both reading paths check for cancellation as they
 * go and add the bytes read to the CheckDone counter. A failure other than cancellation is logged
 * and reported as not intact, so the file is rebuilt instead of failing the pass.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "tarvo/core/chunker.hpp"
#include "tarvo/core/hash.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kTarget = "tarvo_core::planner";
// Verify reads 1 MiB at a time into a single heap buffer.
constexpr std::size_t kVerifyReadSize = 1048576;


// The file was a regular one when the plan looked; what stands there now is checked again on the
// open descriptor, opened without waiting, so a FIFO put there meanwhile cannot hold the pass.
Result<int> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(CoreError::io(io_op::open, path, platform::OsError::last()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(CoreError::io(io_op::open, path, platform::OsError::without_code("not a regular file")));
  }
  // Each file is read once, front to back.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

Result<FileHashResult> verify(const ManifestFile& file, const std::filesystem::path& path, const HashPassInputs& in) {
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const platform::UniqueFd fd(*opened);
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kVerifyReadSize]);
  Blake3Hasher hasher;
  for (;;) {
    // Checked before every read, so a cancelled pass stops after at most one more read.
    if (in.stop.cancelled()) return std::unexpected(CoreError::cancelled());
    const ssize_t n = ::read(fd.get(), buffer.get(), kVerifyReadSize);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::io(io_op::read, path, platform::OsError::last()));
    }
    hasher.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(n)));
    progress_add(in.progress, ProgressCounter::CheckDone, static_cast<std::uint64_t>(n));
  }
  // Verify never reports chunks; a mismatch means the whole file gets rebuilt.
  return FileHashResult{hasher.finalize() == file.hash, {}};
}

Result<FileHashResult> scan(const ManifestFile& file, const std::filesystem::path& path, const HashPassInputs& in) {
  const Chunking& chunking = in.manifest.chunking;
  // A loaded manifest always passes; this keeps the chunker inside its limits for any other.
  if (!chunking_accepted(chunking)) {
    return std::unexpected(
        CoreError::invalid_data(fmt::format("unsupported chunking settings {}", chunking_debug_text(chunking))));
  }
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const platform::UniqueFd fd(*opened);
  Blake3Hasher whole;
  StreamChunker chunker(FastCdc(chunking), read_from_fd(fd.get()),
                        [&whole](std::span<const std::uint8_t> bytes) { whole.update(bytes); });
  FileHashResult result;
  for (;;) {
    auto next = chunker.next();
    // Cancellation is tested before the read error, so a failed read during a cancelled pass
    // reports Cancelled, which hash_file_chunks passes on instead of turning it into a rebuild.
    if (next && !next->has_value()) break;  // end of the file
    if (in.stop.cancelled()) return std::unexpected(CoreError::cancelled());
    if (!next) return std::unexpected(CoreError::io(io_op::read, path, std::move(next.error())));
    const StreamChunk& chunk = **next;
    // Each chunk is recorded by its BLAKE3 hash and its offset in the file.
    result.found.push_back(FoundChunk{blake3(chunk.bytes), chunk.offset});
    progress_add(in.progress, ProgressCounter::CheckDone, chunk.bytes.size());
  }
  // The whole-file hash is only complete here: next() hands the last consumed bytes to the
  // callback only when it reports the end.
  result.intact = whole.finalize() == file.hash;
  // An intact file's chunks are in the target build anyway.
  if (result.intact) result.found.clear();
  return result;
}

}  // namespace

Result<FileHashResult> hash_file_chunks(const ManifestFile& file, FileCheck check, const HashPassInputs& inputs) {
  if (check == FileCheck::Unchanged) return FileHashResult{true, {}};
  if (check == FileCheck::Rebuild) return FileHashResult{false, {}};
  const std::filesystem::path path = join_relative_path(inputs.game_folder, file.path);
  auto result = check == FileCheck::Verify ? verify(file, path, inputs) : scan(file, path, inputs);
  // Only success and cancellation reach the caller; every other error becomes a rebuild.
  if (result || result.error().is(ErrorKind::Cancelled)) return result;
  log::warn(kTarget, "could not read {}: {}; it will be rebuilt", file.path, result.error().display());
  return FileHashResult{false, {}};
}

}  // namespace tarvo::core
