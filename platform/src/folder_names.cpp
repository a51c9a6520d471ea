#include "tarvo/platform/folder_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace tarvo::platform {

namespace {

// What getdents64 writes, one record after another.
struct Record {
  ino64_t inode;
  off64_t next;
  unsigned short length;
  unsigned char type;
  char name[1];
};

}  // namespace

std::optional<std::vector<std::string>> names_in_folder(int folder) {
  std::vector<std::string> names;
  // Read straight from the caller's descriptor: a walk lists thousands of folders, and a listing
  // stream costs a copy of the descriptor and two more questions to the drive for each.
  alignas(Record) static thread_local char buffer[32 * 1024];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    // A listing cut short by a failure is no listing: what it left out was never looked at.
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* record = reinterpret_cast<const Record*>(buffer + at);
      const std::string_view name(buffer + at + offsetof(Record, name));
      if (name != "." && name != "..") names.emplace_back(name);
      at += record->length;
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvo::platform
