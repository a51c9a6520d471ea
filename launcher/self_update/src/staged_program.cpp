#include "staged_program.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& program) {
  return program.has_parent_path() ? program.parent_path() : std::filesystem::path(".");
}

std::string system_text(int code) { return platform::OsError::from_errno(code).text(); }

}  // namespace

std::expected<StagedProgram, std::string> StagedProgram::begin(const std::filesystem::path& program) {
  // mkostemp makes the file with O_CREAT | O_EXCL and mode 0600: no one else can open or plant
  // it, and a link left at the name makes it pick another.
  const std::string name = (folder_of(program) / ("." + program.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(platform::OsError::last().text());
  return StagedProgram(program, std::filesystem::path(pattern.data()), fd);
}

StagedProgram::StagedProgram(std::filesystem::path program, std::filesystem::path temporary, int fd)
    : program_(std::move(program)), temporary_(std::move(temporary)), fd_(fd) {}

StagedProgram::StagedProgram(StagedProgram&& other) noexcept
    : program_(std::move(other.program_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      placed_(std::exchange(other.placed_, true)) {}

StagedProgram::~StagedProgram() { discard(); }

void StagedProgram::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!placed_) {
    ::unlink(temporary_.c_str());
    placed_ = true;
  }
}

std::expected<void, std::string> StagedProgram::append(std::string_view bytes) {
  if (auto written = platform::write_all(fd_, bytes); !written) return std::unexpected(written.error().text());
  return {};
}

std::expected<void, std::string> StagedProgram::put_in_place() {
  const auto fail = [&](int code) {
    discard();
    return std::unexpected(system_text(code));
  };
  if (::fsync(fd_) != 0 || ::fchmod(fd_, 0755) != 0) return fail(errno);
  if (::close(std::exchange(fd_, -1)) != 0) return fail(errno);
  if (::rename(temporary_.c_str(), program_.c_str()) != 0) return fail(errno);
  placed_ = true;
  // The rename itself reaches the disk only with the folder. The new program is in place
  // whether or not that flush succeeds, so its failure does not turn this into one.
  (void)core::sync_folder(folder_of(program_));
  return {};
}

}  // namespace tarvo::launcher
