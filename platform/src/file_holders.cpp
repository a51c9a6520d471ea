#include "tarvo/platform/file_holders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {

namespace {

// Whether the process whose /proc folder is open at `process` runs as `user` by any of its ids
// (real, effective, saved, file system), as its status says, and has not ended: an ended one
// that no parent has waited for yet holds no file, and its descriptors read as root's too. A
// status that cannot be read counts as the user's, since nothing then says it is not.
bool runs_as(int process, uid_t user) {
  UniqueFd status(::openat(process, "status", O_RDONLY | O_CLOEXEC));
  if (!status.ok()) return errno != ENOENT && errno != ESRCH;
  std::string text(4096, '\0');
  const ssize_t got = ::read(status.get(), text.data(), text.size());
  if (got <= 0) return got < 0 && errno != ESRCH;
  text.resize(static_cast<std::size_t>(got));
  const std::size_t state = text.find("\nState:");
  if (state != std::string::npos) {
    const std::size_t letter = text.find_first_not_of(" \t", state + 7);
    if (letter != std::string::npos && (text[letter] == 'Z' || text[letter] == 'X')) return false;
  }
  const std::size_t line = text.find("\nUid:");
  if (line == std::string::npos) return true;
  const std::size_t end = text.find('\n', line + 1);
  std::istringstream ids(text.substr(line + 5, end == std::string::npos ? std::string::npos : end - line - 5));
  long long id = 0;
  while (ids >> id) {
    if (id == static_cast<long long>(user)) return true;
  }
  return false;
}

bool digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the descriptor `fd` of the process at `process` was opened for writing, as the
// "flags:" line of its fdinfo says (octal). One that cannot be read counts as writing.
bool opened_for_writing(int process, const char* fd) {
  const UniqueFd info(::openat(process, (std::string("fdinfo/") + fd).c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!info.ok() || !read_all(info.get(), text)) return true;
  const std::size_t line = text.find("flags:");
  if (line == std::string::npos) return true;
  const unsigned long flags = std::strtoul(text.c_str() + line + 6, nullptr, 8);
  return (flags & O_ACCMODE) != O_RDONLY;
}

// Adds the files of `device` the process at `process` maps shared and writable: maps lines
// "start-end perms offset major:minor inode path", perms "rw?s". False when its maps cannot
// be read.
bool add_shared_writable_maps(int process, dev_t device, std::set<FileId>& held) {
  const UniqueFd maps(::openat(process, "maps", O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!maps.ok() || !read_all(maps.get(), text)) return false;
  std::istringstream lines(text);
  std::string range;
  std::string perms;
  std::string offset;
  std::string numbers;
  unsigned long long inode = 0;
  std::string rest;
  while (lines >> range >> perms >> offset >> numbers >> inode) {
    std::getline(lines, rest);
    if (perms.size() < 4 || perms[1] != 'w' || perms[3] != 's' || inode == 0) continue;
    const std::size_t colon = numbers.find(':');
    if (colon == std::string::npos) continue;
    const unsigned long major_number = std::strtoul(numbers.substr(0, colon).c_str(), nullptr, 16);
    const unsigned long minor_number = std::strtoul(numbers.substr(colon + 1).c_str(), nullptr, 16);
    if (::makedev(major_number, minor_number) == device) held.insert(FileId{device, static_cast<ino_t>(inode)});
  }
  return true;
}

// Looks at one process (its /proc folder open at `at`): adds what it holds of `device`, or
// marks the answer hidden when it is this user's and cannot be read.
void look_at(int at, bool self, dev_t device, FileHold hold, int skip_fd, uid_t user, FileHolders& out) {
  UniqueFd fds(::openat(at, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fds.ok()) {
    // Gone meanwhile, or another account's: neither can be writing a file only this user
    // opens. One of this user's whose descriptors are closed to it may be.
    if (errno != ENOENT && errno != ESRCH && runs_as(at, user)) out.hidden = true;
    return;
  }
  const int listing = ::fcntl(fds.get(), F_DUPFD_CLOEXEC, 0);
  DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
  if (stream == nullptr) {
    if (listing >= 0) ::close(listing);
    out.hidden = true;
    return;
  }
  const std::string skipped = std::to_string(skip_fd);
  while (const dirent* fd = ::readdir(stream)) {
    if (fd->d_name[0] == '.') continue;
    if (self && std::string_view(fd->d_name) == skipped) continue;
    struct stat open {};
    if (::fstatat(fds.get(), fd->d_name, &open, 0) != 0 || open.st_dev != device) continue;
    if (hold == FileHold::Writes && !opened_for_writing(at, fd->d_name)) continue;
    out.held.insert(FileId{open.st_dev, open.st_ino});
  }
  ::closedir(stream);
  if (hold == FileHold::Writes && !add_shared_writable_maps(at, device, out.held)) {
    if (errno != ENOENT && errno != ESRCH && runs_as(at, user)) out.hidden = true;
  }
}

}  // namespace

FileHolders file_holders(dev_t device, FileHold hold, int skip_fd) {
  FileHolders out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    out.hidden = true;
    return out;
  }
  const std::string self = std::to_string(::getpid());
  const uid_t user = ::geteuid();
  while (const dirent* process = ::readdir(proc)) {
    const std::string_view pid = process->d_name;
    if (!digits(pid)) continue;
    const UniqueFd at(::open(("/proc/" + std::string(pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.ok()) continue;
    look_at(at.get(), pid == self, device, hold, skip_fd, user, out);
  }
  ::closedir(proc);
  return out;
}

}  // namespace tarvo::platform
