// Reading a whole file without letting what stands at the path decide how long that takes or
// how much memory it needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

namespace {

// Owns the descriptor for the length of the read.
struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                  LinkRule links) {
  const auto fail = [&](platform::OsError os) -> Result<std::vector<std::uint8_t>> {
    return std::unexpected(CoreError::io(io_op::read, path, std::move(os)));
  };
  const auto too_large = [&] {
    return fail(platform::OsError::without_code("larger than " + std::to_string(max_bytes) + " bytes"));
  };
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, possibly for good. It changes
  // nothing for the regular files that are read below.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == LinkRule::Refuse) flags |= O_NOFOLLOW;
  const OpenFile file{::open(path.c_str(), flags)};
  if (file.fd < 0) {
    const int err = errno;
    // With O_NOFOLLOW a link at the last component is what ELOOP reports; say it plainly.
    if (err == ELOOP && links == LinkRule::Refuse) {
      return fail(platform::OsError::without_code("a link, not a regular file"));
    }
    return fail(platform::OsError::from_errno(err));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(platform::OsError::last());
  // A device such as /dev/zero never ends and a FIFO or socket may block or never end.
  if (!S_ISREG(st.st_mode)) return fail(platform::OsError::without_code("not a regular file"));
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();

  std::vector<std::uint8_t> out;
  // A regular file is read into a buffer of its size; files that report none (/proc) grow it as
  // they go. One byte more than the limit tells a file that grew past it.
  const std::uint64_t ceiling = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::uint64_t capacity = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) + 1 : 4096;
  out.resize(static_cast<std::size_t>(std::min(capacity, ceiling)));
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (out.size() >= ceiling) return too_large();
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{out.size()} * 2, ceiling)));
    }
    const ssize_t n = ::read(file.fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::OsError::last());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes) return too_large();
  out.resize(used);
  return out;
}

}  // namespace tarvo::core
