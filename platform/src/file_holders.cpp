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

// The device that maps lines show for the files of the file system that `on` is on: its own
// (the superblock's), as the mount table shows it. On btrfs it is not the device stat gives a
// file, which is its subvolume's; elsewhere the two are the same. `device` when it cannot be had.
dev_t mapped_device(int on, dev_t device) {
  struct statx mount {};
  if (::statx(on, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &mount) != 0 ||
      (mount.stx_mask & STATX_MNT_ID) == 0) {
    return device;
  }
  const UniqueFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!table.ok() || !read_all(table.get(), text)) return device;
  // "id parent major:minor root mount-point ...", the numbers in decimal.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    unsigned long long id = 0;
    unsigned long long parent = 0;
    unsigned int major_number = 0;
    unsigned int minor_number = 0;
    char colon = 0;
    if ((fields >> id >> parent >> major_number >> colon >> minor_number) && colon == ':' && id == mount.stx_mnt_id) {
      return ::makedev(major_number, minor_number);
    }
  }
  return device;
}

// Adds the files of `device` the process at `process` maps shared and writable: maps lines
// "start-end perms offset major:minor inode path", perms "rw?s", the device's numbers in hex.
// A line is matched by its inode number on the device the maps show for the file system
// (`mapped`). Where that is not the files' own device (btrfs, whose subvolumes each number their
// files from the same start), the mapping's link in map_files names the very file to those the
// system lets follow it (root); to others the file of that number counts as mapped, which may
// keep a file of the same number in another subvolume too, and never misses one. False when its
// maps cannot be read.
bool add_shared_writable_maps(int process, dev_t device, dev_t mapped, std::set<FileId>& held) {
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
    const dev_t shown = ::makedev(major_number, minor_number);
    if (shown == device) {
      held.insert(FileId{device, static_cast<ino_t>(inode)});
    } else if (shown == mapped) {
      struct stat file {};
      if (::fstatat(process, ("map_files/" + range).c_str(), &file, 0) == 0) {
        if (file.st_dev == device) held.insert(FileId{device, file.st_ino});
      } else if (errno != ENOENT && errno != ESRCH) {
        held.insert(FileId{device, static_cast<ino_t>(inode)});
      }
    }
  }
  return true;
}

// Looks at one process (its /proc folder open at `at`): adds what it holds of `device`, or
// marks the answer hidden when it is this user's and cannot be read.
void look_at(int at, bool self, dev_t device, dev_t mapped, FileHold hold, int skip_fd, uid_t user,
             FileHolders& out) {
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
  if (hold == FileHold::Writes && !add_shared_writable_maps(at, device, mapped, out.held)) {
    if (errno != ENOENT && errno != ESRCH && runs_as(at, user)) out.hidden = true;
  }
}

}  // namespace

FileHolders file_holders(int on, FileHold hold, int skip_fd) {
  FileHolders out;
  struct stat file_system {};
  if (::fstat(on, &file_system) != 0) {
    out.hidden = true;
    return out;
  }
  const dev_t device = file_system.st_dev;
  const dev_t mapped = hold == FileHold::Writes ? mapped_device(on, device) : device;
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
    look_at(at.get(), pid == self, device, mapped, hold, skip_fd, user, out);
  }
  ::closedir(proc);
  return out;
}

}  // namespace tarvo::platform
