#include <sys/stat.h>

#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

std::vector<std::string> find_damaged_files(const std::filesystem::path& install, const Manifest& manifest) {
  std::vector<std::string> damaged;
  for (const ManifestFile& file : manifest.files) {
    const std::filesystem::path full = join_relative_path(install, file.path);
    struct stat st {};
    const bool fine = ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      static_cast<std::uint64_t>(st.st_size) == file.size;
    if (!fine) damaged.push_back(file.path);
  }
  return damaged;
}

}  // namespace tarvo::core
