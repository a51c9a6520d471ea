// The machine's mount table, labels and space.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/launcher/install_dir/volumes.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

// The mount table; even a machine with thousands of mounts stays far below it.
constexpr std::uint64_t kMountTableLimit = 64 * 1024 * 1024;

// Splits only on single spaces, and a piece is kept only when end > start, so runs of spaces give
// no empty fields: "a  b" gives "a" and "b". Tabs never split, since the mount table writes them
// escaped.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t space = line.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// The mount table writes space, tab, line feed and backslash as "\" and three octal digits.
std::string decode_octal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The escape needs the backslash and its three digits inside the text, at i to i + 3; a
    // backslash too near the end, or followed by any non-octal character, is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        // Each octal digit adds three bits: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, the space; i
        // then skips past the three digits.
        out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Gives -1 for any character that is not a hex digit, so the caller keeps that escape as plain
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// udev writes bytes of a label that are unsafe in a file name as "\x" and two hex digits.
std::string decode_hex_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "\x20" gives 2 * 16 + 0 = 32; an escape with a non-hex digit, such as "\xzz", stays
    // unchanged.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const int high = hex_value(text[i + 2]);
      const int low = hex_value(text[i + 3]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>((high << 4) | low);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Both sides of the colon must be whole decimal numbers that from_chars consumes fully, so "8:",
// ":1" or "8:1x" give nullopt; makedev packs them the way stat reports st_dev and st_rdev.
std::optional<std::uint64_t> parse_device(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned int major = 0;
  unsigned int minor = 0;
  const std::string_view a = text.substr(0, colon);
  const std::string_view b = text.substr(colon + 1);
  const auto ra = std::from_chars(a.data(), a.data() + a.size(), major);
  const auto rb = std::from_chars(b.data(), b.data() + b.size(), minor);
  if (ra.ec != std::errc() || ra.ptr != a.data() + a.size() || rb.ec != std::errc() ||
      rb.ptr != b.data() + b.size()) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(::makedev(major, minor));
}

// On overflow the result sticks at the largest value, so a huge volume never wraps around to a
// small size.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::optional<std::string> real_path(const fs::path& path) {
  // With a null buffer, realpath allocates the result with malloc, hence the free below; a missing
  // path or a broken link gives nullopt.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

class SystemVolumes final : public Volumes {
 public:
  std::vector<Mount> mounts() const override {
    // A mount table that cannot be read, or that passes kMountTableLimit bytes, gives an empty
    // list rather than an error.
    auto text = core::read_whole_file("/proc/self/mountinfo", kMountTableLimit);
    if (!text) return {};
    std::vector<Mount> table =
        parse_mountinfo(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    attach_disk_labels(table, "/dev/disk/by-label");
    return table;
  }

  std::optional<VolumeSpace> space(const std::string& mount_point) const override {
    struct statvfs vfs {};
    if (::statvfs(mount_point.c_str(), &vfs) != 0) return std::nullopt;
    // Available space counts the blocks that unprivileged users may use (f_bavail); the total
    // counts every block. Both are multiplied by the fragment size.
    return VolumeSpace{saturating_mul(vfs.f_bavail, vfs.f_frsize), saturating_mul(vfs.f_blocks, vfs.f_frsize)};
  }

  std::optional<std::uint64_t> free_space(const fs::path& path) const override {
    auto free = core::query_free_space(path);
    if (!free) return std::nullopt;
    return *free;
  }
};

}  // namespace

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> table;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = split_fields(text.substr(start, end - start));
    start = end + 1;
    // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, ...
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // Optional fields start at index 6, so the search for "-" starts there. A line needs a type
    // and a source after the dash; a short line, an empty one, or one without "-" (dash ends at
    // fields.size()) is skipped.
    if (fields.size() < 6 || dash + 2 >= fields.size()) continue;
    const auto device = parse_device(fields[2]);
    if (!device) continue;
    Mount mount;
    mount.device = *device;
    mount.root = decode_octal_escapes(fields[3]);
    mount.mount_point = decode_octal_escapes(fields[4]);
    mount.fs_type = decode_octal_escapes(fields[dash + 1]);
    mount.source = decode_octal_escapes(fields[dash + 2]);
    table.push_back(std::move(mount));
  }
  return table;
}

void attach_disk_labels(std::vector<Mount>& mounts, const fs::path& by_label_dir) {
  struct Target {
    std::optional<std::string> path;
    std::optional<std::uint64_t> block_device;
  };
  // Byte order of the link names, so that two links to one device always give the same label.
  std::map<std::string, Target> links;
  DIR* dir = ::opendir(by_label_dir.c_str());
  // With no label folder, every mount keeps its label unset.
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path link = by_label_dir / name;
    Target target;
    target.path = real_path(link);
    struct stat st {};
    // Only a link that leads to a block device records a device number; the others can match only
    // by their resolved path.
    if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) target.block_device = st.st_rdev;
    links.emplace(name, std::move(target));
  }
  ::closedir(dir);

  for (Mount& mount : mounts) {
    // A source that is not an absolute path (a name such as "tmpfs") gets no real path, so it can
    // match a label only by device number.
    const std::optional<std::string> source = mount.source.starts_with('/') ? real_path(mount.source) : std::nullopt;
    for (const auto& [name, target] : links) {
      const bool same_path = source && target.path == source;
      // An unset block_device never equals a device number, so such a link cannot match on this
      // test.
      const bool same_device = target.block_device == mount.device;
      if (same_path || same_device) {
        // The first matching link in name order wins, and its name is stored decoded.
        mount.label = decode_hex_escapes(name);
        break;
      }
    }
  }
}

const Volumes& Volumes::system() {
  // Created on the first call and never deleted, so the same object stays valid for callers until
  // the process exits.
  static const SystemVolumes* volumes = new SystemVolumes();
  return *volumes;
}

}  // namespace tarvo::launcher
