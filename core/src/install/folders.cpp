#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

std::filesystem::path state_dir(const std::filesystem::path& install) { return install / kStateFolderName; }

std::filesystem::path staging_dir(const std::filesystem::path& install) { return state_dir(install) / "staging"; }

std::filesystem::path build_staging_dir(const std::filesystem::path& install, std::string_view build_id) {
  return staging_dir(install) / build_id;
}

}  // namespace tarvo::core
