#pragma once
// A real NTFS drive, as players keep games on one they share with Windows and desktops mount
// it: an image file of its own, formatted with mkntfs and mounted through FUSE by ntfs-3g at a
// folder of the test, with the mount options given (`uid=…,gid=…,windows_names`, say, which
// gives every file the mode 0777, ntfs-3g's default). ntfs-3g reads the image file itself, so no
// loop device is needed.
//
// Mounting needs root (a FUSE mount that other accounts may enter) and the programs of the
// Debian package ntfs-3g; without them the drive stays unmounted and why() says what is missing,
// for the test to skip with. The drive is unmounted and its image removed when the object goes,
// whatever the test did. Used on the test's thread:
//
//   const test::NtfsDisk disk(dir / "Label", "uid=1000,gid=1000,windows_names");
//   if (!disk.mounted()) GTEST_SKIP() << disk.why();

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::test {

class NtfsDisk {
 public:
  // Makes `folder` (the mount point, with the image beside it as `folder`.img) and mounts a new
  // 64 MiB NTFS drive there with the ntfs-3g options `options`.
  NtfsDisk(std::filesystem::path folder, const std::string& options);
  ~NtfsDisk();
  NtfsDisk(const NtfsDisk&) = delete;
  NtfsDisk& operator=(const NtfsDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& root() const { return folder_; }
  std::filesystem::path operator/(std::string_view rel) const { return folder_ / rel; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path image_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace tarvo::test
