/*
 * Opens or creates launcher.log, mode 0600, in a private logs folder and returns a sink that
 * appends formatted lines to it; a second sink writes to stdout. The sink shares one LogFile,
 * which keeps the descriptor and a running byte count under a mutex. When a line would push the
 * count past the cap, the file is cut to empty first, so the log starts over rather than rotating.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/private_dir.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::uint64_t kLargestLogFile = 5'000'000;

class LogFile {
 public:
  LogFile(platform::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  void append(std::string line) {
    line += '\n';
    const std::lock_guard lock(mutex_);
    // Example: with size_ at 4,999,990 and a 20-byte line, 5,000,010 exceeds the cap, so the file
    // is truncated and size_ ends at 20. If ftruncate fails, size_ is kept and the line is still
    // written.
    if (size_ + line.size() > kLargestLogFile) {
      if (::ftruncate(fd_.get(), 0) == 0) size_ = 0;
    }
    // O_APPEND writes at the end, also after the truncation.
    const ssize_t written = ::write(fd_.get(), line.data(), line.size());
    // A failed write (-1) or a zero-length write adds nothing; a partial write adds only what was
    // written.
    if (written > 0) size_ += static_cast<std::uint64_t>(written);
  }

 private:
  std::mutex mutex_;
  platform::UniqueFd fd_;
  std::uint64_t size_;
};

}  // namespace

std::expected<core::log::Sink, std::string> launcher_log_sink(const std::filesystem::path& logs_dir) {
  if (auto made = platform::create_private_dir(logs_dir); !made) return std::unexpected(made.error().text());
  const auto path = logs_dir / "launcher.log";
  // O_NOFOLLOW refuses a link at the file's own name, and the 0600 mode applies only when the file
  // is created here.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.ok()) return std::unexpected(platform::OsError::last().text());
  // Set, not left to the umask; also when an older launcher made it with a wider mode.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)) {
    return std::unexpected(platform::OsError::last().text());
  }
  // The current end gives the starting count; a failing lseek (-1) counts as 0.
  const off_t size = ::lseek(fd.get(), 0, SEEK_END);
  auto file = std::make_shared<LogFile>(std::move(fd), size > 0 ? static_cast<std::uint64_t>(size) : 0);
  // The lambda holds the shared LogFile, so the descriptor stays open while any copy of the sink
  // lives.
  return [file](std::string_view target, core::log::Level level, std::string_view message) {
    file->append(core::log::format_line(target, level, message));
  };
}

core::log::Sink stdout_log_sink() {
  return [](std::string_view target, core::log::Level level, std::string_view message) {
    const std::string line = core::log::format_line(target, level, message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
}

}  // namespace tarvo::launcher
