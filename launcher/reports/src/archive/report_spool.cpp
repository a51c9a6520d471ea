#include "report_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "tarvo/platform/os_error.hpp"
#include "temporary_files.hpp"

namespace tarvo::launcher {

std::expected<ReportSpool, std::string> ReportSpool::create(const std::filesystem::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    // A file system without unnamed files: a name of its own for as long as it takes to open it.
    std::string name = (folder / (std::string(kSpoolFilePrefix) + std::string(kTemporaryLetters, 'X'))).native();
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.ok()) return std::unexpected(platform::OsError::last().text());
    (void)::unlink(name.c_str());
  }
  return ReportSpool(std::move(fd));
}

namespace {

// `name` with " ({number})" before the extension of its last part (after it when it has none).
std::string numbered(std::string_view name, std::size_t number) {
  const std::size_t part = name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot <= part) dot = name.size();
  return fmt::format("{} ({}){}", name.substr(0, dot), number, name.substr(dot));
}

}  // namespace

std::expected<void, std::string> ReportSpool::add(std::string_view name, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_.get(), data.data() + done, data.size() - done, static_cast<off_t>(end_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(platform::OsError::last().text());
    done += static_cast<std::size_t>(n);
  }
  std::string unique(name);
  for (std::size_t number = 2; names_.contains(unique); ++number) unique = numbered(name, number);
  names_.insert(unique);
  entries_.push_back(SpooledEntry{std::move(unique), end_, data.size()});
  end_ += data.size();
  return {};
}

bool ReportSpool::holds(std::string_view name) const { return names_.contains(std::string(name)); }

}  // namespace tarvo::launcher
