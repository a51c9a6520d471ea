#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  const auto fail = [&](int err) -> Result<std::vector<std::uint8_t>> {
    return std::unexpected(CoreError::io(io_op::read, path, platform::OsError::from_errno(err)));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  std::vector<std::uint8_t> out;
  // Regular files are read straight into a buffer of their size; files that report no size
  // (pipes, /proc) grow it as they go.
  std::size_t capacity = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
  out.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

}  // namespace tarvo::core
