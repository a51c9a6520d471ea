#include "tarvo/launcher/reports/report_folder.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarvo::launcher {
namespace {

// The part after the last dot; a name whose only dot is its first character has none.
bool has_zip_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "zip";
}

struct Archive {
  std::filesystem::path path;
  std::filesystem::file_time_type written;
};

}  // namespace

void list_report_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;

  std::vector<Archive> archives;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!has_zip_extension(it->path().filename().native())) continue;
    std::error_code time_ec;
    const auto written = it->last_write_time(time_ec);
    if (time_ec) continue;
    archives.push_back({it->path(), written});
  }

  std::stable_sort(archives.begin(), archives.end(),
                   [](const Archive& a, const Archive& b) { return a.written > b.written; });
  for (std::size_t i = kKeptReportArchives; i < archives.size(); ++i) {
    // Deleted as a file: a folder that happens to carry the name stays.
    ::unlink(archives[i].path.c_str());
  }
}

}  // namespace tarvo::launcher
