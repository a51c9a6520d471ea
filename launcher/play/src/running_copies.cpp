#include <sys/stat.h>

#include <string_view>

#include "tarvo/launcher/play/copies.hpp"

namespace tarvo::launcher {

namespace {

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<platform::ProcessId> find_running_copies(platform::ProcessOps& processes,
                                                     const std::filesystem::path& executable) {
  // The launch path already has the manifest's spelling on disk, so names compare exactly.
  const std::string wanted_name = executable.filename().string();
  struct stat file {};
  if (wanted_name.empty() || ::stat(executable.c_str(), &file) != 0) return {};
  const platform::FileId wanted{file.st_dev, file.st_ino};

  const auto list = processes.processes();
  if (!list) return {};
  std::vector<platform::ProcessId> copies;
  for (const auto& process : *list) {
    // The kernel marks the image of a removed file; such a process runs an old build, not ours.
    if (std::string_view(process.exe).ends_with(" (deleted)")) continue;
    if (last_component(process.exe) != wanted_name) continue;
    if (processes.image_file(process.pid) == wanted) copies.push_back(process.pid);
  }
  return copies;
}

}  // namespace tarvo::launcher
