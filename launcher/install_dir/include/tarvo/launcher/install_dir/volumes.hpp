#pragma once
// The mounted file systems and their space, as the install-folder check, the drive list and
// the folder suggestion see them. They ask through `Volumes` so that tests and the headless
// driver can put a made-up mount table in place of the machine's.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/json.hpp"

namespace tarvo::launcher {

// One line of the mount table.
struct Mount {
  // Where the file system is mounted, with the table's escapes decoded.
  std::string mount_point;
  // The folder of the file system that appears there: "/" for a whole file system.
  std::string root;
  std::string fs_type;
  // What was mounted ("/dev/sda1", a server share, a pseudo name).
  std::string source;
  // The device number files on this file system report (st_dev).
  std::uint64_t device = 0;
  // The volume label; empty when it has none or it cannot be read.
  std::string label;
  bool operator==(const Mount&) const = default;
};

struct VolumeSpace {
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool operator==(const VolumeSpace&) const = default;
};

class Volumes {
 public:
  virtual ~Volumes() = default;

  // The mount table in its own order. An unreadable table is empty.
  virtual std::vector<Mount> mounts() const = 0;

  // Free and total bytes of the file system mounted at `mount_point`, free being what this user
  // may still write; none when it cannot be asked.
  virtual std::optional<VolumeSpace> space(const std::string& mount_point) const = 0;

  // The bytes this user may still write where `path` is or would be made (a path that does
  // not exist yet is measured at its nearest existing ancestor); none when it cannot be asked.
  virtual std::optional<std::uint64_t> free_space(const std::filesystem::path& path) const = 0;

  // The machine's own: /proc/self/mountinfo, labels from /dev/disk/by-label, statvfs. Lives for
  // the whole process; any thread may use it.
  static const Volumes& system();
};

// The lines of a mountinfo text (proc(5)); lines that do not have its form are skipped. Labels
// are left empty. Pure; any thread.
std::vector<Mount> parse_mountinfo(std::string_view text);

// Sets the label of every mount whose device a link in `by_label_dir` names, the link's name
// decoded from its "\xHH" escapes. A link names a mount's device when it resolves to the same
// path as the mount's source or to a block device with the mount's device number. A missing
// folder leaves every label as it is. Reads the folder once; any thread.
void attach_disk_labels(std::vector<Mount>& mounts, const std::filesystem::path& by_label_dir);

// One file system of a listed mount table (the driver's "--volumes FILE").
struct ListedVolume {
  std::string mount;
  std::string label;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool operator==(const ListedVolume&) const = default;
};

// A mount table given as a list in place of the machine's: each entry is a whole file system of
// its own device. The free space of a path is that of the listed mount whose mount point is its
// longest prefix in whole path components, after "//", "." and ".." are resolved as text; a
// path that no mount holds cannot be asked. Immutable; any thread.
class ListedVolumes final : public Volumes {
 public:
  explicit ListedVolumes(std::vector<ListedVolume> volumes) : volumes_(std::move(volumes)) {}

  std::vector<Mount> mounts() const override;
  std::optional<VolumeSpace> space(const std::string& mount_point) const override;
  std::optional<std::uint64_t> free_space(const std::filesystem::path& path) const override;

  const std::vector<ListedVolume>& volumes() const { return volumes_; }

 private:
  std::vector<ListedVolume> volumes_;
};

// Reads a JSON array of {"mount", "label", "freeBytes", "totalBytes"} ("label" may be left
// out). Errors: the reader's text with its position (from a file: "{path}: " before it), or
// the Io "read" text when the file cannot be read. Called by the headless driver at start-up.
std::expected<std::vector<ListedVolume>, std::string> parse_listed_volumes(std::string_view text);
std::expected<std::vector<ListedVolume>, std::string> read_listed_volumes(const std::filesystem::path& file);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::ListedVolume> {
  static constexpr std::string_view name = "ListedVolume";
  static constexpr auto fields = std::make_tuple(field("mount", &launcher::ListedVolume::mount),
                                                 field_or_default("label", &launcher::ListedVolume::label),
                                                 field("freeBytes", &launcher::ListedVolume::free_bytes),
                                                 field("totalBytes", &launcher::ListedVolume::total_bytes));
};

}  // namespace tarvo::core::json
