#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "tarvo/core/error.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/play/game_exit.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::watch";

// The player log's bytes when it is a regular file. The check and the read go through one
// descriptor opened without following a link, so a link put in its place between the look and
// the open is never read through.
std::optional<std::vector<std::uint8_t>> read_player_log(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Non-blocking, so a pipe swapped in after the look cannot stall the exit.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  return bytes;
}

bool copy_player_log(const std::filesystem::path& runs_dir, std::string_view run_id,
                     const std::filesystem::path& player_log) {
  const auto bytes = read_player_log(player_log);
  if (!bytes) return false;
  const std::filesystem::path folder = runs_dir / std::string(run_id);
  if (!core::create_folder(folder)) return false;
  return core::write_file_replace(folder / "Player.log", *bytes).has_value();
}

}  // namespace

void on_game_exit(const std::filesystem::path& runs_dir, core::Clock& clock, std::string_view run_id,
                  std::uint64_t seconds, std::optional<std::int32_t> exit_code,
                  const std::optional<std::filesystem::path>& player_log) {
  const bool log_copied = player_log && copy_player_log(runs_dir, run_id, *player_log);
  const std::string ended_at = core::rfc3339_from_unix(clock.now_utc().seconds);

  bool frozen_at_end = false;
  (void)change_run(runs_dir, run_id, [&](RunRecord& run) {
    run.ended_at = ended_at;
    run.seconds = seconds;
    run.exit_code = exit_code;
    run.log_copied = log_copied;
    frozen_at_end = !run.hangs.empty() && !run.hangs.back().lasted_seconds && !run.hangs.back().busy;
  });
  // Logged after the change: the run-records lock admits no other lock, the log's included.
  if (frozen_at_end) core::log::warn(kTarget, "run {}: the game was still not responding when it ended", run_id);
}

}  // namespace tarvo::launcher
