// The drive list and the suggested install folder.

#include <algorithm>
#include <array>
#include <limits>

#include "folder_text.hpp"
#include "tarvo/launcher/folder_states/folder_relations.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"

namespace tarvo::launcher {

namespace {

// File systems that hold no storage of this machine: kernel views, memory, images, and shares
// of other machines. A game installed there would be lost or slow, and listing them would
// swamp the player's choice.
constexpr std::array<std::string_view, 44> kNotStorage = {
    "proc",     "sysfs",     "tmpfs",      "devtmpfs",  "devpts",    "overlay",  "squashfs",  "cgroup",
    "cgroup2",  "securityfs", "debugfs",   "tracefs",   "configfs",  "fusectl",  "mqueue",    "hugetlbfs",
    "pstore",   "bpf",       "binfmt_misc", "autofs",   "efivarfs",  "rpc_pipefs", "nsfs",    "ramfs",
    "rootfs",   "selinuxfs", "nfsd",       "iso9660",   "udf",       "fuse",     "nfs",       "nfs4",
    "cifs",     "smb3",      "smbfs",      "ncpfs",     "afs",       "9p",       "ceph",      "glusterfs",
    "lustre",   "davfs",     "virtiofs",   "zonefs"};

bool holds_storage(const Mount& mount) {
  // FUSE file systems name their kind after a dot ("fuse.sshfs"); only "fuseblk" sits on a disk.
  if (mount.fs_type.starts_with("fuse.")) return false;
  return std::find(kNotStorage.begin(), kNotStorage.end(), mount.fs_type) == kNotStorage.end();
}

struct Drive {
  DriveInfo info;
  std::uint64_t device = 0;
};

std::vector<Drive> list_drives(const std::vector<Mount>& table, const Volumes& volumes) {
  // Per device, its whole-file-system mount with the first mount point in byte order.
  std::vector<const Mount*> chosen;
  for (const Mount& mount : table) {
    if (mount.root != "/" || !holds_storage(mount)) continue;
    auto same = std::find_if(chosen.begin(), chosen.end(), [&](const Mount* m) { return m->device == mount.device; });
    if (same == chosen.end()) {
      chosen.push_back(&mount);
    } else if (mount.mount_point < (*same)->mount_point) {
      *same = &mount;
    }
  }
  std::vector<Drive> drives;
  for (const Mount* mount : chosen) {
    const auto space = volumes.space(mount->mount_point);
    if (!space) continue;
    drives.push_back(Drive{DriveInfo{mount->mount_point, mount->label, space->free_bytes, space->total_bytes},
                           mount->device});
  }
  std::sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) { return a.info.root < b.info.root; });
  return drives;
}

// The device of the mount that holds `path`: the one whose mount point is the longest prefix of
// it in whole components; of several at one mount point the last, which hides the others.
std::optional<std::uint64_t> device_holding(const std::vector<Mount>& table, const std::string& path) {
  std::optional<std::uint64_t> device;
  std::size_t longest = 0;
  for (const Mount& mount : table) {
    if (!mount.mount_point.starts_with('/')) continue;
    const std::string point = folder_text::resolve(mount.mount_point);
    if (folder_text::within(path, point) && (!device || point.size() >= longest)) {
      device = mount.device;
      longest = point.size();
    }
  }
  return device;
}

std::string join_games_folder(const std::filesystem::path& base, std::string_view folder_name) {
  return (base / "TarvoGames" / folder_name).string();
}

}  // namespace

std::string mount_point_holding(const Volumes& volumes, std::string_view folder) {
  if (!folder.starts_with('/')) return {};
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec);
  const std::string path = folder_text::resolve(ec ? std::string(folder) : real.string());
  std::optional<std::string> holder;
  for (const Mount& mount : volumes.mounts()) {
    if (!mount.mount_point.starts_with('/')) continue;
    const std::string point = folder_text::resolve(mount.mount_point);
    if (folder_text::within(path, point) && (!holder || point.size() >= folder_text::resolve(*holder).size())) {
      holder = mount.mount_point;
    }
  }
  return holder.value_or(std::string());
}

std::vector<DriveInfo> enumerate_drives(const Volumes& volumes) {
  std::vector<DriveInfo> out;
  for (Drive& drive : list_drives(volumes.mounts(), volumes)) out.push_back(std::move(drive.info));
  return out;
}

std::string suggest_install_dir(const std::optional<std::filesystem::path>& home, std::string_view folder_name,
                                std::uint64_t required, const Volumes& volumes) {
  std::uint64_t scaled = 0;
  if (__builtin_mul_overflow(required, std::uint64_t{12}, &scaled)) scaled = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t threshold = scaled / 10;

  // The home folder plays the part of the system drive: the place a player looks first.
  const std::filesystem::path home_base = home.value_or("/");
  if (home) {
    const auto free = volumes.free_space(*home);
    if (free && *free > threshold) return join_games_folder(home_base, folder_name);
  }
  const std::vector<Mount> table = volumes.mounts();
  const std::vector<Drive> drives = list_drives(table, volumes);
  if (drives.empty()) return join_games_folder(home_base, folder_name);

  const Drive* pick = &drives.front();
  for (const Drive& drive : drives) {
    // Sorted by mount point, so among equals the later one wins.
    if (drive.info.free_bytes >= pick->info.free_bytes) pick = &drive;
  }
  if (home) {
    const auto home_device = device_holding(table, canonical_folder(*home).string());
    if (home_device == pick->device) return join_games_folder(*home, folder_name);
  }
  return join_games_folder(pick->info.root, folder_name);
}

}  // namespace tarvo::launcher
