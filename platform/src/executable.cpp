#include "tarvo/platform/executable.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace tarvo::platform {

namespace {

// What the kernel appends to the link once the running file was unlinked or renamed over.
constexpr std::string_view kDeletedSuffix = " (deleted)";

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::expected<std::filesystem::path, OsError> current_executable() {
  // readlink does not say whether it truncated, so grow until the answer fits with room left.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(OsError::last());
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    if (buffer.size() >= (1u << 20)) return std::unexpected(OsError::from_errno(ENAMETOOLONG));
    buffer.resize(buffer.size() * 2);
  }
  if (!buffer.ends_with(kDeletedSuffix)) return std::filesystem::path(buffer);

  // A program whose own name ends in the suffix is still the running file.
  struct stat running {};
  struct stat named {};
  if (::stat("/proc/self/exe", &running) == 0 && ::stat(buffer.c_str(), &named) == 0 && same_file(running, named)) {
    return std::filesystem::path(buffer);
  }
  // The file was replaced while running (a self-update, a package upgrade): its path now holds
  // the new program, which is the one callers mean.
  std::string path = buffer.substr(0, buffer.size() - kDeletedSuffix.size());
  struct stat replaced {};
  if (!path.empty() && ::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    return std::filesystem::path(std::move(path));
  }
  return std::unexpected(
      OsError::without_code("the program file " + path + " was deleted while the program was running"));
}

}  // namespace tarvo::platform
