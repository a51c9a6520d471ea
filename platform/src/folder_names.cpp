#include "tarvo/platform/folder_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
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
    // A record is 24 bytes at least: room for every name of this read, grown at most once, and
    // by half again at least, so a long listing is not moved at every read.
    const std::size_t room = names.size() + static_cast<std::size_t>(got) / 24;
    if (room > names.capacity()) names.reserve(std::max(room, names.capacity() * 3 / 2));
    for (long at = 0; at < got;) {
      const auto* record = reinterpret_cast<const Record*>(buffer + at);
      const std::string_view name(buffer + at + offsetof(Record, name));
      const bool dots = name[0] == '.' && (name.size() == 1 || (name.size() == 2 && name[1] == '.'));
      if (!dots) names.emplace_back(name);
      at += record->length;
    }
  }
  // Sorted by a table of places, then moved once into order: swapping the names themselves
  // while sorting copies each short name's inline bytes at every step, which cost more than
  // comparing them.
  std::vector<std::uint32_t> order(names.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Byte by byte, as unsigned chars (the order std::string's own comparison gives): names are
  // short, and a call to compare them cost more than the comparing.
  std::sort(order.begin(), order.end(), [&names](std::uint32_t a, std::uint32_t b) {
    const std::string& x = names[a];
    const std::string& y = names[b];
    const std::size_t shorter = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < shorter; ++i) {
      if (x[i] != y[i]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
    }
    return x.size() < y.size();
  });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const std::uint32_t i : order) sorted.push_back(std::move(names[i]));
  return sorted;
}

}  // namespace tarvo::platform
