#include <sys/stat.h>

#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

std::vector<std::string> find_damaged_files(const std::filesystem::path& install, const Manifest& manifest,
                                            std::span<const std::optional<SeenFile>> seen) {
  std::vector<std::string> damaged;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const ManifestFile& file = manifest.files[i];
    // Only the size is compared, so what the walk's listing showed is as good as a look now.
    SeenFile now;
    if (i < seen.size() && seen[i]) {
      now = *seen[i];
    } else {
      const std::filesystem::path full = join_relative_path(install, file.path);
      struct stat st {};
      if (::stat(full.c_str(), &st) == 0) now = {S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
    }
    if (!now.regular || now.size != file.size) damaged.push_back(file.path);
  }
  return damaged;
}

}  // namespace tarvo::core
