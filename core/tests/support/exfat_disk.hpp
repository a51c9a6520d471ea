#pragma once
// A real exFAT drive, as players keep games on one they share with Windows: an image file of its
// own, formatted with mkfs.exfat, attached to a loop device and mounted through FUSE
// (mount.exfat-fuse) at a folder of the test, with the mount options given (`uid=…,gid=…,
// umask=022`, say). Such a drive takes every file's owner and mode from its mount and folds
// letter case, and FUSE gives each spelling looked up an inode number of its own.
//
// Mounting needs root (a loop device, a block-device FUSE mount) and the programs of exfatprogs
// and exfat-fuse; without them the drive stays unmounted and why() says what is missing, for the
// test to skip with. The loop device detaches itself once nothing holds it, and the drive is
// unmounted when the object goes, whatever the test did, so a failing test leaves nothing
// mounted. Used on the test's thread:
//
//   const test::ExfatDisk disk(dir / "drive", "022");
//   if (!disk.mounted()) GTEST_SKIP() << disk.why();

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::test {

// Runs `argv` to its end (a minute at most); the failure's text, or none when it ended with
// status 0. With `quiet`, what the program prints goes into the failure's text instead of the
// test's output. The drives' helpers use it for their programs.
std::optional<std::string> run_to_end(const std::vector<std::string>& argv, bool quiet);

// Makes `folder` and, beside it, `image`: an empty sparse file of `bytes`, for a drive's file
// system. The failure's text, or none.
std::optional<std::string> make_drive_image(const std::filesystem::path& folder, const std::filesystem::path& image,
                                            off_t bytes);

// Attaches `image` to a free loop device that lets itself go once its last holder closes it:
// `device` gets its path and `held` the open device; the failure's text otherwise.
std::optional<std::string> attach_loop_device(const std::filesystem::path& image, std::string& device,
                                              platform::UniqueFd& held);

class ExfatDisk {
 public:
  // Makes `folder` (the mount point, with the image beside it as `folder`.img) and mounts a new
  // 256 MiB exFAT drive there whose files are `owner`'s and `group`'s, with the modes `modes`
  // leaves: a umask alone (octal, as the mount option takes it: "022"), or the mount options
  // that set them ("fmask=0177,dmask=0077", "umask=077,noexec").
  ExfatDisk(std::filesystem::path folder, const std::string& modes, uid_t owner = ::geteuid(),
            gid_t group = ::getegid());
  ~ExfatDisk();
  ExfatDisk(const ExfatDisk&) = delete;
  ExfatDisk& operator=(const ExfatDisk&) = delete;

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
