// Closing the old files of a commit off its thread, so that freeing them overlaps its other work.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "applier/commit_detail.hpp"

namespace tarvo::core::commit_detail {

namespace {

// Below this a file's end costs about as much as the open that would defer it.
constexpr off_t kWorthHolding = 8 << 20;

}  // namespace

void LateClose::hold(const std::filesystem::path& path) {
  const auto worth_holding = [](const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size >= kWorthHolding && st.st_nlink == 1;
  };
  {
    // A commit replacing many big files faster than they can be closed would otherwise hold
    // every one of them open.
    std::lock_guard guard(lock_);
    if (held_.size() + released_.size() >= kMostHeld) return;
  }
  // Looked at before it is opened: most files are small, and an entry that is no plain file
  // (a device, a FIFO) is never opened at all.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !worth_holding(named)) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !worth_holding(opened) || opened.st_ino != named.st_ino ||
      opened.st_dev != named.st_dev) {
    ::close(fd);
    return;
  }
  std::lock_guard guard(lock_);
  held_.push_back(fd);
}

void LateClose::release() {
  {
    std::lock_guard guard(lock_);
    if (held_.empty()) return;
    released_.insert(released_.end(), held_.begin(), held_.end());
    held_.clear();
    // One thread per released file, up to the bound; they stay until the destructor.
    try {
      while (threads_.size() < std::min(kThreads, released_.size())) threads_.emplace_back([this] { run(); });
    } catch (const std::exception&) {
      // No thread to be had: the files are closed here below, or by the threads already started.
    }
    if (!threads_.empty()) {
      wake_.notify_all();
      return;
    }
  }
  std::vector<int> fds;
  {
    std::lock_guard guard(lock_);
    fds.swap(released_);
  }
  for (const int fd : fds) ::close(fd);
}

void LateClose::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return closing_ || !released_.empty(); });
    if (released_.empty()) return;
    const int fd = released_.back();
    released_.pop_back();
    guard.unlock();
    ::close(fd);
    guard.lock();
  }
}

LateClose::~LateClose() {
  release();
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  for (const int fd : released_) ::close(fd);
}

}  // namespace tarvo::core::commit_detail
