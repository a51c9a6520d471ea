/*
 * Lists running processes by scanning /proc for numeric entries and reading each one's exe link,
 * and finds the file behind one process's image. list_processes keeps only entries whose link can
 * be read and sorts them by process id, since readdir gives no order. process_image_file stats
 * through the same link to get the device and inode.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tarvo/platform/process.hpp"

namespace tarvo::platform {

namespace {

// Accepts only a non-empty run of decimal digits, so "." and "self" are skipped; the check after
// each digit stops at 4294967295, far below where 64 bits could overflow.
std::optional<ProcessId> pid_of_name(const char* name) {
  if (*name == '\0') return std::nullopt;
  std::uint64_t value = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*name - '0');
    if (value > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<ProcessId>(value);
}

std::string exe_link(ProcessId pid) { return "/proc/" + std::to_string(pid) + "/exe"; }

// The link's text; none when it cannot be read (a kernel thread, another user's process, a
// process that just ended).
std::optional<std::string> read_link(const std::string& link) {
  std::string buffer(512, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink adds no terminator and silently fills the buffer when the text is longer, so only a
    // result shorter than the buffer is known to be whole; otherwise the buffer doubles, up to 1
    // MiB.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::expected<std::vector<ProcessImage>, OsError> list_processes() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::unexpected(OsError::last());
  std::vector<ProcessImage> found;
  while (const dirent* entry = ::readdir(proc)) {
    const auto pid = pid_of_name(entry->d_name);
    if (!pid) continue;
    if (auto exe = read_link(exe_link(*pid))) found.push_back(ProcessImage{*pid, std::move(*exe)});
  }
  ::closedir(proc);
  std::sort(found.begin(), found.end(), [](const ProcessImage& a, const ProcessImage& b) { return a.pid < b.pid; });
  return found;
}

std::optional<FileId> process_image_file(ProcessId pid) {
  struct stat image {};
  if (::stat(exe_link(pid).c_str(), &image) != 0) return std::nullopt;
  return FileId{image.st_dev, image.st_ino};
}

}  // namespace tarvo::platform
