// What keeping a game's log with its run costs when the game logged an error loop for an
// evening: a log of 1 GiB that is mostly holes (a logger that wrote on at its old offset after
// the file was cut), then dense logs of 1 GiB and 1.5 GiB of log lines.
//
//   bench_player_log [folder for the files=a fresh one under $TMPDIR or /tmp, removed at the end]
//
// Prints, for each log, the copy's wall time, the copy's size and the blocks it takes on the
// disk, and the process's peak resident memory after it (the logs are written through one small
// buffer, so the peak is the copy's). The copy keeps at most 8 MiB whatever the log's size.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tarvo/launcher/play/player_log.hpp"
#include "tarvo/platform/temp_dir.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A log of `size` bytes: holes with a line every 64 MiB and 1 MiB of lines at the end
// (`sparse`), or log lines throughout.
bool write_log(const fs::path& path, std::uint64_t size, bool sparse) {
  const tarvo::platform::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.ok() || ::ftruncate(out.get(), static_cast<off_t>(size)) != 0) return false;
  std::string block;
  for (std::uint64_t line = 0; block.size() < kMiB; ++line) {
    block += fmt::format("[2026-03-01][14:05:{:02}][game::net][ERROR] reconnect {} failed: timed out\n", line % 60, line);
  }
  block.resize(kMiB);
  for (std::uint64_t at = 0; at < size; at += sparse ? 64 * kMiB : kMiB) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sparse ? 100 : kMiB, size - at));
    if (::pwrite(out.get(), block.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return false;
  }
  if (sparse && size >= kMiB) {
    if (::pwrite(out.get(), block.data(), kMiB, static_cast<off_t>(size - kMiB)) != static_cast<ssize_t>(kMiB)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1])
                                   : tarvo::platform::temp_dir() / fmt::format("tarvo-bench-player-log-{}", ::getpid());
  fs::create_directories(folder);
  struct Log {
    const char* name;
    std::uint64_t size;
    bool sparse;
  };
  int status = 0;
  fmt::print("peak resident before any copy {:.1f} MiB\n", peak_mib());
  for (const Log& log : {Log{"1 GiB, mostly holes", 1024 * kMiB, true}, Log{"1 GiB of lines", 1024 * kMiB, false},
                         Log{"1.5 GiB of lines", 1536 * kMiB, false}}) {
    const fs::path file = folder / "Player.log";
    if (!write_log(file, log.size, log.sparse)) {
      fmt::print(stderr, "could not write the {} log in {}\n", log.name, folder.string());
      status = 1;
      break;
    }
    const fs::path run = folder / "runs" / "r1";
    const auto start = Clock::now();
    const bool copied = tarvo::launcher::copy_player_log(file, run);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    struct stat st {};
    const bool seen = copied && ::stat((run / "Player.log").c_str(), &st) == 0;
    fmt::print("{}: copy {:.3f} s, {:.1f} MiB kept ({:.1f} MiB on disk), peak resident {:.1f} MiB\n", log.name,
               seconds, seen ? static_cast<double>(st.st_size) / kMiB : 0.0,
               seen ? static_cast<double>(st.st_blocks) * 512 / kMiB : 0.0, peak_mib());
    if (!copied) status = 1;
    fs::remove_all(folder / "runs");
    fs::remove(file);
  }
  fs::remove_all(folder);
  return status;
}
