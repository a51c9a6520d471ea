#include "ntfs_disk.hpp"

#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "exfat_disk.hpp"

namespace tarvo::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMakeFileSystem = "/usr/sbin/mkntfs";
constexpr const char* kMount = "/usr/bin/ntfs-3g";
constexpr long kFuseMagic = 0x65735546;
// Room for a small game beside the free-space margin of an install; the image is sparse.
constexpr off_t kImageBytes = 320 * 1024 * 1024;

}  // namespace

NtfsDisk::NtfsDisk(fs::path folder, const std::string& options)
    : folder_(std::move(folder)), image_(folder_.string() + ".img") {
  if (::geteuid() != 0) {
    why_ = "an NTFS drive that other accounts may enter is mounted through FUSE by root";
    return;
  }
  for (const char* program : {kMakeFileSystem, kMount}) {
    if (::access(program, X_OK) != 0) {
      why_ = std::string(program) + " is missing (Debian package ntfs-3g): run scripts/install-deps.sh";
      return;
    }
  }
  if (auto failed = make_drive_image(folder_, image_, kImageBytes)) {
    why_ = *failed;
    return;
  }
  // Quick (no zeroing of a sparse image), and forced: the image is a file, not a device.
  if (auto failed = run_to_end({kMakeFileSystem, "-F", "-Q", "-q", "-L", "Label", image_.string()}, true)) {
    why_ = *failed;
    return;
  }
  if (auto failed = run_to_end({kMount, "-o", options, image_.string(), folder_.string()}, false)) {
    why_ = *failed;
    return;
  }
  struct statfs fs {};
  mounted_ = ::statfs(folder_.c_str(), &fs) == 0 && fs.f_type == kFuseMagic;
  if (!mounted_) why_ = kMount + std::string(" ended, yet nothing is mounted at ") + folder_.string();
}

NtfsDisk::~NtfsDisk() {
  if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) {
    // Something still has a file open there: the drive goes once it lets go.
    ::umount2(folder_.c_str(), MNT_DETACH);
  }
  std::error_code ec;
  fs::remove(image_, ec);
}

}  // namespace tarvo::test
