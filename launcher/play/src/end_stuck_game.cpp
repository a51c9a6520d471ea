// Ending stuck copies of the game, then playing again.
#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "launcher_state.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/play/copies.hpp"
#include "tarvo/launcher/play/end_stuck.hpp"
#include "tarvo/launcher/app/launcher.hpp"

namespace tarvo::launcher {
namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";
constexpr std::chrono::milliseconds kEndWait{10000};
constexpr int kFreeTries = 20;
constexpr std::chrono::milliseconds kFreeRetry{250};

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

std::expected<PlayOutcome, std::string> end_stuck_game_blocking(Launcher& launcher, std::string_view game) {
  auto decision = prepare_launch(launcher, game);
  if (!decision) return std::unexpected(std::move(decision.error()));
  if (const auto* refusal = std::get_if<PlayOutcome>(&*decision)) return *refusal;
  const std::filesystem::path executable = std::get<LaunchPlan>(*decision).executable;

  std::unique_ptr<platform::WindowSystem> windows = launcher_state(launcher).services.open_windows();
  platform::NullWindowSystem no_windows;
  const std::size_t ended = end_stuck_copies(*launcher_state(launcher).services.processes,
                                             windows ? *windows : no_windows, launcher.clock, executable);
  core::log::info(kTarget, "ended {} stuck cop{} of the game", ended, ended == 1 ? "y" : "ies");

  const std::string note = fmt::format("stuck, ended by the player ({})", ended);
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    if (const auto it = table.find(game); it != table.end()) it->second.previous_copy_note = note;
  });

  // A killed copy lets go of its executable a moment after it ends.
  for (int tries = 0; tries < kFreeTries && launcher_state(launcher).services.executable_running(executable); ++tries) {
    launcher.clock.sleep_for(kFreeRetry);
  }
  return play(launcher, game);
}

}  // namespace tarvo::launcher
