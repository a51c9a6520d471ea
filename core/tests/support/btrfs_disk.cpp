/*
 * Sets up a btrfs drive for a test in steps, each of which must succeed before the next: a sparse
 * image, mkfs.btrfs on it, a loop device, a kernel mount, and a subvolume named home. The first
 * step that fails writes its reason into why_ and returns, leaving mounted_ false. The destructor
 * unmounts only when mounted_ is set, and it removes the image in either case.
 */
#include "btrfs_disk.hpp"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exfat_disk.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMakeFileSystem = "/usr/sbin/mkfs.btrfs";
// Above the smallest drive mkfs.btrfs makes with its defaults; the image is sparse.
constexpr off_t kImageBytes = 256 * 1024 * 1024;

}  // namespace

BtrfsDisk::BtrfsDisk(fs::path folder) : folder_(std::move(folder)), image_(folder_.string() + ".img") {
  if (::geteuid() != 0) {
    why_ = "a btrfs drive is mounted through a loop device, which needs root";
    return;
  }
  if (::access(kMakeFileSystem, X_OK) != 0) {
    why_ = std::string(kMakeFileSystem) + " is missing (Debian package btrfs-progs): run scripts/install-deps.sh";
    return;
  }
  if (auto failed = make_drive_image(folder_, image_, kImageBytes)) {
    why_ = *failed;
    return;
  }
  // Run quietly, so whatever mkfs prints ends up in the failure text.
  if (auto failed = run_to_end({kMakeFileSystem, "-q", image_.string()}, true)) {
    why_ = *failed;
    return;
  }
  std::string device;
  platform::UniqueFd loop;
  // The open device in loop closes when the constructor returns; from then on the mount alone
  // holds it.
  if (auto failed = attach_loop_device(image_, device, loop)) {
    why_ = *failed;
    return;
  }
  if (::mount(device.c_str(), folder_.c_str(), "btrfs", 0, nullptr) != 0) {
    why_ = "the btrfs drive could not be mounted at " + folder_.string() + ": " + std::strerror(errno);
    return;
  }
  // Set before the subvolume is made, so a failure there still has a mount to undo and clears the
  // flag itself.
  mounted_ = true;
  const platform::UniqueFd top(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  btrfs_ioctl_vol_args args {};
  std::strncpy(args.name, "home", BTRFS_PATH_NAME_MAX);
  if (!top.ok() || ::ioctl(top.get(), BTRFS_IOC_SUBVOL_CREATE, &args) != 0) {
    why_ = std::string("no subvolume could be made on the btrfs drive: ") + std::strerror(errno);
    ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  // The mount holds the device now; once it goes, the device lets go of the image.
}

BtrfsDisk::~BtrfsDisk() {
  // A plain unmount first; if something still holds the drive, it is detached and goes once that
  // lets go.
  if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove(image_, ec);
}

}  // namespace tarvo::test
