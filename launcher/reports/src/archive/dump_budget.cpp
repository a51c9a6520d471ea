#include <sys/stat.h>

#include "collect.hpp"
#include "plain_file.hpp"

namespace tarvo::launcher {

DumpSelection select_dumps(const std::vector<DumpCandidate>& candidates, std::uint64_t budget) {
  DumpSelection out;
  std::uint64_t total = 0;
  for (const DumpCandidate& candidate : candidates) {
    struct stat st {};
    const bool measured = ::lstat(candidate.path.c_str(), &st) == 0;
    const auto size = measured ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (!measured || size == 0 || size > budget - total) {
      out.left_out.push_back(candidate.name);
      continue;
    }
    // Read no more than the budget still allows: a dump that grew since it was measured and
    // no longer fits is left out like one that was too large from the start.
    auto bytes = report_detail::read_plain_file(candidate.path, budget - total);
    if (!bytes || bytes->empty()) {
      out.left_out.push_back(candidate.name);
      continue;
    }
    total += bytes->size();
    out.dumps.push_back(ReportEntry{candidate.name, std::move(*bytes)});
  }
  return out;
}

}  // namespace tarvo::launcher
