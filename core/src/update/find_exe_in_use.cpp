// The last check before a commit. On this system a rename over a running program succeeds, so
// without it an update would swap the game's files under a running copy.
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/update.hpp"
#include "tarvo/platform/running.hpp"

namespace tarvo::core {

std::optional<std::string> find_exe_in_use(const std::filesystem::path& install, const Manifest& manifest) {
  // Each build's executable is named as that build spells it on disk.
  std::vector<std::string> candidates;
  const auto add = [&](const Manifest& m) {
    if (m.launch.exe.empty()) return;
    const ManifestFile* file = find_launch_file(m, m.launch.exe);
    candidates.push_back(file != nullptr ? file->path : m.launch.exe);
  };
  add(manifest);
  // The installed build may name another executable (a renamed one); a manifest that cannot be
  // read only means there is no second candidate.
  if (auto installed = read_local_manifest(install); installed && *installed) add(**installed);

  for (const std::string& exe : candidates) {
    if (!validate_relative_path(exe)) continue;
    const std::filesystem::path full = join_relative_path(install, exe);
    if (platform::is_running_executable(full)) return path_display(full);
  }
  return std::nullopt;
}

}  // namespace tarvo::core
