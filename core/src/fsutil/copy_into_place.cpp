// The copy that stands in for a move across file systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "fsutil/detail.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core::fsutil_detail {

namespace {


// Plain read/write for file systems where the kernel cannot copy between the two files itself.
int copy_by_reading(int in, int out) {
  static constexpr std::size_t kBuffer = 1 << 20;
  std::vector<char> buffer(kBuffer);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (auto written = platform::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        !written) {
      return written.error().code != 0 ? written.error().code : EIO;
    }
  }
}

// Copies everything from the current offsets; 0 or the errno of the failure.
int copy_contents(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Kernels refuse some pairs of file systems. Both offsets stand after what was copied so
    // far, so the plain copy goes on from there.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) return copy_by_reading(in, out);
    return errno;
  }
}

}  // namespace

std::filesystem::path sibling_with_pid(const std::filesystem::path& target, std::string_view suffix) {
  std::string name = target.filename().native();
  name += suffix;
  name += std::to_string(::getpid());
  return target.parent_path() / name;
}

Result<void> copy_into_folder(int from_dir, const char* from, int to_dir, const char* to,
                              const std::filesystem::path& shown) {
  const auto fail = [&](int err) -> Result<void> {
    return std::unexpected(CoreError::io(io_op::copy, shown, platform::OsError::from_errno(err)));
  };
  platform::UniqueFd in(::openat(from_dir, from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.ok()) return fail(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

  // Named apart from write_file_replace's temporary file, which may be the source here.
  const std::string temp = sibling_with_pid(to, ".copy").native();
  platform::UniqueFd out(::openat(to_dir, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) return fail(errno);
  int err = copy_contents(in.get(), out.get());
  if (err == 0 && ::fchmod(out.get(), st.st_mode & 07777) != 0) err = errno;
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  if (const int closed = out.close(); err == 0) err = closed;
  if (err == 0 && ::renameat(to_dir, temp.c_str(), to_dir, to) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(to_dir, temp.c_str(), 0);
    return fail(err);
  }
  // The copy is complete and in place; a folder that cannot be flushed does not undo it.
  (void)::fsync(to_dir);
  return {};
}

Result<void> copy_into_place(const std::filesystem::path& source, const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  platform::UniqueFd to_dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to_dir.ok()) return std::unexpected(CoreError::io(io_op::copy, target, platform::OsError::last()));
  // The source is named as the caller gave it: its last level is opened without following a link.
  return copy_into_folder(AT_FDCWD, source.c_str(), to_dir.get(), target.filename().c_str(), target);
}

}  // namespace tarvo::core::fsutil_detail
