#include "report_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher {

std::expected<ReportSpool, std::string> ReportSpool::create(const std::filesystem::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    // A file system without unnamed files: a name of its own for as long as it takes to open it.
    std::string name = (folder / ".tarvo-report-XXXXXX").native();
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.ok()) return std::unexpected(platform::OsError::last().text());
    (void)::unlink(name.c_str());
  }
  return ReportSpool(std::move(fd));
}

std::expected<void, std::string> ReportSpool::add(std::string_view name, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_.get(), data.data() + done, data.size() - done, static_cast<off_t>(end_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(platform::OsError::last().text());
    done += static_cast<std::size_t>(n);
  }
  entries_.push_back(SpooledEntry{std::string(name), end_, data.size()});
  end_ += data.size();
  return {};
}

bool ReportSpool::holds(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const SpooledEntry& e) { return e.name == name; });
}

}  // namespace tarvo::launcher
