#pragma once
// Another process holding a game folder's lock (.tarvo/launcher.lock) until the holder is
// dropped, as a second launcher working on the same folder would.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/install.hpp"

namespace tarvo::test {

class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& game) {
    std::filesystem::create_directories(core::state_dir(game));
    const std::string lock_file = (core::state_dir(game) / core::kLockFileName).string();
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(release[1]);
      // The mode this launcher gives its lock files: one that others could open is replaced.
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
      const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? '1' : '0';
      (void)::write(ready[1], &ok, 1);
      char c;
      (void)::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    held_ = child_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (release_ >= 0) ::close(release_);
    int status = 0;
    if (child_ > 0) ::waitpid(child_, &status, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace tarvo::test
