// Ending stuck copies of the game, then playing again.
#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "tarvo/launcher/copies.hpp"
#include "tarvo/launcher/end_stuck.hpp"

namespace tarvo::launcher {
namespace {

constexpr std::chrono::milliseconds kEndWait{10000};

std::optional<platform::FileId> file_id(const std::filesystem::path& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return std::nullopt;
  return platform::FileId{file.st_dev, file.st_ino};
}

}  // namespace

std::size_t end_stuck_copies(platform::ProcessOps& processes, platform::WindowSystem& windows, core::Clock& clock,
                             const std::filesystem::path& executable) {
  std::size_t ended = 0;
  for (const platform::ProcessId pid : find_running_copies(processes, executable)) {
    if (!is_copy_stuck(processes, windows, clock, pid)) continue;
    const auto pidfd = processes.open_process(pid);
    if (!pidfd) continue;
    // The pidfd pins the process from here, so the image checked is the one the signal reaches:
    // never a process that got the id of a copy that ended meanwhile.
    const auto wanted = file_id(executable);
    if (!wanted || processes.image_file(pid) != wanted) continue;
    if (!processes.kill(pidfd->get())) continue;
    // A copy the launcher started is reaped by its own exit-waiting thread, so it is only
    // looked at here; waiting refuses a process that is not the launcher's child, and that
    // refusal comes only once the process has ended.
    const auto state = processes.wait_exit(pidfd->get(), kEndWait, platform::Reap::no);
    if (!state || state->has_value()) ++ended;
  }
  return ended;
}

}  // namespace tarvo::launcher
