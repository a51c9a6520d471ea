#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "body_limits.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core {

namespace {
// Reads between two looks at the cancel flag.
constexpr std::uint64_t kReadBlock = 4 * 1024 * 1024;

ssize_t read_some(int fd, std::uint8_t* into, std::size_t length) {
  for (;;) {
    const ssize_t n = ::read(fd, into, length);
    if (n >= 0 || errno != EINTR) return n;
  }
}
}  // namespace

Result<void> check_remote_path(std::string_view path) {
  bool bad = path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos;
  std::size_t start = 0;
  while (!bad) {
    const std::size_t slash = path.find('/', start);
    const std::string_view c = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (c == "." || c == "..") bad = true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (bad) return std::unexpected(CoreError::invalid_data("bad remote path '" + std::string(path) + "'"));
  return {};
}

Result<Bytes> LocalFolderSource::fetch(std::string_view path, bool /*no_cache*/, const TransferControl& control,
                                       const ProgressDelta& progress, std::uint64_t at_most) {
  if (auto ok = check_remote_path(path); !ok) return std::unexpected(std::move(ok.error()));
  if (control.cancelled()) return std::unexpected(CoreError::cancelled());
  const std::filesystem::path full = join_relative_path(folder_, path);
  const std::string shown = path_display(full);
  const auto read_failed = [&](platform::OsError error) {
    return std::unexpected(CoreError::io(io_op::read, shown, std::move(error)));
  };

  // Non-blocking, so that a pipe planted in the folder cannot hold the open forever; the type
  // is checked on the open descriptor before anything is read.
  platform::UniqueFd fd(::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    // A missing file, or a missing folder on its way, reads exactly like an object missing on
    // a server, so callers treat both sources alike.
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return std::unexpected(CoreError::http_status(404, shown));
    return read_failed(platform::OsError::from_errno(code));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return read_failed(platform::OsError::last());
  if (S_ISDIR(st.st_mode)) return read_failed(platform::OsError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return read_failed(platform::OsError::without_code("not a regular file"));

  const remote_detail::BodyLimits limits{at_most, kMaxBody};
  const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (!limits.fits(size)) return std::unexpected(limits.error(shown, size));

  Bytes bytes;
  const auto grow_to = [&](std::uint64_t capacity) -> bool {
    try {
      bytes.reserve(static_cast<std::size_t>(capacity));
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  if (!grow_to(size)) return read_failed(platform::OsError::from_errno(ENOMEM));
  // Read to the end of the file as it is now; it may have changed since fstat, so the limits
  // are checked again on what arrives, and the buffer never grows past them.
  for (;;) {
    if (control.cancelled()) return std::unexpected(CoreError::cancelled());
    const std::size_t used = bytes.size();
    if (used == bytes.capacity()) {
      // The buffer is full: one more byte tells whether the file goes on.
      std::uint8_t probe = 0;
      const ssize_t n = read_some(fd.get(), &probe, 1);
      if (n < 0) return read_failed(platform::OsError::last());
      if (n == 0) break;
      if (!limits.fits(used + 1)) return std::unexpected(limits.error(shown, used + 1));
      const std::uint64_t doubled = std::max<std::uint64_t>(2 * static_cast<std::uint64_t>(used), used + kReadBlock);
      if (!grow_to(std::min(doubled, limits.largest()))) return read_failed(platform::OsError::from_errno(ENOMEM));
      bytes.push_back(probe);
      continue;
    }
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.capacity() - used, kReadBlock));
    bytes.resize(used + room);  // within the capacity: no new allocation
    const ssize_t n = read_some(fd.get(), bytes.data() + used, room);
    if (n < 0) return read_failed(platform::OsError::last());
    bytes.resize(used + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  if (progress) progress(static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

std::string LocalFolderSource::describe() const { return path_display(folder_); }

}  // namespace tarvo::core
