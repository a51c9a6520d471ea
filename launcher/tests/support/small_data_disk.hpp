#pragma once
// A small tmpfs of its own mounted at a folder of a test (it needs root, as in CI), unmounted
// when dropped: the data folder on a disk that fills up, or a folder on a read-only one.
// fill() uses up its space, free() gives it back.

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace tarvo::test {

class SmallDataDisk {
 public:
  // `flags` as mount(2) takes them (MS_RDONLY for a disk nothing can be written to).
  explicit SmallDataDisk(std::filesystem::path folder, unsigned long flags = 0) : folder_(std::move(folder)) {
    mounted_ = ::mount("tarvo-test", folder_.c_str(), "tmpfs", flags, "size=256k") == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDataDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDataDisk(const SmallDataDisk&) = delete;
  SmallDataDisk& operator=(const SmallDataDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  void fill() const {
    FILE* filler = std::fopen((folder_ / "filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  void free() const { std::filesystem::remove(folder_ / "filler"); }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace tarvo::test
