// What one pass over a game's files remembers (ShutOutMemo: the folders met on the way up, each
// drive's mounts and whether nobody can write it) and the mount table's count of a drive's places
// (mounted_once). Asked by the shut-out and read-only answers; the memo is one pass's, on one
// thread; the mount table is read on any thread.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "account_parts.hpp"

namespace tarvo::platform {

namespace {

// How many mounts of this mount namespace show the device `dev`; 0 when the table cannot be read.
std::size_t mounts_of(dev_t dev) {
  std::ifstream table("/proc/self/mountinfo");
  std::size_t count = 0;
  std::string line;
  while (std::getline(table, line)) {
    // "id parent major:minor root mount-point …"
    unsigned id = 0, parent = 0, major_number = 0, minor_number = 0;
    if (std::sscanf(line.c_str(), "%u %u %u:%u", &id, &parent, &major_number, &minor_number) == 4 &&
        ::makedev(major_number, minor_number) == dev) {
      ++count;
    }
  }
  return count;
}

}  // namespace

bool mounted_once(dev_t dev, ShutOutMemo* memo) {
  if (memo != nullptr) {
    if (const auto known = memo->find_device(dev)) return *known;
  }
  const bool alone = mounts_of(dev) == 1;
  if (memo != nullptr) memo->keep_device(dev, alone);
  return alone;
}

std::optional<bool> ShutOutMemo::find(const struct stat& folder) const {
  const auto found = folders_.find({folder.st_dev, folder.st_ino});
  if (found == folders_.end()) return std::nullopt;
  return found->second;
}

void ShutOutMemo::keep(const struct stat& folder, bool shut) { folders_[{folder.st_dev, folder.st_ino}] = shut; }

std::optional<bool> ShutOutMemo::find_device(dev_t device) const {
  const auto found = devices_.find(device);
  if (found == devices_.end()) return std::nullopt;
  return found->second;
}

void ShutOutMemo::keep_device(dev_t device, bool alone) { devices_[device] = alone; }

std::optional<bool> ShutOutMemo::find_read_only(dev_t device) const {
  const auto found = read_only_.find(device);
  if (found == read_only_.end()) return std::nullopt;
  return found->second;
}

void ShutOutMemo::keep_read_only(dev_t device, bool read_only) { read_only_[device] = read_only; }

}  // namespace tarvo::platform
