// What a problem-report archive costs at the bounds of its collection: five game logs of more
// than 8 MiB (only their tails are taken), three launcher logs, dumps up to the 35 MiB budget.
//
//   bench_report_archive [folder for the files=a fresh one under $TMPDIR or /tmp, removed at the end]
//
// Prints, for the collection (tails and dumps read into memory) and for the ZIP write, the
// wall time, then the bytes collected, the archive's size and the process's peak resident
// memory. Everything collected is held in memory until it is written, so the peak shows what
// a report costs. The log texts are log-like lines (they compress as logs do); the dumps are
// random bytes (they do not compress at all).
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "reports/src/archive/collect.hpp"
#include "reports/src/archive/report_zip.hpp"
#include "tarvo/platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tarvo::launcher::DumpCandidate;
using tarvo::launcher::ReportEntry;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

void write_log(const fs::path& path, std::uint64_t bytes, std::mt19937_64& random) {
  std::ofstream out(path, std::ios::binary);
  std::uint64_t written = 0;
  for (std::uint64_t line = 0; written < bytes; ++line) {
    const std::string text = fmt::format("[2026-03-01][14:05:{:02}][game::render][INFO] frame {} took {} us, {} draws\n",
                                         line % 60, line, random() % 20000, random() % 3000);
    out << text;
    written += text.size();
  }
}

void write_random(const fs::path& path, std::uint64_t bytes, std::mt19937_64& random) {
  std::vector<std::uint64_t> words(bytes / 8);
  for (auto& w : words) w = random();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                              static_cast<std::streamsize>(words.size() * 8));
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder =
      argc > 1 ? fs::path(argv[1]) : tarvo::platform::temp_dir() / fmt::format("tarvo-bench-report-{}", ::getpid());
  fs::create_directories(folder);
  std::mt19937_64 random(42);
  std::vector<fs::path> logs;
  for (int i = 0; i < 5; ++i) logs.push_back(folder / fmt::format("Player-{}.log", i));
  for (int i = 0; i < 3; ++i) logs.push_back(folder / fmt::format("launcher-{}.log", i));
  for (std::size_t i = 0; i < logs.size(); ++i) write_log(logs[i], i < 5 ? 9 * kMiB : 5'000'000, random);
  std::vector<DumpCandidate> candidates;
  for (int i = 0; i < 3; ++i) {
    const fs::path dump = folder / fmt::format("game-{}.dmp", i);
    write_random(dump, i == 2 ? 35 * kMiB - 2 * 12 * kMiB : 12 * kMiB, random);
    candidates.push_back({fmt::format("captures/r{}/game.dmp", i), dump});
  }

  const auto collect_start = Clock::now();
  std::vector<ReportEntry> entries;
  std::uint64_t collected = 0;
  for (const fs::path& log : logs) {
    if (auto text = tarvo::launcher::read_file_tail(log)) {
      collected += text->size();
      entries.push_back({"game/" + log.filename().string(), std::move(*text)});
    }
  }
  auto selection = tarvo::launcher::select_dumps(candidates);
  for (const auto& d : selection.dumps) collected += d.data.size();
  const double collect_seconds = seconds_since(collect_start);

  const auto write_start = Clock::now();
  const fs::path archive = folder / "report.zip";
  auto written = tarvo::launcher::build_report_zip(archive, "{}", entries, selection.dumps);
  const double write_seconds = seconds_since(write_start);
  if (!written) {
    fmt::print(stderr, "{}\n", written.error());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  fmt::print("collect {:.3f} s, write {:.3f} s ({} members)\n", collect_seconds, write_seconds, *written);
  fmt::print("collected {:.1f} MiB ({} dumps left out), archive {:.1f} MiB, peak resident {:.1f} MiB\n",
             static_cast<double>(collected) / kMiB, selection.left_out.size(),
             static_cast<double>(fs::file_size(archive)) / kMiB, static_cast<double>(usage.ru_maxrss) / 1024.0);
  fs::remove_all(folder);
  return 0;
}
