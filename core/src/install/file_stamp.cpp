// The one place where a file's last-write time becomes a stamp value: the commit writes it and
// the planner compares against it, so both must compute it identically.
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "tarvo/core/install.hpp"

namespace tarvo::core {

std::int64_t stamp_mtime(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  std::int64_t result = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &result) ||
      __builtin_add_overflow(result, nanoseconds, &result)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return result;
}

Result<FileStamp> read_file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(CoreError::io(io_op::inspect, path, platform::OsError::last()));
  }
  if (!S_ISREG(st.st_mode)) {
    const auto why = S_ISDIR(st.st_mode) ? platform::OsError::from_errno(EISDIR)
                                         : platform::OsError::without_code("not a regular file");
    return std::unexpected(CoreError::io(io_op::inspect, path, why));
  }
  return FileStamp{static_cast<std::uint64_t>(st.st_size), stamp_mtime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

}  // namespace tarvo::core
