#pragma once
// A real btrfs drive with a subvolume, as many desktops keep the player's home: an image file of
// its own, formatted with mkfs.btrfs, attached to a loop device and mounted at a folder of the
// test, with a subvolume `home` made in it. A file in a subvolume has the subvolume's device in
// stat while the system's maps of processes show the file system's own, and each subvolume
// numbers its files from the same start.
//
// Mounting needs root (a loop device) and mkfs.btrfs (Debian package btrfs-progs); without them
// the drive stays unmounted and why() says what is missing, for the test to skip with. The loop
// device detaches itself once the mount goes, and the drive is unmounted when the object goes,
// so a failing test leaves nothing mounted. Used on the test's thread:
//
//   const test::BtrfsDisk disk(dir / "drive");
//   if (!disk.mounted()) GTEST_SKIP() << disk.why();
//   ... disk.home() / "Games" ...

#include <filesystem>
#include <string>

namespace tarvo::test {

class BtrfsDisk {
 public:
  // Makes `folder` (the mount point, with the image beside it as `folder`.img) and mounts a new
  // btrfs drive there holding the subvolume `home`.
  explicit BtrfsDisk(std::filesystem::path folder);
  ~BtrfsDisk();
  BtrfsDisk(const BtrfsDisk&) = delete;
  BtrfsDisk& operator=(const BtrfsDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // The drive's top folder, and its subvolume.
  const std::filesystem::path& root() const { return folder_; }
  std::filesystem::path home() const { return folder_ / "home"; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path image_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace tarvo::test
