// What one pass over a game's files remembers (ShutOutMemo: the folders met on the way up, each
// drive's mounts and whether nobody can write it) and what the mount table says of a drive
// (drive_mounts, mounted_once). Asked by the shut-out and read-only answers; the memo is one
// pass's, on one thread; the mount table is read on any thread.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "account_parts.hpp"

namespace tarvo::platform {

namespace {

// Whether the comma-separated `options` hold `option`.
bool has_option(std::string_view options, std::string_view option) {
  while (!options.empty()) {
    const std::size_t comma = options.find(',');
    if (options.substr(0, comma) == option) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

DriveMounts drive_mounts(dev_t dev) {
  std::ifstream table("/proc/self/mountinfo");
  DriveMounts mounts;
  bool every_place_read_only = true;
  std::string line;
  while (std::getline(table, line)) {
    // "id parent major:minor root mount-point mount-options [tags…] - type source drive-options"
    unsigned id = 0, parent = 0, major_number = 0, minor_number = 0;
    if (std::sscanf(line.c_str(), "%u %u %u:%u", &id, &parent, &major_number, &minor_number) != 4 ||
        ::makedev(major_number, minor_number) != dev) {
      continue;
    }
    ++mounts.places;
    // A name's spaces are written as \040: the fields are the words of the line, the drive's
    // options its last.
    std::istringstream fields(line);
    std::string mount_options;
    for (int field = 0; field < 6 && fields >> mount_options; ++field) continue;
    every_place_read_only = every_place_read_only && has_option(mount_options, "ro");
    if (has_option(std::string_view(line).substr(line.rfind(' ') + 1), "ro")) mounts.drive_read_only = true;
  }
  mounts.every_place_read_only = mounts.places > 0 && every_place_read_only;
  return mounts;
}

bool mounted_once(dev_t dev, ShutOutMemo* memo) {
  if (memo != nullptr) {
    if (const auto known = memo->find_device(dev)) return *known;
  }
  const bool alone = drive_mounts(dev).places == 1;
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
