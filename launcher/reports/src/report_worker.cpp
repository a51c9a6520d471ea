#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "report_flows.hpp"
#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/threads.hpp"

namespace tarvo::launcher {

namespace fs = std::filesystem;

namespace {

bool is_folder(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::is_directory(*path, ec);
}

std::string system_text(int error) { return std::generic_category().message(error); }

}  // namespace

fs::path player_report_folder(const ReportFlowSeams& seams, const fs::path& reports_dir) {
  if (auto desktop = seams.desktop_dir(); is_folder(desktop)) return *desktop;
  if (auto downloads = seams.downloads_dir(); is_folder(downloads)) return *downloads;
  return reports_dir;
}

fs::path reports_folder(const Paths& paths) { return paths.data_dir / "reports"; }

std::expected<BuiltReport, std::string> build_on_worker(
    const std::function<std::expected<BuiltReport, std::string>()>& build) {
  std::optional<std::expected<BuiltReport, std::string>> result;
  std::string failure;
  auto worker = platform::start_named_thread("report", [&] {
    try {
      result = build();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
  });
  if (!worker) return std::unexpected(fmt::format("the report could not be built: {}", worker.error().message));
  worker->join();
  if (!result) return std::unexpected(fmt::format("the report could not be built: {}", failure));
  return std::move(*result);
}

std::expected<std::string, std::string> read_archive(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  std::string bytes;
  auto read = platform::read_all(fd, bytes);
  ::close(fd);
  if (!read) return std::unexpected(system_text(read.error().code));
  return bytes;
}

}  // namespace tarvo::launcher
