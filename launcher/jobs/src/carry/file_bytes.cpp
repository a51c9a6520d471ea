// same_bytes and copy_contents: a file's bytes, holes kept as holes.
#include "file_bytes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "tarvo/platform/fd_io.hpp"

namespace tarvo::launcher::carry {

namespace {

constexpr std::size_t kChunk = 1 << 20;

ssize_t read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Where the next data at or after `at` begins in the open file (`size` when only a hole is
// left); a file system that cannot tell holes apart has data everywhere.
off_t next_data(int fd, off_t at, off_t size) {
  const off_t data = ::lseek(fd, at, SEEK_DATA);
  if (data >= 0) return std::min(data, size);
  return errno == ENXIO ? size : at;
}

// Where the data at `at` ends in the open file: its next hole, or its end.
off_t next_hole(int fd, off_t at, off_t size) {
  const off_t hole = ::lseek(fd, at, SEEK_HOLE);
  return hole >= 0 ? std::min(hole, size) : size;
}

// Whether the bytes [begin, end) of the two open files are the same, a hole read as zeros.
bool same_range(int a, int b, off_t begin, off_t end, std::vector<char>& ba, std::vector<char>& bb) {
  for (off_t at = begin; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(ba.size())));
    for (std::size_t got = 0; got < want;) {
      const ssize_t na = ::pread(a, ba.data() + got, want - got, at + static_cast<off_t>(got));
      if (na < 0 && errno == EINTR) continue;
      if (na <= 0) return false;  // shorter than it was
      got += static_cast<std::size_t>(na);
    }
    for (std::size_t got = 0; got < want;) {
      const ssize_t nb = ::pread(b, bb.data() + got, want - got, at + static_cast<off_t>(got));
      if (nb < 0 && errno == EINTR) continue;
      if (nb <= 0) return false;
      got += static_cast<std::size_t>(nb);
    }
    if (std::memcmp(ba.data(), bb.data(), want) != 0) return false;
    at += static_cast<off_t>(want);
  }
  return true;
}

}  // namespace

bool same_bytes(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  const off_t size = sa.st_size;
  std::vector<char> ba(kChunk);
  std::vector<char> bb(kChunk);
  for (off_t at = 0; at < size;) {
    const off_t data_a = next_data(a, at, size);
    const off_t data_b = next_data(b, at, size);
    const off_t begin = std::min(data_a, data_b);
    if (begin >= size) break;
    off_t end = std::min(data_a == begin ? next_hole(a, begin, size) : data_a,
                         data_b == begin ? next_hole(b, begin, size) : data_b);
    if (end <= begin) end = size;  // a file changed meanwhile: the rest is read
    if (!same_range(a, b, begin, end, ba, bb)) return false;
    at = end;
  }
  return true;
}

bool copy_contents(int from, int to, off_t size) {
  std::vector<char> buffer(kChunk);
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(from, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole up to the end
    // A file system that cannot tell holes apart: all of it is data.
    const bool holes_known = data >= 0;
    if (!holes_known) data = at;
    off_t hole = holes_known ? ::lseek(from, data, SEEK_HOLE) : size;
    if (hole < 0) hole = size;
    if (::lseek(from, data, SEEK_SET) < 0 || ::lseek(to, data, SEEK_SET) < 0) return false;
    for (off_t left = hole - data; left > 0;) {
      const ssize_t n = read_some(from, buffer.data(), static_cast<std::size_t>(std::min<off_t>(left, kChunk)));
      if (n < 0) return false;
      if (n == 0) break;  // shorter than it was: the comparison after the copy says so
      if (!platform::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
      left -= n;
    }
    at = hole;
  }
  // The file's length, with a hole at its end kept as a hole.
  return ::ftruncate(to, size) == 0;
}

}  // namespace tarvo::launcher::carry
