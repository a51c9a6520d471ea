// Puts a new program file in place of the old one so that, whatever happens, the path holds
// either the whole old program or the whole new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tarvo/launcher/self_update/self_update.hpp"
#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher {

std::expected<void, std::string> replace_program_file(const std::filesystem::path& program, std::string_view bytes) {
  const std::filesystem::path folder = program.has_parent_path() ? program.parent_path() : ".";
  // mkstemp makes the file with O_EXCL and mode 0600: no one else can open or plant it.
  std::string name = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(platform::OsError::last().text());
  const std::string temporary(pattern.data());
  const auto fail = [&](int code, bool opened) {
    if (opened) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(platform::OsError::from_errno(code).text());
  };
  if (auto written = platform::write_all(fd, bytes); !written) return fail(written.error().code, true);
  if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  if (::rename(temporary.c_str(), program.c_str()) != 0) return fail(errno, false);
  // The rename itself reaches the disk only with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tarvo::launcher
