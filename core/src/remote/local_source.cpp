#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "tarvo/core/paths.hpp"
#include "tarvo/core/remote.hpp"

namespace tarvo::core {

namespace {

// Reads a whole file; the OS error of the first failed call otherwise.
std::expected<Bytes, platform::OsError> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(platform::OsError::last());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const auto err = platform::OsError::last();
    ::close(fd);
    return std::unexpected(err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(platform::OsError::from_errno(EISDIR));
  }
  Bytes out;
  try {
    out.reserve(static_cast<std::size_t>(st.st_size));
  } catch (const std::exception&) {
    ::close(fd);
    return std::unexpected(platform::OsError::from_errno(ENOMEM));
  }
  std::uint8_t buffer[1 << 16];
  for (;;) {
    // Regular files are read straight into the result when their size is known.
    if (out.capacity() > out.size()) {
      const std::size_t before = out.size();
      out.resize(out.capacity());
      const ssize_t n = ::read(fd, out.data() + before, out.size() - before);
      if (n < 0) {
        if (errno == EINTR) {
          out.resize(before);
          continue;
        }
        const auto err = platform::OsError::last();
        ::close(fd);
        return std::unexpected(err);
      }
      out.resize(before + static_cast<std::size_t>(n));
      if (n == 0) break;
      continue;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto err = platform::OsError::last();
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    try {
      out.insert(out.end(), buffer, buffer + n);
    } catch (const std::exception&) {
      ::close(fd);
      return std::unexpected(platform::OsError::from_errno(ENOMEM));
    }
  }
  ::close(fd);
  return out;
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
                                       const ProgressDelta& progress) {
  if (auto ok = check_remote_path(path); !ok) return std::unexpected(std::move(ok.error()));
  if (control.cancelled()) return std::unexpected(CoreError::cancelled());
  const std::filesystem::path full = join_relative_path(folder_, path);
  auto bytes = read_whole_file(full);
  if (!bytes) {
    if (bytes.error().code == ENOENT || bytes.error().code == ENOTDIR) {
      return std::unexpected(CoreError::http_status(404, path_display(full)));
    }
    return std::unexpected(CoreError::io(io_op::read, full, bytes.error()));
  }
  if (progress) progress(static_cast<std::int64_t>(bytes->size()));
  return std::move(*bytes);
}

std::string LocalFolderSource::describe() const { return path_display(folder_); }

}  // namespace tarvo::core
