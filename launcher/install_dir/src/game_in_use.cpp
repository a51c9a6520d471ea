/*
 * Builds the in-use refusal when the build's launch executable, joined under `folder`, is running
 * by the launcher's executable probe.
 */
#include "game_in_use.hpp"

#include "launcher_state.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/launcher/app/launcher.hpp"

namespace tarvo::launcher {

std::optional<std::string> game_in_use(const Launcher& launcher, const std::filesystem::path& folder,
                                       const core::Manifest& manifest) {
  if (manifest.launch.exe.empty()) return std::nullopt;
  // On disk, the spelling of the manifest's own file entry.
  const core::ManifestFile* file = core::find_launch_file(manifest, manifest.launch.exe);
  const std::string exe = file != nullptr ? file->path : manifest.launch.exe;
  // A launch path that fails validation gives no sentence, so no unchecked text is joined to the
  // folder.
  if (!core::validate_relative_path(exe)) return std::nullopt;
  const std::filesystem::path full = core::join_relative_path(folder, exe);
  // The same full path is both probed and named in the sentence.
  if (!launcher_state(launcher).services.executable_running(full)) return std::nullopt;
  return core::CoreError::in_use(full).display();
}

}  // namespace tarvo::launcher
