#include "exfat_disk.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "tarvo/platform/process.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMakeFileSystem = "/usr/sbin/mkfs.exfat";
constexpr const char* kMount = "/usr/sbin/mount.exfat-fuse";
constexpr long kFuseMagic = 0x65735546;
// Room for a small game beside the free-space margin of an install; the image is sparse.
constexpr off_t kImageBytes = 256 * 1024 * 1024;
// A program that has not ended by then never will: the drive is given up and the test skips.
constexpr std::chrono::seconds kProgramLimit{60};

// Runs `argv` to its end; the failure's text, or none when it ended with status 0. With
// `quiet`, what the program prints goes into the failure's text instead of the test's output.
std::optional<std::string> run(const std::vector<std::string>& argv, bool quiet) {
  platform::ProcessOps& ops = platform::ProcessOps::system();
  // Closed in the child: the mount's daemon outlives it and must hold none of the test's files.
  auto child =
      ops.spawn(platform::SpawnRequest{.argv = argv, .null_stdin = true, .pipe_stdout = quiet, .close_other_fds = true});
  if (!child) return argv[0] + " could not start: " + child.error().text();
  std::string printed;
  if (quiet) {
    char block[4096];
    for (ssize_t n = 0; (n = ::read(child->stdout_pipe.get(), block, sizeof block)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      printed.append(block, static_cast<std::size_t>(n));
    }
  }
  auto ended = ops.wait_exit(child->pidfd.get(), kProgramLimit, platform::Reap::yes);
  if (!ended) return argv[0] + " could not be waited for: " + ended.error().text();
  if (!*ended) {
    (void)ops.kill(child->pidfd.get());
    (void)ops.wait_exit(child->pidfd.get(), std::nullopt, platform::Reap::yes);
    return argv[0] + " did not end";
  }
  if (**ended != 0) return argv[0] + " ended with status " + std::to_string(**ended) + ":\n" + printed;
  return std::nullopt;
}

// Attaches `image` to a free loop device that lets itself go once its last holder closes it;
// the device's path and the open device, or the failure's text.
std::optional<std::string> attach(const fs::path& image, std::string& device, platform::UniqueFd& held) {
  platform::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control.ok()) return std::string("no loop devices: ") + std::strerror(errno);
  platform::UniqueFd file(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (!file.ok()) return std::string("the image cannot be opened: ") + std::strerror(errno);
  // Another test may take the same free device between the question and the attach.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) return std::string("no free loop device: ") + std::strerror(errno);
    device = "/dev/loop" + std::to_string(number);
    platform::UniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (!loop.ok()) return device + " cannot be opened: " + std::strerror(errno);
    if (::ioctl(loop.get(), LOOP_SET_FD, file.get()) != 0) {
      if (errno == EBUSY) continue;
      return device + " cannot take the image: " + std::strerror(errno);
    }
    loop_info64 info {};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    std::strncpy(reinterpret_cast<char*>(info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
    if (::ioctl(loop.get(), LOOP_SET_STATUS64, &info) != 0) {
      const int err = errno;
      ::ioctl(loop.get(), LOOP_CLR_FD, 0);
      return device + " cannot be set to let go by itself: " + std::strerror(err);
    }
    held = std::move(loop);
    return std::nullopt;
  }
  return std::string("every free loop device was taken by others");
}

}  // namespace

ExfatDisk::ExfatDisk(fs::path folder, const std::string& modes, uid_t owner, gid_t group)
    : folder_(std::move(folder)), image_(folder_.string() + ".img") {
  if (::geteuid() != 0) {
    why_ = "an exFAT drive is mounted through a loop device, which needs root";
    return;
  }
  for (const char* program : {kMakeFileSystem, kMount}) {
    if (::access(program, X_OK) != 0) {
      why_ = std::string(program) + " is missing (Debian packages exfatprogs and exfat-fuse): run scripts/install-deps.sh";
      return;
    }
  }
  if (auto failed = make_drive_image(folder_, image_, kImageBytes)) {
    why_ = *failed;
    return;
  }
  if (auto failed = run({kMakeFileSystem, image_.string()}, true)) {
    why_ = *failed;
    return;
  }
  std::string device;
  platform::UniqueFd loop;
  if (auto failed = attach(image_, device, loop)) {
    why_ = *failed;
    return;
  }
  const std::string all = "uid=" + std::to_string(owner) + ",gid=" + std::to_string(group) + "," +
                          (modes.find('=') == std::string::npos ? "umask=" + modes : modes);
  if (auto failed = run({kMount, "-o", all, device, folder_.string()}, false)) {
    why_ = *failed;
    return;
  }
  struct statfs fs {};
  mounted_ = ::statfs(folder_.c_str(), &fs) == 0 && fs.f_type == kFuseMagic;
  if (!mounted_) why_ = kMount + std::string(" ended, yet nothing is mounted at ") + folder_.string();
  // The mount's daemon holds the device now; once it ends, the device lets go of the image.
}

ExfatDisk::~ExfatDisk() {
  if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) {
    // Something still has a file open there: the drive goes once it lets go.
    ::umount2(folder_.c_str(), MNT_DETACH);
  }
  std::error_code ec;
  fs::remove(image_, ec);
}

std::optional<std::string> run_to_end(const std::vector<std::string>& argv, bool quiet) { return run(argv, quiet); }

std::optional<std::string> make_drive_image(const fs::path& folder, const fs::path& image, off_t bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  {
    std::ofstream file(image, std::ios::binary);
  }
  if (ec || ::truncate(image.c_str(), bytes) != 0) return "no room for the drive's image at " + image.string();
  return std::nullopt;
}

std::optional<std::string> attach_loop_device(const fs::path& image, std::string& device, platform::UniqueFd& held) {
  return attach(image, device, held);
}

}  // namespace tarvo::test
