/*
 * Thin wrappers over POSIX file calls that return 0 on success or the failing errno, so callers
 * get the error as a value; system() hands out one shared instance.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

int FileCalls::rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FileCalls::unlink(const std::filesystem::path& path) const { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int FileCalls::unlink_at(int dir, const char* name) const { return ::unlinkat(dir, name, 0) == 0 ? 0 : errno; }

int FileCalls::rename_at(int from_dir, const char* from, int to_dir, const char* to) const {
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

int FileCalls::flush(int fd) const { return ::fsync(fd) == 0 ? 0 : errno; }

// Unlike the others, this returns pwrite's byte count or -1 with errno set; a short write is not
// retried here.
ssize_t FileCalls::write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) const {
  return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
}

const FileCalls& FileCalls::system() {
  // Made once and never deleted, so the reference stays valid even during static destruction.
  static const FileCalls* calls = new FileCalls;
  return *calls;
}

}  // namespace tarvo::core
