#include "tarvo/platform/running.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/platform/process.hpp"

namespace tarvo::platform {

namespace {

bool is_image_of_some_process(const struct stat& file) {
  const auto processes = list_processes();
  if (!processes) return false;
  const FileId wanted{file.st_dev, file.st_ino};
  for (const auto& process : *processes) {
    if (process_image_file(process.pid) == wanted) return true;
  }
  return false;
}

}  // namespace

bool is_running_executable(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Non-blocking and without a controlling terminal, so a special file planted there cannot
  // hold us up; the file is not truncated and nothing is written.
  const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno == ETXTBSY) {
    return true;
  }
  return is_image_of_some_process(st);
}

}  // namespace tarvo::platform
