// Making each staged file ready before any chunk is written into it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "applier/detail.hpp"
#include "tarvo/core/fsutil.hpp"

namespace tarvo::core::applier_detail {

Result<void> set_staged_length(int fd, std::uint64_t length, std::uint64_t size, const std::filesystem::path& path) {
  const auto fail = [&](int err) -> Result<void> {
    return std::unexpected(CoreError::io(io_op::allocate, path, platform::OsError::from_errno(err)));
  };
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(EFBIG);
  const auto end = static_cast<off_t>(size);
  if (length > size && ::ftruncate(fd, end) != 0) return fail(errno);
  if (size == 0) return {};
  // Real blocks, so the free-space check before the pass stays true while chunks arrive.
  const int err = ::posix_fallocate(fd, 0, end);
  if (err == 0) return {};
  if (err != EOPNOTSUPP && err != ENOSYS && err != EINVAL) return fail(err);
  if (::ftruncate(fd, end) != 0) return fail(errno);
  return {};
}

Result<StagedState> prepare_staged_file(const StagedFile& file, const std::unordered_set<std::string>& done) {
  const std::filesystem::path& path = file.staged_path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode) && made_by_this_user(st, path.c_str())) {
      const auto length = static_cast<std::uint64_t>(st.st_size);
      if (length == file.size && !done.empty() && done.contains(file.path)) return StagedState::Complete;
      // A file without chunks has nothing the re-check could verify or rewrite, so stale bytes
      // in it would survive; it is made again instead.
      if (file.size != 0 || length == 0) return StagedState::Partial;
    } else if (!S_ISDIR(st.st_mode)) {
      // A link (or any special entry), or a file another account owns or may write, was not made
      // by the pass: it is replaced, never written through or trusted. Whoever could write it
      // may hold it open still, so it gets a new inode rather than a new mode. A folder stays and
      // makes the creation below fail.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(CoreError::io(io_op::create, path, platform::OsError::last()));
      }
    }
  }
  if (path.has_parent_path()) {
    // Flushed in its parent before the journal renames files out of it.
    if (auto made = create_folder_durable(path.parent_path()); !made) return std::unexpected(std::move(made.error()));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kStagedFileMode);
  if (fd < 0) return std::unexpected(CoreError::io(io_op::create, path, platform::OsError::last()));
  const FileHandle closer(fd);
  // The player's alone whatever the umask, and whatever an old file of the same name had.
  if (::fchmod(fd, kStagedFileMode) != 0 || ::fstat(fd, &st) != 0) {
    return std::unexpected(CoreError::io(io_op::create, path, platform::OsError::last()));
  }
  if (!made_by_this_user(fd, st)) {
    return std::unexpected(CoreError::io(io_op::create, path, platform::OsError::from_errno(EPERM)));
  }
  if (auto sized = set_staged_length(fd, 0, file.size, path); !sized) return std::unexpected(std::move(sized.error()));
  return StagedState::Created;
}

}  // namespace tarvo::core::applier_detail
