// What earlier passes already put on disk for a plan, for the free-space check.
#include <sys/stat.h>

#include <algorithm>

#include "tarvo/core/applier.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

std::uint64_t staged_bytes(const std::filesystem::path& install_dir, const UpdatePlan& plan) {
  const Manifest& manifest = *plan.manifest;
  const std::filesystem::path files_dir = build_staging_dir(install_dir, manifest.build_id) / "files";
  std::uint64_t total = 0;
  for (const std::uint32_t index : plan.rebuild) {
    const std::filesystem::path path = join_relative_path(files_dir, manifest.files[index].path);
    struct stat st {};
    // Like the apply pass, a link here is not a staged file: the pass will replace it.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file staged where blocks could not be allocated ahead is sparse: only what it holds on
    // disk is already paid for.
    const auto length = static_cast<std::uint64_t>(st.st_size);
    const auto allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    total += std::min(length, allocated);
  }
  return total;
}

}  // namespace tarvo::core
